// Pure pieces of the protocols: encoders, parsers and key derivations, over tables of cases.

#include "supabase/auth/auth_protocol.h"
#include "supabase/auth/session.h"
#include "supabase/client.h"
#include "supabase/jwt.h"
#include "supabase/postgrest/query_builder.h"
#include "supabase/session_store.h"
#include "supabase/storage/storage_client.h"

#include "support/await.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

using namespace supabase;
using namespace Qt::StringLiterals;

// Feeds fixed inputs to encoders, error parsers, token and session readers, link parsing and URL
// building, and compares the results with literal expectations. Where a slot has a twin ending in
// _data, Qt Test runs the twin first to fill a table, then runs the slot once per row, and the
// slot fetches its columns by name. The remaining slots hold their cases inline. The class has no
// fields, so slots share nothing but the process environment, which the last slot changes. Only
// that slot awaits tasks.
class ProtocolTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the table by name: a slot and its table must be renamed together, or QFETCH
    // has no column to read. Slots run in the order declared here.
    void queryValue_data();
    void queryValue();
    void inList_data();
    void inList();
    void authError_data();
    void authError();
    void postgrestError_data();
    void postgrestError();
    void storageError_data();
    void storageError();
    void jwtExpiry_data();
    void jwtExpiry();
    void jwtSignature_rejectsTampering();
    void sessionExpiry_prefersTokenExp();
    void sessionFromJson_rejectsIncomplete();
    void linkParameters_data();
    void linkParameters();
    void storageKey_data();
    void storageKey();
    void pkce_challengeMatchesIndependentDigest();
    void pkce_verifierIsRandomUnreserved();
    void storagePath_data();
    void storagePath();
    void parseJson_scalars();
    void keychainWithoutCredentialStore_keepsValuesInMemoryOnly();
};

void ProtocolTest::queryValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    // The plus must become %2B, because a bare plus in a query string is commonly read as a space
    // and the offset would be lost. The colons may stay.
    QTest::newRow("timestamp with offset") << u"2025-01-01T10:00:00+00:00"_s << QByteArray("2025-01-01T10:00:00%2B00:00");
    // Left bare, the ampersand would start a new parameter, the hash would end the query and the
    // percent sign would look like an escape.
    QTest::newRow("reserved query characters") << u"a&b=c#d%e"_s << QByteArray("a%26b%3Dc%23d%25e");
    QTest::newRow("space") << u"Rex the dog"_s << QByteArray("Rex%20the%20dog");
    // Escapes are made per UTF-8 byte, not per character: Ş is the two bytes C5 9E, so one letter
    // gives two escapes.
    QTest::newRow("non-ASCII") << u"Şeker"_s << QByteArray("%C5%9Eeker");
    // Asterisk, comma and parentheses are filter and select syntax here, so they pass through
    // unescaped.
    QTest::newRow("postgrest punctuation stays") << u"*,pets(name)"_s << QByteArray("*,pets(name)");
    QTest::newRow("quotes and backslash") << u"\"a\\b\""_s << QByteArray("%22a%5Cb%22");
}

void ProtocolTest::queryValue()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    QCOMPARE(encodeQueryValue(value), encoded);
}

void ProtocolTest::inList_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("expected");
    QTest::newRow("numbers bare") << QVariantList{1, 2.5, 3} << u"(1,2.5,3)"_s;
    QTest::newRow("texts quoted") << QVariantList{u"a"_s, u"b"_s} << u"(\"a\",\"b\")"_s;
    // One text is enough to quote the whole list: the number 1 comes out as "1" because x is a
    // string, while the all-number row above stays bare.
    QTest::newRow("mixed quotes every element") << QVariantList{1, u"x"_s} << u"(\"1\",\"x\")"_s;
    // Inside quotes a comma or closing parenthesis is data. Without them, a,b would read as two
    // elements and c) would end the list early.
    QTest::newRow("comma and parenthesis") << QVariantList{u"a,b"_s, u"c)"_s} << u"(\"a,b\",\"c)\")"_s;
    // Within quotes, a quote and a backslash each get a backslash in front, so a\b becomes a\\b
    // and say "hi" becomes say \"hi\".
    QTest::newRow("quote and backslash escaped") << QVariantList{u"say \"hi\""_s, u"a\\b"_s}
                                                 << u"(\"say \\\"hi\\\"\",\"a\\\\b\")"_s;
}

void ProtocolTest::inList()
{
    QFETCH(QVariantList, values);
    QFETCH(QString, expected);
    QCOMPARE(postgrest::inList(values), expected);
}

