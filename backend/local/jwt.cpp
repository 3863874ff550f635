/*
 * Signs and checks HS256 tokens through supabase::jwt and remembers those that passed, so a
 * repeated token skips the signature check. Its expiry is still compared with the clock on every
 * lookup.
 */
#include "backend/local/jwt.h"

#include "supabase/jwt.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // No early exit: differing bits gather in diff, so the time taken does not reveal where the
    // first mismatch lies.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray Jwt::sign(const QJsonObject &claims) const
{
    return supabase::jwt::encodeHs256(claims, m_secret).toLatin1();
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
    // Only HS256 with our secret: accepting "none" or another algorithm would let anyone mint
    // tokens.
    const std::optional<QJsonObject> verified = supabase::jwt::verifyHs256(QString::fromLatin1(token), m_secret);
    // Two dots mean three parts, so "a.b" is reported as Malformed and every other rejected token
    // as BadSignature.
    if (!verified)
        return fail(token.count('.') == 2 ? Error::BadSignature : Error::Malformed);
    const QJsonObject claims = *verified;
    const QJsonValue exp = claims.value(u"exp");
    if (!exp.isUndefined() && !exp.isNull()) {
        // An `exp` that is not a number counts as expired.
        if (!exp.isDouble() || exp.toDouble() <= QDateTime::currentSecsSinceEpoch())
            return fail(Error::Expired);
    }
    // Dropping the whole cache bounds its memory and costs only repeated signature checks.
    if (m_verified.size() >= 4096)
        m_verified.clear();
    m_verified.insert(token, claims);
    if (error)
        *error = Error::None;
    return claims;
}
