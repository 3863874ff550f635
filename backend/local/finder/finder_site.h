#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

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

// A strong ETag for a file's content, quoted.
QByteArray etagOf(QByteArrayView body);
// The short content hash that versions a file's address ("finder.css?v=<hash>").
QByteArray versionOf(QByteArrayView body);
// `page` (index.html) with each reference to a file of the folder at the root ("/finder.css")
// made to carry that file's version, read through `read`; config.js, written per backend, and
// files `read` cannot give stay as they are.
QByteArray versionedPage(const QByteArray &page, const std::function<std::optional<QByteArray>(const QString &)> &read);

} // namespace finder