void ProtocolTest::authError_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("versionHeader");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("code");

    // With the version header present, the text in code is taken as the error code.
    QTest::newRow("versioned shape") << 400 << QByteArray(R"({"code":"invalid_credentials","message":"Invalid login credentials"})")
                                     << QByteArray("2024-01-01") << u"Invalid login credentials"_s << u"invalid_credentials"_s;
    // Here code is only the number 400, so the error code comes from error_code and the message
    // from msg.
    QTest::newRow("legacy shape") << 400 << QByteArray(R"({"code":400,"error_code":"email_not_confirmed","msg":"Email not confirmed"})")
                                  << QByteArray() << u"Email not confirmed"_s << u"email_not_confirmed"_s;
    // The body has two candidate codes. Without the header, error_code wins and "whatever" is
    // ignored, even though code is a string as in the versioned shape.
    QTest::newRow("string code without version header is not trusted")
        << 422 << QByteArray(R"({"code":"whatever","error_code":"weak_password","msg":"Password should be at least 6 characters."})")
        << QByteArray() << u"Password should be at least 6 characters."_s << u"weak_password"_s;
    QTest::newRow("oauth shape") << 400 << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})")
                                 << QByteArray() << u"Invalid Refresh Token"_s << u"invalid_grant"_s;
    // A body that isn't JSON becomes the message as it stands, with an empty code. An empty body
    // gets a generated message that names the status, so the message is never blank in these rows.
    QTest::newRow("plain text body") << 502 << QByteArray("Bad Gateway") << QByteArray() << u"Bad Gateway"_s << QString();
    QTest::newRow("empty body") << 500 << QByteArray() << QByteArray() << u"Auth service answered HTTP 500"_s << QString();
}

void ProtocolTest::authError()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, versionHeader);
    QFETCH(QString, message);
    QFETCH(QString, code);
    HttpResponse response;
    response.status = status;
    response.body = body;
    // An empty column means the header is absent, not present with an empty value.
    if (!versionHeader.isEmpty())
        response.headers.append({"X-Supabase-Api-Version", versionHeader});
    const AuthException error = auth::errorFromResponse(response);
    QCOMPARE(error.message(), message);
    QCOMPARE(error.code(), code);
    QCOMPARE(error.status(), status);
    // Retryable follows the status alone: the 500 and 502 rows must be retryable, the 400 and 422
    // rows must not.
    QCOMPARE(error.isRetryable(), status >= 500);
}

void ProtocolTest::postgrestError_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("hint");
    // A JSON null hint must come out as an empty string. The comparison doesn't tell a null
    // QString from an empty one.
    QTest::newRow("not single") << 406
        << QByteArray(R"({"code":"PGRST116","message":"Cannot coerce the result to a single JSON object","details":"The result contains 0 rows","hint":null})")
        << u"Cannot coerce the result to a single JSON object"_s << u"PGRST116"_s << u"The result contains 0 rows"_s << QString();
    QTest::newRow("unique violation") << 409
        << QByteArray(R"({"code":"23505","message":"duplicate key value","details":"Key (pet_id)=(1) already exists.","hint":"try another"})")
        << u"duplicate key value"_s << u"23505"_s << u"Key (pet_id)=(1) already exists."_s << u"try another"_s;
    QTest::newRow("non-JSON body") << 502 << QByteArray("upstream down") << u"upstream down"_s << QString() << QString() << QString();
}

void ProtocolTest::postgrestError()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    HttpResponse response;
    response.status = status;
    response.body = body;
    const PostgrestException error = postgrest::errorFromResponse(response);
    QCOMPARE(error.status(), status);
    // QTEST compares with the named column of the current row. The column type must be exactly the
    // type of the expression, so changing a getter's return type means changing addColumn too.
    QTEST(error.message(), "message");
    QTEST(error.code(), "code");
    QTEST(error.details(), "details");
    QTEST(error.hint(), "hint");
}

void ProtocolTest::storageError_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    // The body's statusCode, sent as text, overrides the HTTP status: an HTTP 400 carrying "409"
    // reports status 409.
    QTest::newRow("duplicate in a 400") << 400
        << QByteArray(R"({"statusCode":"409","error":"Duplicate","message":"The resource already exists"})")
        << 409 << u"Duplicate"_s << u"The resource already exists"_s;
    QTest::newRow("missing object") << 400
        << QByteArray(R"({"statusCode":"404","code":"NoSuchKey","error":"not_found","message":"Object not found"})")
        << 404 << u"not_found"_s << u"Object not found"_s;
    // With no statusCode in the body, status falls back to the HTTP status, 403, and a missing
    // error field gives an empty string.
    QTest::newRow("no statusCode") << 403 << QByteArray(R"({"message":"denied"})") << 403 << QString() << u"denied"_s;
}

