#include "backend/local/jwt.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace {
constexpr auto urlOptions = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray Jwt::base64Url(const QByteArray &data)
{
    return data.toBase64(urlOptions);
}

QByteArray Jwt::sign(const QJsonObject &claims) const
{
    static const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray input = header + '.' + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray mac = QMessageAuthenticationCode::hash(input, m_secret, QCryptographicHash::Sha256);
    return input + '.' + base64Url(mac);
}

std::optional<QJsonObject> Jwt::verify(const QByteArray &token, Error *error) const
{
    auto fail = [error](Error e) -> std::optional<QJsonObject> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    const auto known = m_verified.constFind(token);
    if (known != m_verified.constEnd()) {
        const QJsonValue exp = known->value(u"exp");
        if (exp.isDouble() && exp.toDouble() <= QDateTime::currentSecsSinceEpoch())
            return fail(Error::Expired);
        if (error)
            *error = Error::None;
        return *known;
    }
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return fail(Error::Malformed);
    const auto headerBytes = QByteArray::fromBase64Encoding(parts[0], urlOptions);
    const auto payloadBytes = QByteArray::fromBase64Encoding(parts[1], urlOptions);
    const auto signature = QByteArray::fromBase64Encoding(parts[2], urlOptions);
    if (!headerBytes || !payloadBytes || !signature)
        return fail(Error::Malformed);
    QJsonParseError parseError;
    const QJsonDocument header = QJsonDocument::fromJson(*headerBytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !header.isObject())
        return fail(Error::Malformed);
    const QJsonDocument payload = QJsonDocument::fromJson(*payloadBytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !payload.isObject())
        return fail(Error::Malformed);
    // Only HS256: accepting "none" or another algorithm would let anyone mint tokens.
    if (header.object().value(u"alg").toString() != u"HS256")
        return fail(Error::BadSignature);
    const QByteArray input = parts[0] + '.' + parts[1];
    const QByteArray mac = QMessageAuthenticationCode::hash(input, m_secret, QCryptographicHash::Sha256);
    if (!constantTimeEquals(mac, *signature))
        return fail(Error::BadSignature);
    const QJsonObject claims = payload.object();
    const QJsonValue exp = claims.value(u"exp");
    if (!exp.isUndefined() && !exp.isNull()) {
        if (!exp.isDouble() || exp.toDouble() <= QDateTime::currentSecsSinceEpoch())
            return fail(Error::Expired);
    }
    if (m_verified.size() >= 4096)
        m_verified.clear();
    m_verified.insert(token, claims);
    if (error)
        *error = Error::None;
    return claims;
}



#include "backend/local/extension.h"

std::optional<RequestContext> requestContextFromToken(const Jwt &jwt, const QByteArray &token, Jwt::Error *error)
{
    const std::optional<QJsonObject> claims = jwt.verify(token, error);
    if (!claims)
        return std::nullopt;
    RequestContext ctx;
    ctx.role = claims->value(u"role").toString(QStringLiteral("anon"));
    // Only the roles the gateway's database user may switch to; anything else (e.g. a
    // superuser name in a token) is refused rather than run with that role's rights.
    if (ctx.role != u"anon" && ctx.role != u"authenticated" && ctx.role != u"service_role") {
        if (error)
            *error = Jwt::Error::ForbiddenRole;
        return std::nullopt;
    }
    ctx.claims = *claims;
    ctx.userId = claims->value(u"sub").toString();
    return ctx;
}
