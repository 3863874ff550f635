// Abuse limits of the local backend and what a deleted pet leaves behind, over real HTTP against
// the suite's backend. Every loopback address (127.0.0.0/8) reaches it, so each case speaks from
// addresses of its own: the limits count per client address, and the rest of the suite (on
// 127.0.0.1) is not slowed down by what these cases use up.

#include "backend/local/tests/local_backend_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

struct Reply
{
    // Stays 0 when the bind, the connection or the parsing of the answer fails, so a comparison
    // with a real HTTP status fails too.
    int status = 0;
    QByteArray head;
    QByteArray body;
    // A null document when the body is not JSON, such as a picture; field() then gives an empty
    // string and array() an empty array.
    QJsonDocument json;

    // Finds the first header of that name, ignoring case. Only the first colon splits a line, so a
    // value may contain colons itself, and trimming drops the '\r' left by splitting at '\n'. A
    // missing header gives an empty array.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    // In seconds, and 0 when the header is missing or not a plain number. That is why the cases
    // ask for at least 1 and not just for an upper bound.
    int retryAfter() const { return header("Retry-After").toInt(); }
    QString field(const char *name) const { return json.object().value(QLatin1String(name)).toString(); }
};

// An account made by newUser. The email is set in any case; id and token come from the verify
// step, so an empty token marks a signup that did not complete.
struct User
{
    QString id;
    QByteArray token;
    QString email;
};

// Shared by the accounts newUser makes, so it is the right password for Alice and Bob, and the one
// password tried on many addresses in the spraying case.
const QByteArray password = "Right-Horse-42";

