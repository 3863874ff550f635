#pragma once

// Where the test suite's local backend runs, for integration tests of any component.
//
// CMake: add the test to the fixture with FIXTURES_REQUIRED local_backend (add_component_test(...
// FIXTURES local_backend)) and pass ENV "KIVO_BACKEND_PORT_FILE=${KIVO_LOCAL_BACKEND_PORT_FILE}".
// The fixture (local_backend_start / local_backend_stop) runs one kivo-backend on a free port in
// a fresh folder, with the default JWT secret and without the demo account; the port file holds
// the port on its first line, the data folder on its second and the mailbox's port (an origin
// of its own) on its third.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QString>
#include <QUrl>

#include <optional>

namespace local_backend {

inline QString portFile()
{
    return qEnvironmentVariable("KIVO_BACKEND_PORT_FILE");
}

// http://127.0.0.1:<port>, or nothing when no backend is running.
inline std::optional<QUrl> baseUrl()
{
    QFile file(portFile());
    if (portFile().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int port = file.readLine().trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// http://127.0.0.1:<mailbox port>, or nothing when no backend is running.
inline std::optional<QUrl> mailboxUrl()
{
    QFile file(portFile());
    if (portFile().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.readLine();
    file.readLine();
    bool ok = false;
    const int port = file.readLine().trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

inline QByteArray jwtSecret()
{
    const QByteArray fromEnv = qgetenv("KIVO_JWT_SECRET");
    return fromEnv.isEmpty() ? QByteArray("super-secret-jwt-token-with-at-least-32-characters-long") : fromEnv;
}

// A token signed with the backend's secret (project keys and made-up users alike).
inline QByteArray signedToken(QJsonObject claims)
{
    constexpr auto options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    if (!claims.contains(QStringLiteral("exp")))
        claims.insert(QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 3600);
    const QByteArray input = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(options) + '.'
        + QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(options);
    return input + '.' + QMessageAuthenticationCode::hash(input, jwtSecret(), QCryptographicHash::Sha256).toBase64(options);
}

inline QByteArray anonKey()
{
    return signedToken({{QStringLiteral("iss"), QStringLiteral("supabase")}, {QStringLiteral("role"), QStringLiteral("anon")}});
}

inline QByteArray serviceRoleKey()
{
    return signedToken({{QStringLiteral("iss"), QStringLiteral("supabase")}, {QStringLiteral("role"), QStringLiteral("service_role")}});
}

} // namespace local_backend
