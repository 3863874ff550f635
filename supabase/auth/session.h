#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

namespace supabase {

// The signed-in user as the auth service describes it; `raw` keeps every field it sent.
struct User
{
    QString id;
    QString email;
    QJsonObject raw;

    static std::optional<User> fromJson(const QJsonObject &json);
};

// Tokens of one signed-in session. `expiresAt` (seconds since the epoch) comes from the access
// token's "exp" claim when it has one, so a wrong server-side `expires_at` cannot stall refresh.
struct Session
{
    QString accessToken;
    QString tokenType = QStringLiteral("bearer");
    QString refreshToken;
    qint64 expiresIn = 0;
    qint64 expiresAt = 0;
    User user;

    // nullopt unless the object carries an access token, a refresh token and a user with an id.
    static std::optional<Session> fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    qint64 lifetimeSeconds() const { return expiresIn > 0 ? expiresIn : 3600; }
};

enum class AuthChangeEvent {
    InitialSession,
    SignedIn,
    SignedOut,
    TokenRefreshed,
    UserUpdated,
    PasswordRecovery,
};

enum class AuthFlow { Pkce, Implicit };
enum class SignOutScope { Local, Global, Others };

// What sign-in, sign-up and code verification hand back: a session when one was started, and
// the user (also without a session, e.g. a sign-up waiting for its confirmation mail).
struct AuthResponse
{
    std::optional<Session> session;
    std::optional<User> user;
};

struct UserAttributes
{
    std::optional<QString> email;
    std::optional<QString> password;
    std::optional<QJsonObject> data;
};

} // namespace supabase

Q_DECLARE_METATYPE(supabase::AuthChangeEvent)
Q_DECLARE_METATYPE(supabase::Session)
Q_DECLARE_METATYPE(std::optional<supabase::Session>)
