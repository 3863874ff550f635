/*
 * Holds the stateless rules of the auth protocol: turning failed answers into exceptions, making
 * the verifier and challenge of a PKCE flow, reading callback links and naming the stored session.
 * The functions share no state. A challenge must be computed from the same verifier that is later
 * sent with the code, and isAuthCallback() expects the map that linkParameters() returns.
 */
#include "supabase/auth/auth_protocol.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace supabase::auth {

AuthException errorFromResponse(const HttpResponse &response)
{
    // Status 0 means that no HTTP answer arrived, so the only text is the transport's own error.
    if (response.status == 0)
        return AuthException(response.errorString, 0);

    // A body that is not a JSON object gives an empty one; the lookups then find nothing and the
    // raw text becomes the message.
    const QJsonObject body = QJsonDocument::fromJson(response.body).object();
    QString message;
    // The first text that is not empty wins: an empty "msg" beside "error": "x" gives "x".
    for (const auto key : {"msg", "message", "error_description", "error"}) {
        const QJsonValue value = body.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            message = value.toString();
            break;
        }
    }
    if (message.isEmpty()) {
        message = QString::fromUtf8(response.body).trimmed();
        if (message.isEmpty())
            message = QStringLiteral("Auth service answered HTTP %1").arg(response.status);
    }

    // `code` is the error-code text only when the server speaks the versioned API; the legacy
    // shape puts the HTTP status number there and the text in `error_code`.
    QString code;
    const QByteArray version = response.header("X-Supabase-Api-Version");
    // The versions are compared as bytes, which works as long as their text order is also their
    // order in time.
    if (!version.isEmpty() && version >= QByteArray(kApiVersion) && body.value(QLatin1String("code")).isString())
        code = body.value(QLatin1String("code")).toString();
    if (code.isEmpty())
        code = body.value(QLatin1String("error_code")).toString();
    if (code.isEmpty())
        code = QString::fromUtf8(response.header("x-sb-error-code"));
    if (code.isEmpty() && body.value(QLatin1String("error")).isString())
        code = body.value(QLatin1String("error")).toString();
    return AuthException(message, response.status, code);
}

QString generateCodeVerifier()
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    // Leaves out the terminating zero: 66 characters, so bounded() picks an index from 0 to 65.
    constexpr int alphabetSize = sizeof(alphabet) - 1;
    QString verifier;
    verifier.reserve(56);
    auto *random = QRandomGenerator::system();
    // 56 characters lie within the 43 to 128 that PKCE allows. The alphabet must stay free of '/',
    // which separates the verifier from its suffix in the store.
    for (int i = 0; i < 56; ++i)
        verifier.append(QLatin1Char(alphabet[random->bounded(alphabetSize)]));
    return verifier;
}

// The 32 bytes of the digest become 43 characters, without the padding that PKCE forbids.
QString codeChallenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QHash<QString, QString> linkParameters(const QUrl &link)
{
    QHash<QString, QString> parameters;
    // The auth service encodes spaces as '+' in its redirects; QUrlQuery would keep the '+'.
    const auto add = [&parameters](QString encoded) {
        // Replaced before decoding, so an encoded plus survives: "a+b%2Bc" becomes "a b+c".
        const QUrlQuery query(encoded.replace(QLatin1Char('+'), QLatin1String("%20")));
        for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
            parameters.insert(name, value);
    };
    add(link.fragment(QUrl::FullyEncoded));
    add(link.query(QUrl::FullyEncoded));   // later insert wins: the query overrides the fragment
    return parameters;
}

// Presence is enough, even with an empty value; a refresh_token alone does not count.
bool isAuthCallback(const QHash<QString, QString> &parameters)
{
    for (const auto key : {"access_token", "code", "error", "error_code", "error_description"}) {
        if (parameters.contains(QLatin1String(key)))
            return true;
    }
    return false;
}

QString sessionStorageKey(const QUrl &projectUrl)
{
    // Takes the first label of the host: one that begins with "abcd." gives "sb-abcd-auth-token",
    // so projects with different labels keep separate sessions.
    const QString reference = projectUrl.host().section(QLatin1Char('.'), 0, 0);
    return QStringLiteral("sb-%1-auth-token").arg(reference);
}

} // namespace supabase::auth
