#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct BackendContext;

// The finder page that a pet's QR code leads to is the static site in web/finder (the same
// folder a hosted deployment puts on any static host). The local backend serves it the way such
// a host is set up: /p/<public id> answers with the folder's index.html, the folder's other files
// answer at the root, and /config.js tells the page this backend's address and anon key.
// Registered on the backend's HTTP server by finder::install().
namespace finder {

// The content type the site answers a file with, by its extension; empty for files the site
// never serves (anything but pages, styles, scripts, pictures and fonts, e.g. _redirects).
QByteArray contentTypeFor(QStringView fileName);

// Whether `path` (decoded) is a profile address: "/p/" and one segment, optionally a slash.
bool isProfilePath(QByteArrayView path);

// The page's configuration script with the given address and key, both written as JSON strings.
QByteArray configScript(const QString &backendUrl, const QString &anonKey);

} // namespace finder
