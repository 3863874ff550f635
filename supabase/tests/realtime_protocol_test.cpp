// Phoenix frames in both wire forms, binding echoes, filter strings and change payloads.
#include "supabase/realtime/realtime_protocol.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using supabase::PhoenixMessage;
using supabase::PhoenixVersion;
using supabase::PostgresBinding;

// Lets both types travel through QVariant, which the test table columns and QFETCH use.
Q_DECLARE_METATYPE(supabase::PhoenixVersion)
Q_DECLARE_METATYPE(supabase::PhoenixMessage)

namespace {
// The text is wrapped in brackets because a JSON document has to be an array or an object at the
// top level for QJsonDocument. That way a bare scalar or a list works too: [1,2,3] is parsed as
// [[1,2,3]] and the inner list is handed back.
QJsonValue json(const char *text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return doc.array().first();
}
} // namespace

// Qt Test pairs the slots by name: encode_data fills a table and encode then runs once for each of
// its rows, and the same goes for the other _data slots. The tests call free functions with fixed
// input, so they need neither a socket nor an event loop and do not depend on one another.
class RealtimeProtocolTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void bindingEcho_data();
    void bindingEcho();
    void filter_data();
    void filter();
    void changePayload_shapesAndIds();
    void changePayload_malformed_isRejected();
    void cellConversion_data();
    void cellConversion();
    void bindingEvent_matchesCaseInsensitively();
};

void RealtimeProtocolTest::encode_data()
{
    QTest::addColumn<PhoenixMessage>("message");
    QTest::addColumn<PhoenixVersion>("version");
    QTest::addColumn<QByteArray>("expected");

    // The join ref is a null string, not an empty one, and has to come out as JSON null in both
    // wire forms. The join below uses "3" for both refs.
    const PhoenixMessage heartbeat{QString(), u"7"_s, u"phoenix"_s, u"heartbeat"_s, {}};
    const PhoenixMessage join{u"3"_s, u"3"_s, u"realtime:home"_s, u"phx_join"_s, {{u"access_token"_s, u"t"_s}}};
    QTest::newRow("v2 heartbeat: null join_ref") << heartbeat << PhoenixVersion::V2
                                                 << QByteArray(R"([null,"7","phoenix","heartbeat",{}])");
    QTest::newRow("v2 join") << join << PhoenixVersion::V2
                             << QByteArray(R"(["3","3","realtime:home","phx_join",{"access_token":"t"}])");
    // The V1 form is an object with named members, where V2 is an array whose positions carry the
    // meaning: join ref, ref, topic, event, payload.
    QTest::newRow("v1 heartbeat") << heartbeat << PhoenixVersion::V1
                                  << QByteArray(R"({"event":"heartbeat","join_ref":null,"payload":{},"ref":"7","topic":"phoenix"})");
    QTest::newRow("v1 join") << join << PhoenixVersion::V1
                             << QByteArray(R"({"event":"phx_join","join_ref":"3","payload":{"access_token":"t"},"ref":"3","topic":"realtime:home"})");
}

void RealtimeProtocolTest::encode()
{
    QFETCH(PhoenixMessage, message);
    QFETCH(PhoenixVersion, version);
    QFETCH(QByteArray, expected);
    const QByteArray frame = supabase::encodePhoenix(message, version);
    // Object key order is not part of the protocol: compare as JSON.
    QCOMPARE(QJsonDocument::fromJson(frame), QJsonDocument::fromJson(expected));
    // The frame is also read back, without telling the decoder the version: it has to recognise
    // the array and the object form by itself. This catches an encoder and a decoder that drift
    // apart.
    QCOMPARE(supabase::decodePhoenix(frame), std::optional(message));
}

