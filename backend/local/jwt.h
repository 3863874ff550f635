#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

// Compares two secrets in time that depends only on their length (signatures, hashes, PKCE).
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

// HS256 JSON Web Tokens as the hosted project issues and checks them (one shared secret). The
// signing itself is the client's (supabase/jwt.h), so both sides sign alike.
class Jwt
{
public:
    enum class Error { None, Malformed, BadSignature, Expired, ForbiddenRole };

    explicit Jwt(QByteArray secret = {}) : m_secret(std::move(secret)) {}

    void setSecret(QByteArray secret)
    {
        m_secret = std::move(secret);
        m_verified.clear();
    }
    QByteArray sign(const QJsonObject &claims) const;

    // Checks format, algorithm, signature and `exp` (when present). On failure `error` says why.
    std::optional<QJsonObject> verify(const QByteArray &token, Error *error = nullptr) const;

private:
    QByteArray m_secret;
    // Tokens whose signature checked out: every request carries the same few keys and tokens.
    mutable QHash<QByteArray, QJsonObject> m_verified;
};