QByteArray pngPicture()
{
    QImage image(4, 3, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it gives the picture defined content.
    image.fill(qRgb(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString unique(const char *tag)
{
    return QStringLiteral("%1-%2@limits.test").arg(QLatin1String(tag)).arg(QRandomGenerator::global()->generate());
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first, and a skip
// there skips the cases as well.
class AbuseLimitsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signIn_wrongPasswordsPerAccount_waitLongerButNeverForGood();
    void signIn_wrongPasswordsPerAddress_acrossAccounts();
    void profileLookups_perAddress();
    void tagClaims_perUser();
    void finderMessages_perSender_beforeThePetIsFull();
    void deletingAPet_removesItsPhotoAndFreesItsTag();
    void newTags_haveRandomCodesWithoutLookAlikes();

private:
    // One request over a connection of its own from `from` (a loopback address).
    Reply call(const QByteArray &from, const QByteArray &method, const QByteArray &path, const QByteArray &bearer = {},
               const QByteArray &body = {}, const QByteArray &contentType = "application/json");
    Reply signIn(const QByteArray &from, const QString &email, const QByteArray &pass);
    User newUser(const char *tag);
    // With an empty publicId the pet gets no public profile.
    QString newPet(const User &owner, const QString &publicId = {});
    QString dataDir() const;

    QUrl m_base;
    QUrl m_mailbox;
    // Goes out as the apikey of each call(), and as the bearer token too when the caller gives
    // none.
    QByteArray m_anon;
    // Bearer token for making QR tags, which an ordinary user may not do.
    QByteArray m_service;
};

void AbuseLimitsTest::initTestCase()
{
    const auto url = local_backend::baseUrl();
    if (!url)
        QSKIP("No local backend: run through CTest (local_backend fixture) or set KIVO_BACKEND_PORT_FILE");
    m_base = *url;
    m_mailbox = local_backend::mailboxUrl().value_or(QUrl());
    m_anon = local_backend::anonKey();
    m_service = local_backend::serviceRoleKey();
}

Reply AbuseLimitsTest::call(const QByteArray &from, const QByteArray &method, const QByteArray &path, const QByteArray &bearer,
                            const QByteArray &body, const QByteArray &contentType)
{
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(QString::fromLatin1(from)))) {
        qWarning() << "cannot speak from" << from << socket.errorString();
        return {};
    }
    socket.connectToHost(QHostAddress::LocalHost, quint16(m_base.port()));
    if (!socket.waitForConnected(5000))
        return {};
    // "Connection: close" matters to the read loop below, which takes the end of the connection as
    // the end of the answer and never looks at Content-Length.
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\napikey: " + m_anon
        + "\r\nAuthorization: Bearer " + (bearer.isEmpty() ? m_anon : bearer) + "\r\nX-Supabase-Api-Version: 2024-01-01\r\n";
    // A POST without a body still announces a length of 0; a GET or DELETE without one sends
    // neither header.
    if (!body.isEmpty() || method == "POST")
        request += "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket.write(request + "\r\n" + body);
    QByteArray answer;
    // Ends when the backend closes the connection, or when nothing arrives for 30 seconds.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000))
        answer += socket.readAll();
    // Picks up bytes that came in together with the close, after which the loop's state check no
    // longer lets it read.
    answer += socket.readAll();
    Reply r;
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 ") || headEnd < 0)
        return r;
    // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 429 Too Many Requests" gives 429.
    r.status = answer.mid(9, 3).toInt();
    r.head = answer.left(headEnd);
    // Taken as it was sent, without decoding chunks, so the body must arrive in one plain piece
    // for the JSON to parse.
    r.body = answer.mid(headEnd + 4);
    r.json = QJsonDocument::fromJson(r.body);
    return r;
}

// The status carries the verdict: 200 for the right password, 400 for a wrong password or an
// unknown account, 429 while the account or the address has to wait.
Reply AbuseLimitsTest::signIn(const QByteArray &from, const QString &email, const QByteArray &pass)
{
    return call(from, "POST", "/auth/v1/token?grant_type=password", {},
                QJsonDocument(QJsonObject{{"email", email}, {"password", QString::fromLatin1(pass)}}).toJson(QJsonDocument::Compact));
}

// Signs up, reads the confirmation code from the test mailbox and verifies it, which yields the
// token and the id. When a step fails the user comes back without a token, so callers should check
// that before relying on it.
User AbuseLimitsTest::newUser(const char *tag)
{
    User user;
    user.email = unique(tag);
    const QByteArray signup = QJsonDocument(QJsonObject{{"email", user.email}, {"password", QString::fromLatin1(password)}}).toJson();
    if (call("127.0.0.1", "POST", "/auth/v1/signup", {}, signup).status != 200)
        return user;
    // The mailbox listens on a port of its own, while call() goes to the backend's port, so this
    // request is written out separately.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(m_mailbox.port()));
    if (!socket.waitForConnected(5000))
        return user;
    socket.write("GET /mailbox/api/messages?to=" + QUrl::toPercentEncoding(user.email) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // The address is unique, so the first message is the one for this signup. With no message the
    // code is empty, and the verification then yields no token.
    const QString code = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).array().first()[u"code"].toString();
    const Reply verified = call("127.0.0.1", "POST", "/auth/v1/verify", {},
                                QJsonDocument(QJsonObject{{"type", "signup"}, {"email", user.email}, {"token", code}}).toJson());
    user.token = verified.json.object().value("access_token").toString().toLatin1();
    user.id = verified.json.object().value("user").toObject().value("id").toString();
    return user;
}

// Inserts the pet as its owner and, when a publicId is given, its public profile after it, so the
// pet exists by the time the profile names it. Returns the new id, or an empty string if either
// insert is not answered with 201.
QString AbuseLimitsTest::newPet(const User &owner, const QString &publicId)
{
    const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Only names the photo, as "<owner id>/<pet id>.jpg"; nothing is uploaded here. The deletion
    // case uploads to exactly this path.
    QJsonObject pet{{"pet_id", petId}, {"owner_uid", owner.id}, {"name", "Rex"}, {"image_path", owner.id + u'/' + petId + u".jpg"_s}};
    if (!publicId.isEmpty())
        pet.insert("public_id", publicId);
    if (call("127.0.0.1", "POST", "/rest/v1/pets", owner.token, QJsonDocument(pet).toJson()).status != 201)
        return {};
    if (!publicId.isEmpty()) {
        const QJsonObject profile{{"public_id", publicId}, {"pet_id", petId}, {"owner_uid", owner.id}, {"name", "Rex"}};
        if (call("127.0.0.1", "POST", "/rest/v1/public_pets", owner.token, QJsonDocument(profile).toJson()).status != 201)
            return {};
    }
    return petId;
}

// The data directory is the second line of the port file, so the first line is read and dropped.
QString AbuseLimitsTest::dataDir() const
{
    QFile file(local_backend::portFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.readLine();
    return QString::fromUtf8(file.readLine().trimmed());
}

void AbuseLimitsTest::signIn_wrongPasswordsPerAccount_waitLongerButNeverForGood()
{
    const User alice = newUser("alice");
    const User bob = newUser("bob");
    QVERIFY(!alice.token.isEmpty() && !bob.token.isEmpty());

    // Five mistakes cost nothing; then the account waits, the right password included, and from
    // any address (the count is the account's).
    // Bob's mistakes come first, so his wait ends before Alice's.
    for (int i = 0; i < 5; ++i) {
        // Bob and Alice are tried from different addresses, five misses each, which stays well
        // below the twenty an address may have.
        QCOMPARE(signIn("127.0.0.22", bob.email, "wrong-" + QByteArray::number(i)).status, 400);
        QCOMPARE(signIn("127.0.0.21", alice.email, "wrong-" + QByteArray::number(i)).status, 400);
    }
    // The sixth try is refused although the password is right, so the wait does not depend on what
    // is sent.
    const Reply locked = signIn("127.0.0.21", alice.email, password);
    QCOMPARE(locked.status, 429);
    QCOMPARE(locked.field("code"), u"over_request_rate_limit"_s);
    QVERIFY2(locked.retryAfter() >= 1 && locked.retryAfter() <= 15, locked.head.constData());
    QCOMPARE(signIn("127.0.0.23", alice.email, password).status, 429);
    QCOMPARE(signIn("127.0.0.22", bob.email, "wrong-again").status, 429);

    // After the wait the right password works and clears the count (asking while the account
    // waits counts as no mistake, so asking again and again is harmless); another mistake
    // there makes the wait longer.
    QTRY_COMPARE_WITH_TIMEOUT(signIn("127.0.0.21", alice.email, password).status, 200, 20000);
    QCOMPARE(signIn("127.0.0.21", alice.email, "wrong-after").status, 400);
    // Bob has not signed in since his five mistakes, so this is his sixth; "wrong-again" was
    // answered 429 and did not count. His wait has ended by now because it began before Alice's.
    QCOMPARE(signIn("127.0.0.22", bob.email, "wrong-6").status, 400);
    const Reply longer = signIn("127.0.0.22", bob.email, password);
    QCOMPARE(longer.status, 429);
    // More than 15 seconds can't be the first wait, which is at most 15, so this shows that the
    // wait grew with the sixth mistake.
    QVERIFY2(longer.retryAfter() > 15 && longer.retryAfter() <= 30, longer.head.constData());
}

void AbuseLimitsTest::signIn_wrongPasswordsPerAddress_acrossAccounts()
{
    // One address trying one password on many accounts: twenty misses, then it waits.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(signIn("127.0.0.24", unique("spray"), password).status, 400);
    // The twenty-first try. Each one names a new account, so no account gets past a single miss
    // and only the address's count can refuse it.
    const Reply refused = signIn("127.0.0.24", unique("spray"), password);
    QCOMPARE(refused.status, 429);
    QVERIFY2(refused.retryAfter() >= 1 && refused.retryAfter() <= 15, refused.head.constData());
    // Another address is not held back.
    QCOMPARE(signIn("127.0.0.25", unique("spray"), password).status, 400);
}

void AbuseLimitsTest::profileLookups_perAddress()
{
    const QByteArray lookup = R"({"p_public_id":"NoSuchId9"})";
    for (int i = 0; i < 30; ++i)
        QCOMPARE(call("127.0.0.26", "POST", "/rest/v1/rpc/get_public_profile", {}, lookup).status, 200);
    const Reply refused = call("127.0.0.26", "POST", "/rest/v1/rpc/get_public_profile", {}, lookup);
    QCOMPARE(refused.status, 429);
    // PostgREST lets a database function choose the HTTP status by raising an SQLSTATE of "PT" and
    // three digits, here 429.
    QCOMPARE(refused.field("code"), u"PT429"_s);
    QVERIFY2(refused.retryAfter() >= 1 && refused.retryAfter() <= 60, refused.head.constData());
    // The existence check counts too; another address still looks up.
    QCOMPARE(call("127.0.0.26", "POST", "/rest/v1/rpc/public_profile_exists", {}, lookup).status, 429);
    QCOMPARE(call("127.0.0.27", "POST", "/rest/v1/rpc/get_public_profile", {}, lookup).status, 200);
}

void AbuseLimitsTest::tagClaims_perUser()
{
    const User owner = newUser("claims");
    const QString pet = newPet(owner);
    QVERIFY(!pet.isEmpty());
    // Has the form of a real serial, as the last case checks it, so the refusal is about an
    // unknown tag and not about a malformed one.
    const QByteArray guess = QJsonDocument(QJsonObject{{"p_serial", "KV-AAAA-AAAA-AAAA"}, {"p_pet_id", pet}}).toJson();
    for (int i = 0; i < 10; ++i) {
        const Reply miss = call("127.0.0.28", "POST", "/rest/v1/rpc/claim_qr_tag", owner.token, guess);
        QCOMPARE(miss.status, 400);
        QCOMPARE(miss.field("message"), u"QR tag not found"_s);
    }
    const Reply refused = call("127.0.0.28", "POST", "/rest/v1/rpc/claim_qr_tag", owner.token, guess);
    QCOMPARE(refused.status, 429);
    // The eleventh claim. A wait of more than 60 seconds tells this hourly limit from the limits
    // that count by the minute.
    QVERIFY2(refused.retryAfter() > 60 && refused.retryAfter() <= 3600, refused.head.constData());
    // The count is the user's, whatever address they use.
    QCOMPARE(call("127.0.0.29", "POST", "/rest/v1/rpc/claim_qr_tag", owner.token, guess).status, 429);
}

void AbuseLimitsTest::finderMessages_perSender_beforeThePetIsFull()
{
    const User owner = newUser("inbox");
    // The random number keeps the public ids apart between runs, and the different prefixes keep
    // the two pets apart within one.
    const QString first = u"Lm"_s + QString::number(QRandomGenerator::global()->bounded(100000000));
    const QString second = u"Ln"_s + QString::number(QRandomGenerator::global()->bounded(100000000));
    QVERIFY(!newPet(owner, first).isEmpty());
    QVERIFY(!newPet(owner, second).isEmpty());
    const auto message = [](const QString &publicId, const char *text) {
        return QJsonDocument(QJsonObject{{"public_id", publicId}, {"type", "message"}, {"text", QLatin1String(text)}}).toJson();
    };

    // One sender: three messages a minute across both pets, then it waits; the pets could
    // still take more (five a minute each), so the next finder gets through.
    QCOMPARE(call("127.0.0.30", "POST", "/rest/v1/public_inbox_messages", {}, message(first, "junk 1")).status, 201);
    QCOMPARE(call("127.0.0.30", "POST", "/rest/v1/public_inbox_messages", {}, message(second, "junk 2")).status, 201);
    QCOMPARE(call("127.0.0.30", "POST", "/rest/v1/public_inbox_messages", {}, message(first, "junk 3")).status, 201);
    // The sender's fourth message, but only the third for this pet, so the pet's own limit of five
    // is not what refuses it.
    const Reply refused = call("127.0.0.30", "POST", "/rest/v1/public_inbox_messages", {}, message(first, "junk 4"));
    QCOMPARE(refused.status, 429);
    // Both limits may answer 429; the text tells which one did.
    QVERIFY2(refused.field("message").contains(u"from this address"), refused.body.constData());
    QVERIFY2(refused.retryAfter() >= 1 && refused.retryAfter() <= 60, refused.head.constData());
    QCOMPARE(call("127.0.0.31", "POST", "/rest/v1/public_inbox_messages", {}, message(first, "I have your dog")).status, 201);

    // Many rows in one request count one by one: none of them is stored.
    QJsonArray many;
    for (int i = 0; i < 10; ++i)
        many.append(QJsonObject{{"public_id", second}, {"type", "message"}, {"text", "bulk"}});
    // A sender not used before, so ten rows meet a fresh count of three. The whole request is
    // refused, including the rows that would have fitted.
    QCOMPARE(call("127.0.0.32", "POST", "/rest/v1/public_inbox_messages", {}, QJsonDocument(many).toJson()).status, 429);
    const Reply stored = call("127.0.0.1", "GET", "/rest/v1/public_inbox_messages?select=text&public_id=eq." + second.toLatin1(), owner.token);
    // The one row is "junk 2". Had the first three bulk rows been kept, there would be four.
    QCOMPARE(stored.json.array().size(), 1);
}

void AbuseLimitsTest::deletingAPet_removesItsPhotoAndFreesItsTag()
{
    const User owner = newUser("removal");
    const User other = newUser("removal-other");
    QVERIFY(!owner.token.isEmpty() && !other.token.isEmpty());
    const QString pet = newPet(owner);
    const QString keptPet = newPet(owner);
    QVERIFY(!pet.isEmpty() && !keptPet.isEmpty());
    const QByteArray photo = pngPicture();
    const QByteArray photoPath = (owner.id + u'/' + pet + u".jpg"_s).toLatin1();
    const QByteArray keptPath = (owner.id + u'/' + keptPet + u".jpg"_s).toLatin1();
    for (const QByteArray &path : {photoPath, keptPath})
        QCOMPARE(call("127.0.0.1", "POST", "/storage/v1/object/pet-images/" + path, owner.token, photo, "image/png").status, 200);
    // Shows that the photo can be fetched before the deletion, so the 400 further down means that
    // it was removed.
    QCOMPARE(call("127.0.0.1", "GET", "/storage/v1/object/public/pet-images/" + photoPath).status, 200);

    // A tag of the owner, claimed for the pet.
    const Reply made = call("127.0.0.1", "POST", "/rest/v1/rpc/make_qr_tags", m_service, R"({"p_count":1})");
    QCOMPARE(made.status, 200);
    const QString serial = made.json.array().first()[u"serial"].toString();
    const QByteArray claim = QJsonDocument(QJsonObject{{"p_serial", serial}, {"p_pet_id", pet}}).toJson();
    QCOMPARE(call("127.0.0.41", "POST", "/rest/v1/rpc/claim_qr_tag", owner.token, claim).status, 200);

    // Another owner's pet pointing at this owner's photo takes nothing with it when it goes.
    const QString lure = newPet(other);
    // The change itself is accepted; what counts is that deleting this pet leaves the other
    // owner's photo in place.
    QCOMPARE(call("127.0.0.1", "PATCH", "/rest/v1/pets?pet_id=eq." + lure.toLatin1(), other.token,
                  QJsonDocument(QJsonObject{{"image_path", QString::fromLatin1(keptPath)}}).toJson()).status, 204);
    QCOMPARE(call("127.0.0.1", "DELETE", "/rest/v1/pets?pet_id=eq." + lure.toLatin1(), other.token).status, 204);

    // The pet goes through a plain REST call, not the app.
    QCOMPARE(call("127.0.0.1", "DELETE", "/rest/v1/pets?pet_id=eq." + pet.toLatin1(), owner.token).status, 204);
    QCOMPARE(call("127.0.0.1", "GET", "/storage/v1/object/public/pet-images/" + photoPath).status, 400); // NoSuchKey, as Storage says it
    const QString file = dataDir() + u"/storage/pet-images/"_s + QString::fromLatin1(photoPath);
    // The public address stops answering at once, while the file on disk may go a little later, so
    // this polls for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file), 10000);
    // Asked only after the deleted pet's file is gone, which also gives a wrong removal set off by
    // the earlier deletion time to show.
    const Reply kept = call("127.0.0.1", "GET", "/storage/v1/object/public/pet-images/" + keptPath);
    QCOMPARE(kept.status, 200);
    QCOMPARE(kept.body, photo);

    // The tag is free again: its owner still sees it and links it to another pet.
    const Reply tag = call("127.0.0.1", "GET", "/rest/v1/qr_tags?select=status,owner_uid,public_id&serial=eq." + serial.toLatin1(), owner.token);
    QCOMPARE(tag.json.array().size(), 1);
    QCOMPARE(tag.json.array().first()[u"status"].toString(), u"unused"_s);
    // isNull() is true for a JSON null but not for a missing key, so this also checks that the
    // column was returned.
    QVERIFY(tag.json.array().first()[u"owner_uid"].isNull());
    QVERIFY(tag.json.array().first()[u"public_id"].isNull());
    const QByteArray again = QJsonDocument(QJsonObject{{"p_serial", serial}, {"p_pet_id", keptPet}}).toJson();
    QCOMPARE(call("127.0.0.41", "POST", "/rest/v1/rpc/claim_qr_tag", owner.token, again).status, 200);
}

void AbuseLimitsTest::newTags_haveRandomCodesWithoutLookAlikes()
{
    const Reply made = call("127.0.0.1", "POST", "/rest/v1/rpc/make_qr_tags", m_service, R"({"p_count":20})");
    QCOMPARE(made.status, 200);
    const QJsonArray tags = made.json.array();
    QCOMPARE(tags.size(), 20);
    static const QRegularExpression serialForm(u"^KV-[ACDEFGHJKLMNPQRSTUVWXY345679]{4}-[ACDEFGHJKLMNPQRSTUVWXY345679]{4}-[ACDEFGHJKLMNPQRSTUVWXY345679]{4}$"_s);
    static const QRegularExpression idForm(u"^[ACDEFGHJKLMNPQRSTUVWXY345679]{10}$"_s);
    QSet<QString> serials;
    for (const QJsonValue &t : tags) {
        QVERIFY2(serialForm.match(t[u"serial"].toString()).hasMatch(), qPrintable(t[u"serial"].toString()));
        QVERIFY2(idForm.match(t[u"tag_public_id"].toString()).hasMatch(), qPrintable(t[u"tag_public_id"].toString()));
        serials.insert(t[u"serial"].toString());
    }
    // A set drops duplicates, so twenty entries mean that no two serials are the same.
    QCOMPARE(serials.size(), 20);
    // Nobody but the service role makes tags.
    const User owner = newUser("maker");
    // Any refusal will do, but a request that got no answer has status 0 and fails here.
    QVERIFY(call("127.0.0.1", "POST", "/rest/v1/rpc/make_qr_tags", owner.token, R"({"p_count":1})").status >= 400);
}

QTEST_GUILESS_MAIN(AbuseLimitsTest)
#include "abuse_limits_test.moc"