// The first five rows must decode to the given message. The last five must be refused as a whole;
// their expected message is only a filler for the column and is not compared.
void RealtimeProtocolTest::decode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<PhoenixMessage>("expected");

    QTest::newRow("v2 reply") << QByteArray(R"(["1","1","realtime:a","phx_reply",{"status":"ok","response":{}}])") << true
                              << PhoenixMessage{u"1"_s, u"1"_s, u"realtime:a"_s, u"phx_reply"_s,
                                                {{u"status"_s, u"ok"_s}, {u"response"_s, QJsonObject()}}};
    QTest::newRow("v2 broadcast: both refs null") << QByteArray(R"([null,null,"realtime:a","postgres_changes",{"ids":[1]}])") << true
                                                  << PhoenixMessage{QString(), QString(), u"realtime:a"_s, u"postgres_changes"_s,
                                                                    {{u"ids"_s, QJsonArray{1}}}};
    // A missing join_ref has to give the same null string as an explicit null does in the row
    // above.
    QTest::newRow("v1 server form: no join_ref") << QByteArray(R"({"topic":"phoenix","event":"phx_reply","payload":{},"ref":"12"})") << true
                                                 << PhoenixMessage{QString(), u"12"_s, u"phoenix"_s, u"phx_reply"_s, {}};
    // Refs sent as numbers are turned into text, so 4 arrives as "4" and can be compared with the
    // text refs the client keeps.
    QTest::newRow("numeric refs") << QByteArray(R"([4,5,"realtime:a","phx_close",{}])") << true
                                  << PhoenixMessage{u"4"_s, u"5"_s, u"realtime:a"_s, u"phx_close"_s, {}};
    // A null payload counts as an empty object and stays valid, unlike a payload of another type
    // such as the list [1] further down, which makes the frame invalid.
    QTest::newRow("null payload") << QByteArray(R"({"topic":"t","event":"e","payload":null,"ref":null})") << true
                                  << PhoenixMessage{QString(), QString(), u"t"_s, u"e"_s, {}};
    QTest::newRow("not json") << QByteArray("hello") << false << PhoenixMessage{};
    // The array form needs its fifth element: without a payload the frame is refused rather than
    // filled in with an empty one.
    QTest::newRow("four elements") << QByteArray(R"(["1","1","t","e"])") << false << PhoenixMessage{};
    QTest::newRow("payload not an object") << QByteArray(R"(["1","1","t","e",[1]])") << false << PhoenixMessage{};
    QTest::newRow("topic missing") << QByteArray(R"({"event":"e","payload":{}})") << false << PhoenixMessage{};
    QTest::newRow("scalar") << QByteArray("42") << false << PhoenixMessage{};
}

void RealtimeProtocolTest::decode()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);
    QFETCH(PhoenixMessage, expected);
    const auto decoded = supabase::decodePhoenix(frame);
    QCOMPARE(decoded.has_value(), valid);
    if (valid) {
        QCOMPARE(*decoded, expected);
        // QString equality treats a null and an empty string as the same, so the comparison above
        // cannot tell them apart. Whether a join ref was present at all is therefore checked
        // separately.
        QVERIFY(decoded->joinRef.isNull() == expected.joinRef.isNull());
    }
}