void ProtocolTest::storageError()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    HttpResponse response;
    response.status = httpStatus;
    response.body = body;
    const StorageException error = storage::errorFromResponse(response);
    QTEST(error.status(), "status");
    QTEST(error.error(), "error");
    QTEST(error.message(), "message");
    // The transport status is kept next to the derived one, so the duplicate row has status 409
    // and httpStatus 400.
    QCOMPARE(error.httpStatus(), httpStatus);
}

void ProtocolTest::jwtExpiry_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<qint64>("expiry");   // -1: none
    const QByteArray secret = "secret";
    QTest::newRow("exp claim") << jwt::encodeHs256({{u"exp"_s, 1767225600}, {u"sub"_s, u"u"_s}}, secret) << qint64(1767225600);
    QTest::newRow("no exp") << jwt::encodeHs256({{u"sub"_s, u"u"_s}}, secret) << qint64(-1);
    // An exp that is text is treated as missing; it isn't converted to a number.
    QTest::newRow("exp as text") << jwt::encodeHs256({{u"exp"_s, u"1767225600"_s}}, secret) << qint64(-1);
    // Malformed tokens must give an empty result. This one has two segments instead of three; the
    // next has three, but its payload isn't base64url.
    QTest::newRow("two parts") << u"abc.def"_s << qint64(-1);
    QTest::newRow("garbage payload") << u"abc.!!!.def"_s << qint64(-1);
    QTest::newRow("empty") << QString() << qint64(-1);
}

void ProtocolTest::jwtExpiry()
{
    QFETCH(QString, token);
    QFETCH(qint64, expiry);
    // The call gets no secret, so a returned expiry says nothing about whether the signature is
    // valid.
    const auto exp = jwt::expiry(token);
    QCOMPARE(exp.value_or(-1), expiry);
}

