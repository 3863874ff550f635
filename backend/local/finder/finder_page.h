#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct BackendContext;

// The finder page: what someone who scans a pet's QR code sees at /p/<public id>. It shows the
// pet's public profile and lets the finder leave a message or share their position, both stored
// as the anon role (row-level security decides) in public_inbox_messages, from where they reach
// the owner's app live. Registered on the backend's HTTP server by finder::install().
namespace finder {

// Public ids are letters and digits only (generated ids and printed tag ids alike).
bool isValidPublicId(const QString &publicId);

enum class Notice { None, MessageSent, LocationSent };

// The page for one profile (the object of get_public_profile()). `error` is shown above the
// forms; `nonce` authorises the page's one inline script under its Content-Security-Policy.
QByteArray renderProfilePage(const QJsonObject &profile, Notice notice, const QString &error,
                             const QByteArray &nonce);
QByteArray renderNotFoundPage();

} // namespace finder
