/*
 * Turns Phoenix messages into JSON text and back, and reshapes the postgres_changes data they
 * carry. decodePhoenix settles the outer shape of a frame; parsePostgresChange takes the payload
 * of a change event and passes each cell through convertCell with its column's type. For a join,
 * PostgresBinding::toJson writes the request, and matchBindingIds compares the server's echo with
 * it and collects the ids. Input that does not fit gives nullopt or the unconverted value, not an
 * exception. The functions keep no state between calls.
 */
#include "supabase/realtime/realtime_protocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace supabase {

namespace {

// Tests isNull(), not isEmpty(): an empty but non-null ref is sent as "" and not as JSON null.
QJsonValue refToJson(const QString &ref)
{
    return ref.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(ref);
}

// Refs are decimal strings on the wire, but a lenient peer may send numbers.
QString refFromJson(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    // JSON null, a missing key and other kinds of value give a null QString, so a null ref
    // survives encoding and decoding.
    return {};
}

// A missing or null field counts as empty text. PostgresBinding::toJson leaves out an empty table
// or filter, so an echo without those keys must still compare equal.
bool sameOptionalText(const QString &ours, const QJsonValue &theirs)
{
    if (theirs.isUndefined() || theirs.isNull())
        return ours.isEmpty();
    return theirs.isString() && theirs.toString() == ours;
}

// Splits the body of a Postgres array literal ("a,\"b,c\",NULL") into elements; a null
// element is returned as a null QString.
QStringList splitArrayLiteral(QStringView body)
{
    // Yields one element more than there are separating commas: a,"b,c",NULL gives a, then b,c,
    // then a null string. An empty body would give one element, so the caller has to handle {}
    // itself.
    QStringList out;
    const qsizetype n = body.size();
    qsizetype i = 0;
    for (;;) {
        while (i < n && body[i].isSpace())
            ++i;
        QString element;
        bool quoted = false;
        if (i < n && body[i] == u'"') {
            quoted = true;
            // A backslash is dropped and the character after it is taken literally, so an escaped
            // quote does not end the element.
            for (++i; i < n && body[i] != u'"'; ++i) {
                if (body[i] == u'\\' && i + 1 < n)
                    ++i;
                element.append(body[i]);
            }
        } else if (i < n && body[i] == u'{') {
            quoted = true; // a nested array is never NULL
            const qsizetype start = i;
            // Counts braces so that commas inside a nested array do not split it: {1,2},{3,4}
            // gives two elements, each with its braces kept for the next round of conversion.
            for (int depth = 0; i < n; ++i) {
                if (body[i] == u'{')
                    ++depth;
                else if (body[i] == u'}' && --depth == 0)
                    break;
            }
            // If the braces never close, i has reached n, and qMin keeps the slice inside the
            // body.
            element = body.sliced(start, qMin(i + 1, n) - start).toString();
        } else {
            for (; i < n && body[i] != u','; ++i)
                element.append(body[i]);
            element = element.trimmed();
        }
        // Only a bare NULL, in upper or lower case, is turned into a null string here; a quoted
        // "NULL" stays four letters of text.
        out.append(!quoted && element.compare("NULL"_L1, Qt::CaseInsensitive) == 0 ? QString() : element);
        // Moves past the closing quote or brace, and whatever follows it, to the comma. Stepping
        // over that comma starts another element even at the end of the body, so a trailing comma
        // adds one.
        while (i < n && body[i] != u',')
            ++i;
        if (i >= n)
            break;
        ++i;
    }
    return out;
}

} // namespace

// With delays 1000, 2000, 5000, 10000, attempt 1 waits 2000 and attempt 7 is clamped to index 3,
// so 10000. A negative attempt uses the first delay. The empty list must be handled first, because
// std::clamp needs an upper bound that is not below the lower one.
int backoffDelay(const QList<int> &delaysMs, int attempt)
{
    if (delaysMs.isEmpty())
        return 10000;
    return delaysMs.at(std::clamp<qsizetype>(attempt, 0, delaysMs.size() - 1));
}

QString phoenixVersionText(PhoenixVersion version)
{
    return version == PhoenixVersion::V1 ? u"1.0.0"_s : u"2.0.0"_s;
}