void ProtocolTest::jwtSignature_rejectsTampering()
{
    const QString token = jwt::encodeHs256({{u"role"_s, u"anon"_s}}, "one-secret");
    QVERIFY(jwt::verifyHs256(token, "one-secret").has_value());
    QVERIFY(!jwt::verifyHs256(token, "another-secret").has_value());
    QStringList parts = token.split(u'.');
    // Only the payload segment is swapped; header and signature stay. It is encoded as unpadded
    // base64url, as JWT segments are, so the rejection comes from the signature no longer matching
    // header and payload.
    parts[1] = QString::fromLatin1(QByteArray(R"({"role":"service_role"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QVERIFY(!jwt::verifyHs256(parts.join(u'.'), "one-secret").has_value());
}

void ProtocolTest::sessionExpiry_prefersTokenExp()
{
    // Three sources disagree on purpose: exp says 2000000000, expires_at says 5 and expires_in
    // says 3600 seconds from now. The result shows which one was used.
    const QString token = jwt::encodeHs256({{u"exp"_s, 2000000000}}, "s");
    const QJsonObject json{{u"access_token"_s, token}, {u"refresh_token"_s, u"r"_s}, {u"expires_in"_s, 3600},
                           {u"expires_at"_s, 5}, {u"user"_s, QJsonObject{{u"id"_s, u"u1"_s}}}};
    const auto session = Session::fromJson(json);
    QVERIFY(session);
    QCOMPARE(session->expiresAt, 2000000000);
    // Round trip: what toJson writes must be accepted by fromJson, with the token and user id
    // intact.
    const auto restored = Session::fromJson(session->toJson());
    QVERIFY(restored);
    QCOMPARE(restored->accessToken, token);
    QCOMPARE(restored->user.id, u"u1"_s);

    // Without a JWT expiry: expires_at, then now + expires_in.
    QJsonObject opaque = json;
    // A token that isn't a JWT is still accepted; it just offers no exp to read.
    opaque[u"access_token"_s] = u"opaque"_s;
    QCOMPARE(Session::fromJson(opaque)->expiresAt, 5);
    opaque.remove(u"expires_at"_s);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The clock can tick between reading now and parsing, so a difference of up to two seconds
    // passes.
    QVERIFY(qAbs(Session::fromJson(opaque)->expiresAt - (now + 3600)) <= 2);
}

// A session needs an access token, a refresh token and a user. The cases are an empty object, no
// refresh token, no user, and an access token of the wrong type.
void ProtocolTest::sessionFromJson_rejectsIncomplete()
{
    const QJsonObject user{{u"id"_s, u"u1"_s}};
    QVERIFY(!Session::fromJson({}));
    QVERIFY(!Session::fromJson({{u"access_token"_s, u"a"_s}, {u"user"_s, user}}));
    QVERIFY(!Session::fromJson({{u"access_token"_s, u"a"_s}, {u"refresh_token"_s, u"r"_s}}));
    QVERIFY(!Session::fromJson({{u"access_token"_s, 5}, {u"refresh_token"_s, u"r"_s}, {u"user"_s, user}}));
}

void ProtocolTest::linkParameters_data()
{
    QTest::addColumn<QUrl>("link");
    QTest::addColumn<bool>("isCallback");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("code in query") << QUrl(u"kivo://reset-password?code=6f1c-22"_s) << true << u"code"_s << u"6f1c-22"_s;
    QTest::newRow("tokens in fragment") << QUrl(u"kivo://login#access_token=abc&refresh_token=r"_s) << true << u"access_token"_s << u"abc"_s;
    // Plus signs in parameter values are decoded to spaces. A link that carries an error also
    // counts as a callback, so a failed sign-in can be reported.
    QTest::newRow("error with plus spaces")
        << QUrl(u"kivo://reset-password?error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired"_s)
        << true << u"error_description"_s << u"Email link is invalid or has expired"_s;
    // This fixes the decoding order: plus to space first, percent escapes second. The other way
    // round, a%2Bb would become a+b and then "a b".
    QTest::newRow("encoded plus stays plus") << QUrl(u"kivo://x?error_description=a%2Bb"_s) << true << u"error_description"_s << u"a+b"_s;
    // When query and fragment both carry the same key, the query's value is kept, here q rather
    // than f.
    QTest::newRow("query wins over fragment") << QUrl(u"kivo://x?code=q#code=f"_s) << true << u"code"_s << u"q"_s;
    QTest::newRow("plain link") << QUrl(u"kivo://login"_s) << false << u"code"_s << QString();
    // Parameters are still parsed when the link isn't a callback: type is readable, but doesn't
    // make it one.
    QTest::newRow("other parameters only") << QUrl(u"kivo://set-password?type=recovery"_s) << false << u"type"_s << u"recovery"_s;
}

void ProtocolTest::linkParameters()
{
    QFETCH(QUrl, link);
    QFETCH(QString, key);
    const auto parameters = auth::linkParameters(link);
    QTEST(auth::isAuthCallback(parameters), "isCallback");
    QTEST(parameters.value(key), "value");
}

void ProtocolTest::storageKey_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("key");
    QTest::newRow("hosted") << QUrl(u"https://abcdefgh.supabase.co"_s) << u"sb-abcdefgh-auth-token"_s;
    QTest::newRow("localhost") << QUrl(u"http://localhost:54321"_s) << u"sb-localhost-auth-token"_s;
    QTest::newRow("loopback ip") << QUrl(u"http://127.0.0.1:54321"_s) << u"sb-127-auth-token"_s;
    QTest::newRow("custom domain") << QUrl(u"https://api.example.com"_s) << u"sb-api-auth-token"_s;
}

void ProtocolTest::storageKey()
{
    QFETCH(QUrl, url);
    QFETCH(QString, key);
    QCOMPARE(auth::sessionStorageKey(url), key);
    Client client(url, u"anon"_s);
    QCOMPARE(client.sessionStorageKey(), key);
    // Cuts the reference out of the key: 3 characters for "sb-" in front and 11 for "-auth-token"
    // behind. For sb-abcdefgh-auth-token that is 22 - 3 - 11 = 8, giving abcdefgh.
    QCOMPARE(client.projectRef(), key.mid(3, key.size() - 3 - 11));
}

// Comparing with a literal, not with a digest computed here through Qt, keeps a mistake made on
// both sides from cancelling out.
void ProtocolTest::pkce_challengeMatchesIndependentDigest()
{
    // Expected value from Python's hashlib: urlsafe_b64encode(sha256(verifier)) without "=".
    QCOMPARE(auth::codeChallenge(u"dBjftJeZ4CVP-mJ0kFMidfZ5kGz4crnWmdUX5ozoP8E"_s),
             u"Bko-1Wz0WJJjY2OgJseviKSfEYu9XYopNevbaBKhIvA"_s);
}

void ProtocolTest::pkce_verifierIsRandomUnreserved()
{
    // 56 characters lies within the 43 to 128 that PKCE allows for a verifier, and the class holds
    // just the unreserved characters, so a verifier needs no escaping in a URL.
    static const QRegularExpression unreserved(u"^[A-Za-z0-9._~-]{56}$"_s);
    const QString first = auth::generateCodeVerifier();
    const QString second = auth::generateCodeVerifier();
    QVERIFY2(unreserved.match(first).hasMatch(), qPrintable(first));
    QVERIFY(unreserved.match(second).hasMatch());
    QVERIFY(first != second);
    // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits per base64 character that takes 43
    // characters once padding is dropped.
    QCOMPARE(auth::codeChallenge(first).size(), 43);
}

void ProtocolTest::storagePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("publicUrl");
    const QString base = u"https://abc.supabase.co/storage/v1/object/public/pet-images/"_s;
    QTest::newRow("owner and pet") << u"U/P.jpg"_s << base + u"U/P.jpg"_s;
    // Slashes stay as folder separators, while a bare question mark or hash would cut the path
    // short by starting a query or fragment.
    QTest::newRow("space, question mark, hash, percent") << u"a b/c?d#e%f.jpg"_s << base + u"a%20b/c%3Fd%23e%25f.jpg"_s;
    // Unlike in query values, the plus stays bare: in a path it stands for itself.
    QTest::newRow("allowed punctuation kept") << u"u/x(1)+y,z=;@!$&'*:.png"_s << base + u"u/x(1)+y,z=;@!$&'*:.png"_s;
    QTest::newRow("non-ASCII") << u"ü/ğ.jpg"_s << base + u"%C3%BC/%C4%9F.jpg"_s;
}