// Each row gives the bindings the client asked for, the list the server sent back, and the ids
// that should result. The ids must come out in the order of the request, since that order is what
// ties an id to its binding.
void RealtimeProtocolTest::bindingEcho_data()
{
    QTest::addColumn<QList<PostgresBinding>>("requested");
    QTest::addColumn<QJsonValue>("echo");
    QTest::addColumn<QList<qint64>>("ids");   // empty + !ok = mismatch
    QTest::addColumn<bool>("ok");

    // The two bindings without a filter and the one with a filter differ just enough to show which
    // parts are compared. filtered and deletes together are the pair a row stream registers when
    // its filter is not on the key.
    const PostgresBinding all{u"*"_s, u"public"_s, u"reminders"_s, {}};
    const PostgresBinding filtered{u"*"_s, u"public"_s, u"reminders"_s, u"pet_id=eq.7"_s};
    const PostgresBinding deletes{u"DELETE"_s, u"public"_s, u"reminders"_s, {}};

    // Extra members such as id do not disturb the match; the first id belongs to filtered and the
    // second to deletes.
    QTest::newRow("unchanged echo with ids") << QList{filtered, deletes}
        << json(R"([{"event":"*","schema":"public","table":"reminders","filter":"pet_id=eq.7","id":31892340},
                    {"event":"DELETE","schema":"public","table":"reminders","id":5}])")
        << QList<qint64>{31892340, 5} << true;
    QTest::newRow("id sent as text") << QList{all} << json(R"([{"event":"*","schema":"public","table":"reminders","id":"77"}])")
                                     << QList<qint64>{77} << true;
    QTest::newRow("absent filter equals null filter") << QList{all}
        << json(R"([{"event":"*","schema":"public","table":"reminders","filter":null,"id":1}])") << QList<qint64>{1} << true;
    // Without requested bindings both a missing key and an empty list are a valid answer with no
    // ids. The same missing key is a mismatch as soon as one binding was requested, as a later row
    // shows.
    QTest::newRow("no bindings, no key") << QList<PostgresBinding>{} << QJsonValue(QJsonValue::Undefined) << QList<qint64>{} << true;
    QTest::newRow("no bindings, empty list") << QList<PostgresBinding>{} << json("[]") << QList<qint64>{} << true;
    QTest::newRow("filter differs") << QList{filtered}
        << json(R"([{"event":"*","schema":"public","table":"reminders","filter":"pet_id=eq.8","id":1}])") << QList<qint64>{} << false;
    // A filter that was asked for but is absent from the echo must not pass, or the channel would
    // take unfiltered changes for filtered ones.
    QTest::newRow("server dropped the filter") << QList{filtered}
        << json(R"([{"event":"*","schema":"public","table":"reminders","id":1}])") << QList<qint64>{} << false;
    // Both bindings are present and correct here, yet the answer is refused: entries are compared
    // position by position, not searched for.
    QTest::newRow("order swapped") << QList{filtered, deletes}
        << json(R"([{"event":"DELETE","schema":"public","table":"reminders","id":5},
                    {"event":"*","schema":"public","table":"reminders","filter":"pet_id=eq.7","id":1}])")
        << QList<qint64>{} << false;
    QTest::newRow("one binding missing") << QList{filtered, deletes}
        << json(R"([{"event":"*","schema":"public","table":"reminders","filter":"pet_id=eq.7","id":1}])") << QList<qint64>{} << false;
    QTest::newRow("bindings but no key") << QList{all} << QJsonValue(QJsonValue::Undefined) << QList<qint64>{} << false;
    // An entry that matches in every other respect is of no use without an id, because changes
    // name their bindings by id alone.
    QTest::newRow("id missing") << QList{all} << json(R"([{"event":"*","schema":"public","table":"reminders"}])")
                                << QList<qint64>{} << false;
}

void RealtimeProtocolTest::bindingEcho()
{
    QFETCH(QList<PostgresBinding>, requested);
    QFETCH(QJsonValue, echo);
    QFETCH(QList<qint64>, ids);
    QFETCH(bool, ok);
    const auto matched = supabase::matchBindingIds(requested, echo);
    QCOMPARE(matched.has_value(), ok);
    // On a mismatch there is no list to look at, so the ids are compared only for the rows that
    // expect success.
    if (ok)
        QCOMPARE(*matched, ids);
}

// A value is put in double quotes only when it holds a character that would otherwise be read as
// syntax; the rows mark out which characters do that and which do not.
void RealtimeProtocolTest::filter_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("uuid") << u"3f1c9a2e-0000-4000-8000-000000000001"_s << u"pet_id=eq.3f1c9a2e-0000-4000-8000-000000000001"_s;
    QTest::newRow("dots and colons stay bare") << u"a.b:c"_s << u"pet_id=eq.a.b:c"_s;
    QTest::newRow("comma") << u"a,b"_s << u"pet_id=eq.\"a,b\""_s;
    QTest::newRow("parenthesis") << u"f(x)"_s << u"pet_id=eq.\"f(x)\""_s;
    // Inside the quotes a double quote becomes \" and a backslash becomes \\, so the value's \o/
    // ends up as \\o/.
    QTest::newRow("quote and backslash escaped") << uR"(say "hi" \o/)"_s << uR"(pet_id=eq."say \"hi\" \\o/")"_s;
    // A space at the edge calls for quotes, one between other characters does not, as the next row
    // shows.
    QTest::newRow("outer space") << u" x"_s << u"pet_id=eq.\" x\""_s;
    QTest::newRow("inner space stays bare") << u"a b"_s << u"pet_id=eq.a b"_s;
    // Even a null string gives a complete prefix, with nothing after the last dot and no quotes.
    QTest::newRow("empty") << QString() << u"pet_id=eq."_s;
}

