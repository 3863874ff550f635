/*
 * Parses the auth service's JSON into User and Session values, yielding nullopt as a whole when a
 * required part is empty, and writes a session back in a shape that Session::fromJson can read
 * again.
 */
#include "supabase/auth/session.h"

#include "supabase/jwt.h"

#include <QDateTime>

namespace supabase {

std::optional<User> User::fromJson(const QJsonObject &json)
{
    const QString id = json.value(QLatin1String("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    return User{id, json.value(QLatin1String("email")).toString(), json};
}

std::optional<Session> Session::fromJson(const QJsonObject &json)
{
    Session session;
    session.accessToken = json.value(QLatin1String("access_token")).toString();
    session.refreshToken = json.value(QLatin1String("refresh_token")).toString();
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty())
        return std::nullopt;
    // A missing or non-object "user" turns into an empty object here, has no id and so rejects the
    // session.
    const auto user = User::fromJson(json.value(QLatin1String("user")).toObject());
    if (!user)
        return std::nullopt;
    session.user = *user;
    const QString tokenType = json.value(QLatin1String("token_type")).toString();
    if (!tokenType.isEmpty())
        session.tokenType = tokenType;
    session.expiresIn = json.value(QLatin1String("expires_in")).toInteger();
    // Without an exp claim or a numeric expires_at, the local clock decides: at 1000 with no
    // expires_in, expiry is 1000 + 3600 = 4600.
    if (const auto exp = jwt::expiry(session.accessToken)) {
        session.expiresAt = *exp;
    } else if (json.value(QLatin1String("expires_at")).isDouble()) {
        session.expiresAt = json.value(QLatin1String("expires_at")).toInteger();
    } else {
        session.expiresAt = QDateTime::currentSecsSinceEpoch() + session.lifetimeSeconds();
    }
    return session;
}

QJsonObject Session::toJson() const
{
    // Writing user.raw rather than id and email keeps fields this code does not read.
    return QJsonObject{
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("expires_in"), expiresIn},
        {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("user"), user.raw},
    };
}

} // namespace supabase
