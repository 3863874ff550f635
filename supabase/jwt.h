#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace supabase::jwt {

// The claims of a three-part JWT, without verifying the signature (the client only reads its
// own tokens' expiry); nullopt when the text is not a JWT.
std::optional<QJsonObject> claims(const QString &token);
// The "exp" claim in seconds since the epoch, when present and numeric.
std::optional<qint64> expiry(const QString &token);

// An HS256-signed token over `claims`; shared with the local backend.
QString encodeHs256(const QJsonObject &claims, const QByteArray &secret);
// Checks an HS256 signature and returns the claims; nullopt on any mismatch or other algorithm.
std::optional<QJsonObject> verifyHs256(const QString &token, const QByteArray &secret);

} // namespace supabase::jwt