void RealtimeProtocolTest::filter()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(supabase::postgresFilter(u"pet_id"_s, u"eq"_s, value), expected);
}

void RealtimeProtocolTest::changePayload_shapesAndIds()
{
    // The sample mixes the forms a server may use: one id is a number and the other text, and the
    // record holds its cells as text while old_record already has a typed value. The columns list
    // supplies the types for the conversion.
    const QJsonObject update = json(R"({"ids":[31892340, "12"],
        "data":{"schema":"public","table":"reminders","type":"UPDATE","commit_timestamp":"2025-05-01T09:30:12.345Z",
                "columns":[{"name":"rem_id","type":"int8"},{"name":"done","type":"bool"},{"name":"status","type":"text"}],
                "record":{"rem_id":"5","done":"t","status":"completed"},
                "old_record":{"rem_id":5},
                "errors":null}})").toObject();
    const auto change = supabase::parsePostgresChange(update);
    QVERIFY(change);
    QCOMPARE(change->eventType, u"UPDATE"_s);
    QCOMPARE(change->schema, u"public"_s);
    QCOMPARE(change->table, u"reminders"_s);
    QCOMPARE(change->commitTimestamp, u"2025-05-01T09:30:12.345Z"_s);
    QCOMPARE(change->ids, (QList<qint64>{31892340, 12}));
    // rem_id is an int8, so "5" becomes the number 5; done is a bool, so "t" becomes true; status
    // is text and stays as it is.
    QCOMPARE(change->newRecord, json(R"({"rem_id":5,"done":true,"status":"completed"})").toObject());
    QCOMPARE(change->oldRecord, json(R"({"rem_id":5})").toObject());
    // A null in errors gives an empty list, which is what callers test to decide whether the
    // record is complete.
    QVERIFY(change->errors.isEmpty());

    // An insert carries no old row even if the server sends one; a delete no new row.
    const auto insert = supabase::parsePostgresChange(json(R"({"ids":[1],"data":{"type":"insert",
        "record":{"a":1},"old_record":{"a":0},"errors":["Error 413: Payload Too Large"]}})").toObject());
    // This payload has no columns, schema or table and writes its type in lower case. It is still
    // accepted, and the type comes out in capitals, so that code comparing with "INSERT" works.
    QVERIFY(insert);
    QCOMPARE(insert->eventType, u"INSERT"_s);
    QCOMPARE(insert->newRecord, json(R"({"a":1})").toObject());
    QVERIFY(insert->oldRecord.isEmpty());
    QCOMPARE(insert->errors, QStringList{u"Error 413: Payload Too Large"_s});

    const auto del = supabase::parsePostgresChange(json(R"({"ids":[1],"data":{"type":"DELETE",
        "record":{"a":1},"old_record":{"a":2}}})").toObject());
    QVERIFY(del);
    QVERIFY(del->newRecord.isEmpty());
    QCOMPARE(del->oldRecord, json(R"({"a":2})").toObject());
}

void RealtimeProtocolTest::changePayload_malformed_isRejected()
{
    // Three ways to fail: no data at all, data without a type, and data that is text instead of an
    // object. The result is empty each time, so a caller never receives a half-filled change.
    QVERIFY(!supabase::parsePostgresChange({}));
    QVERIFY(!supabase::parsePostgresChange(json(R"({"ids":[1],"data":{"record":{}}})").toObject()));
    QVERIFY(!supabase::parsePostgresChange(json(R"({"ids":[1],"data":"UPDATE"})").toObject()));
}