QByteArray encodePhoenix(const PhoenixMessage &message, PhoenixVersion version)
{
    if (version == PhoenixVersion::V2) {
        // The array form has no keys, so the order is the contract: join_ref, ref, topic, event,
        // payload. decodePhoenix reads the same positions.
        const QJsonArray frame{refToJson(message.joinRef), refToJson(message.ref), message.topic,
                               message.event, message.payload};
        return QJsonDocument(frame).toJson(QJsonDocument::Compact);
    }
    const QJsonObject frame{{u"join_ref"_s, refToJson(message.joinRef)},
                            {u"ref"_s, refToJson(message.ref)},
                            {u"topic"_s, message.topic},
                            {u"event"_s, message.event},
                            {u"payload"_s, message.payload}};
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

// Tells the two forms apart by the JSON itself, array or object, so the caller passes no version.
// Topic and event must be strings in both; the refs may be absent or null.
std::optional<PhoenixMessage> decodePhoenix(const QByteArray &frame)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    PhoenixMessage message;
    QJsonValue payload;
    if (doc.isArray()) {
        const QJsonArray a = doc.array();
        if (a.size() != 5 || !a[2].isString() || !a[3].isString())
            return std::nullopt;
        message.joinRef = refFromJson(a[0]);
        message.ref = refFromJson(a[1]);
        message.topic = a[2].toString();
        message.event = a[3].toString();
        payload = a[4];
    } else if (doc.isObject()) {
        const QJsonObject o = doc.object();
        if (!o.value("topic"_L1).isString() || !o.value("event"_L1).isString())
            return std::nullopt;
        message.joinRef = refFromJson(o.value("join_ref"_L1));
        message.ref = refFromJson(o.value("ref"_L1));
        message.topic = o.value("topic"_L1).toString();
        message.event = o.value("event"_L1).toString();
        payload = o.value("payload"_L1);
    } else {
        return std::nullopt;
    }
    // A null or missing payload is accepted and becomes an empty object. A payload of another
    // kind, such as text or a list, rejects the whole frame.
    if (!payload.isObject() && !payload.isNull() && !payload.isUndefined())
        return std::nullopt;
    message.payload = payload.toObject();
    return message;
}

QJsonObject PostgresBinding::toJson() const
{
    QJsonObject o{{u"event"_s, event}, {u"schema"_s, schema}};
    if (!table.isEmpty())
        o.insert(u"table"_s, table);
    if (!filter.isEmpty())
        o.insert(u"filter"_s, filter);
    return o;
}

// Compares case-sensitively, unlike acceptsEvent. Extra keys in the echo, such as the id, are
// ignored.
bool PostgresBinding::sameAs(const QJsonObject &echo) const
{
    return sameOptionalText(event, echo.value("event"_L1)) && sameOptionalText(schema, echo.value("schema"_L1))
        && sameOptionalText(table, echo.value("table"_L1)) && sameOptionalText(filter, echo.value("filter"_L1));
}

bool PostgresBinding::acceptsEvent(const QString &type) const
{
    return event == "*"_L1 || event.compare(type, Qt::CaseInsensitive) == 0;
}

// All or nothing: ids are matched to bindings by position, so one mismatch or unreadable id
// discards the whole list. A missing echo is a match only when nothing was requested.
std::optional<QList<qint64>> matchBindingIds(const QList<PostgresBinding> &requested, const QJsonValue &echoed)
{
    if (echoed.isUndefined() || echoed.isNull()) {
        if (requested.isEmpty())
            return QList<qint64>{};
        return std::nullopt;
    }
    const QJsonArray echo = echoed.toArray();
    // toArray() gives an empty array for a value that is not one, so without the isArray() test a
    // stray string would match an empty request.
    if (!echoed.isArray() || echo.size() != requested.size())
        return std::nullopt;
    QList<qint64> ids;
    for (qsizetype i = 0; i < echo.size(); ++i) {
        const QJsonObject server = echo[i].toObject();
        if (!requested[i].sameAs(server))
            return std::nullopt;
        const QJsonValue id = server.value("id"_L1);
        if (id.isDouble()) {
            ids.append(id.toInteger());
        } else {
            // Some servers have sent the id as text; it still names an integer.
            bool ok = false;
            const qint64 parsed = id.toString().toLongLong(&ok);
            if (!ok)
                return std::nullopt;
            ids.append(parsed);
        }
    }
    return ids;
}

// Column eq-filtered on a,b gives column=eq."a,b", while a plain value such as 5 gives
// column=eq.5. Column and op are inserted as they are; only the value is checked and escaped.
QString postgresFilter(const QString &column, const QString &op, const QString &value)
{
    static const QString reserved = u",()\"\\"_s;
    bool quote = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    for (const QChar c : value)
        quote = quote || reserved.contains(c);
    if (!quote)
        return column + u'=' + op + u'.' + value;
    QString escaped = value;
    // Backslashes are doubled first. In the other order, the backslashes added before the quotes
    // would be doubled too.
    escaped.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
    return column + u'=' + op + u".\""_s + escaped + u'"';
}