void ProtocolTest::storagePath()
{
    QFETCH(QString, path);
    Client client(QUrl(u"https://abc.supabase.co"_s), u"anon"_s);
    QTEST(client.storage().from(u"pet-images"_s).getPublicUrl(path), "publicUrl");
}

void ProtocolTest::parseJson_scalars()
{
    QCOMPARE(postgrest::parseJson("42"), QJsonValue(42));
    QCOMPARE(postgrest::parseJson("\"text\""), QJsonValue(u"text"_s));
    // Null and undefined are kept apart: a null literal or an empty body gives Null, while text
    // that can't be parsed gives Undefined.
    QCOMPARE(postgrest::parseJson("null"), QJsonValue(QJsonValue::Null));
    QCOMPARE(postgrest::parseJson(""), QJsonValue(QJsonValue::Null));
    QCOMPARE(postgrest::parseJson(R"({"a":1})"), QJsonValue(QJsonObject{{u"a"_s, 1}}));
    QVERIFY(postgrest::parseJson("{broken").isUndefined());
    // Two values without brackets are not one JSON document. A parser that wraps its input in
    // brackets to accept scalars would see a valid two-element array here, so that case must be
    // rejected.
    QVERIFY(postgrest::parseJson("1,2").isUndefined());
}

void ProtocolTest::keychainWithoutCredentialStore_keepsValuesInMemoryOnly()
{
    // No session bus: no credential store can answer. Nothing may land in a file either.
    QTemporaryDir home;
    // All four variables are set before the store is built, so its lookups see the temporary home
    // and a bus socket that doesn't exist. They stay set for the rest of the process, which is why
    // this slot belongs last.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath(u"no-bus"_s).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(u"config"_s).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(u"data"_s).toUtf8());

    KeychainSessionStore store(u"kivo-test"_s);
    awaitTask(store.write(u"sb-x-auth-token"_s, u"{\"secret\":1}"_s));
    // Asked only after the first write has been awaited. The write must complete without a
    // credential store, and the value must then be readable from the same store object.
    QVERIFY(!store.isPersistent());
    QCOMPARE(awaitTask(store.read(u"sb-x-auth-token"_s)).value_or(QString()), u"{\"secret\":1}"_s);
    awaitTask(store.remove(u"sb-x-auth-token"_s));
    QVERIFY(!awaitTask(store.read(u"sb-x-auth-token"_s)).has_value());
    // Hidden entries are listed too, so a dot file or dot folder would show up. The config and
    // data paths are only named above, not created, so the store creating either would also fail
    // this check.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(ProtocolTest)
#include "supabase_protocol_test.moc"