// The rule behind the rows is that a cell is converted only if its text can be read as the
// column's type. Otherwise the value passes through untouched, as "maybe" does for a bool and
// "abc" for a float8, so no data is lost.
void RealtimeProtocolTest::cellConversion_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QJsonValue>("expected");
    QTest::newRow("bool t") << u"bool"_s << QJsonValue(u"t"_s) << QJsonValue(true);
    QTest::newRow("bool false") << u"bool"_s << QJsonValue(u"false"_s) << QJsonValue(false);
    QTest::newRow("bool junk stays") << u"bool"_s << QJsonValue(u"maybe"_s) << QJsonValue(u"maybe"_s);
    QTest::newRow("int4") << u"int4"_s << QJsonValue(u"-12"_s) << QJsonValue(-12);
    // This is 2^53 + 1, the first whole number a double cannot represent. A conversion by way of
    // double would give 9007199254740992, hence the expected value is built from a qint64.
    QTest::newRow("int8 big") << u"int8"_s << QJsonValue(u"9007199254740993"_s) << QJsonValue(qint64(9007199254740993));
    QTest::newRow("numeric") << u"numeric"_s << QJsonValue(u"2.5"_s) << QJsonValue(2.5);
    QTest::newRow("float8 junk stays") << u"float8"_s << QJsonValue(u"abc"_s) << QJsonValue(u"abc"_s);
    QTest::newRow("jsonb object") << u"jsonb"_s << QJsonValue(uR"({"social":true})"_s) << json(R"({"social":true})");
    QTest::newRow("json scalar text") << u"json"_s << QJsonValue(uR"("x")"_s) << QJsonValue(u"x"_s);
    QTest::newRow("json broken stays") << u"json"_s << QJsonValue(u"{"_s) << QJsonValue(u"{"_s);
    // A leading underscore marks an array type: _int4 is an array whose elements are converted as
    // int4, so the result holds numbers and not texts.
    QTest::newRow("int array") << u"_int4"_s << QJsonValue(u"{1,2,3}"_s) << json("[1,2,3]");
    // A bare NULL is a null element while the quoted "NULL" is an ordinary text. Quotes also keep
    // the comma in "b,c" from splitting the element, and \" inside them stands for a plain quote.
    QTest::newRow("text array quoted, null") << u"_text"_s << QJsonValue(uR"({a,"b,c",NULL,"NULL","q\"x"})"_s)
                                             << json(R"(["a","b,c",null,"NULL","q\"x"])");
    QTest::newRow("empty array") << u"_text"_s << QJsonValue(u"{}"_s) << json("[]");
    QTest::newRow("nested array") << u"_int4"_s << QJsonValue(u"{{1,2},{3,4}}"_s) << json("[[1,2],[3,4]]");
    // Only the type without a time zone gets its space replaced by T; the timestamptz value in the
    // next row keeps its space.
    QTest::newRow("timestamp gets T") << u"timestamp"_s << QJsonValue(u"2025-03-01 09:30:00"_s) << QJsonValue(u"2025-03-01T09:30:00"_s);
    QTest::newRow("timestamptz unchanged") << u"timestamptz"_s << QJsonValue(u"2025-03-01 09:30:00+00"_s)
                                           << QJsonValue(u"2025-03-01 09:30:00+00"_s);
    QTest::newRow("already typed passes") << u"int4"_s << QJsonValue(3) << QJsonValue(3);
    // Without a type nothing is converted: the "t" that becomes true for a bool stays text here.
    QTest::newRow("unknown type") << QString() << QJsonValue(u"t"_s) << QJsonValue(u"t"_s);
}

void RealtimeProtocolTest::cellConversion()
{
    QFETCH(QString, type);
    QFETCH(QJsonValue, value);
    QFETCH(QJsonValue, expected);
    QCOMPARE(supabase::convertCell(type, value), expected);
}

void RealtimeProtocolTest::bindingEvent_matchesCaseInsensitively()
{
    // The table is left empty because only the event part matters to acceptsEvent. The star takes
    // any event, and a named event ignores case but not the name.
    const PostgresBinding any{u"*"_s, u"public"_s, {}, {}};
    const PostgresBinding updates{u"UPDATE"_s, u"public"_s, {}, {}};
    QVERIFY(any.acceptsEvent(u"DELETE"_s));
    QVERIFY(updates.acceptsEvent(u"update"_s));
    QVERIFY(!updates.acceptsEvent(u"INSERT"_s));
}

QTEST_GUILESS_MAIN(RealtimeProtocolTest)
#include "realtime_protocol_test.moc"