// Dispatches on the Postgres type name, where a leading underscore marks an array. Text that does
// not parse as its type is returned unchanged, as is a value that is not a string or has a type
// not handled here.
QJsonValue convertCell(const QString &type, const QJsonValue &value)
{
    if (!value.isString())
        return value;
    const QString text = value.toString();
    if (type.startsWith(u'_')) {
        const QString trimmed = text.trimmed();
        if (!trimmed.startsWith(u'{') || !trimmed.endsWith(u'}'))
            return value;
        const QStringView body = QStringView(trimmed).sliced(1, trimmed.size() - 2);
        QJsonArray array;
        // {} must give an empty array, but the splitter would return one element for it.
        if (!body.trimmed().isEmpty()) {
            const QString elementType = type.mid(1);
            for (const QString &element : splitArrayLiteral(body)) {
                // A nested array is converted with the array type again, because Postgres uses one
                // type name for every depth: {{1,2},{3,4}} as _int4 becomes [[1,2],[3,4]].
                if (element.isNull())
                    array.append(QJsonValue::Null);
                else if (element.startsWith(u'{'))
                    array.append(convertCell(type, element));
                else
                    array.append(convertCell(elementType, element));
            }
        }
        return array;
    }
    if (type == "bool"_L1) {
        if (text == "t"_L1 || text == "true"_L1)
            return true;
        if (text == "f"_L1 || text == "false"_L1)
            return false;
        return value;
    }
    if (type == "int2"_L1 || type == "int4"_L1 || type == "int8"_L1 || type == "oid"_L1) {
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        return ok ? QJsonValue(n) : value;
    }
    if (type == "float4"_L1 || type == "float8"_L1 || type == "numeric"_L1) {
        bool ok = false;
        const double d = text.toDouble(&ok);
        return ok ? QJsonValue(d) : value;
    }
    if (type == "json"_L1 || type == "jsonb"_L1) {
        // Wrapping makes scalars parse too.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + text.toUtf8() + "]");
        // The size check rejects text that is valid only because of the added brackets: 1,2 parses
        // as two elements and so stays text.
        return doc.isArray() && doc.array().size() == 1 ? doc.array().first() : value;
    }
    if (type == "timestamp"_L1)
        return QString(text).replace(u' ', u'T');
    return value;
}

// The type is upper-cased before the comparisons below, so insert and INSERT fill the same fields.
// An unknown type is still returned, with both records empty.
std::optional<PostgresChangePayload> parsePostgresChange(const QJsonObject &payload)
{
    const QJsonObject data = payload.value("data"_L1).toObject();
    const QString type = data.value("type"_L1).toString().toUpper();
    if (type.isEmpty())
        return std::nullopt;

    QHash<QString, QString> columnTypes;
    for (const QJsonValue &column : data.value("columns"_L1).toArray()) {
        const QJsonObject c = column.toObject();
        columnTypes.insert(c.value("name"_L1).toString(), c.value("type"_L1).toString());
    }
    // A key without a listed column gets an empty type, which matches no conversion, so its value
    // passes through unchanged.
    const auto convertRecord = [&columnTypes](const QJsonObject &record) {
        QJsonObject out;
        for (auto it = record.begin(); it != record.end(); ++it)
            out.insert(it.key(), convertCell(columnTypes.value(it.key()), it.value()));
        return out;
    };

    PostgresChangePayload change;
    change.eventType = type;
    change.schema = data.value("schema"_L1).toString();
    change.table = data.value("table"_L1).toString();
    change.commitTimestamp = data.value("commit_timestamp"_L1).toString();
    if (type == "INSERT"_L1 || type == "UPDATE"_L1)
        change.newRecord = convertRecord(data.value("record"_L1).toObject());
    if (type == "UPDATE"_L1 || type == "DELETE"_L1)
        change.oldRecord = convertRecord(data.value("old_record"_L1).toObject());
    const QJsonValue errors = data.value("errors"_L1);
    if (errors.isArray()) {
        // QJsonDocument holds only an array or an object, so an error that is not text is wrapped
        // in an array to be serialized and keeps the brackets: 5 becomes [5].
        for (const QJsonValue &e : errors.toArray())
            change.errors.append(e.isString() ? e.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact)));
    } else if (errors.isString() && !errors.toString().isEmpty()) {
        change.errors.append(errors.toString());
    }
    // An id that cannot be read is skipped here and the rest are kept, whereas matchBindingIds
    // gives up on the first one.
    for (const QJsonValue &id : payload.value("ids"_L1).toArray()) {
        if (id.isDouble())
            change.ids.append(id.toInteger());
        else if (bool ok = false; id.isString()) {
            const qint64 n = id.toString().toLongLong(&ok);
            if (ok)
                change.ids.append(n);
        }
    }
    return change;
}

} // namespace supabase
