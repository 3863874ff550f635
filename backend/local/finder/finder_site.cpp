#include "backend/local/finder/finder_site.h"

#include "backend/local/extension.h"
#include "backend/local/install_dirs.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFinder, "kivo.backend.finder")

namespace finder {
namespace {

struct Site
{
    QDir dir;
    QString backendUrl;
    QString anonKey;
};

HttpResponse notFound()
{
    return HttpResponse::raw(404, "Not found\n", "text/plain; charset=utf-8");
}

HttpResponse withCommonHeaders(HttpResponse response)
{
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Cache-Control", "no-cache");
    response.setHeader("Referrer-Policy", "no-referrer");
    return response;
}

// The answer for `body`: 304 without it when the browser already holds this version (its ETag),
// else the body with its ETag. Unchanged files cost a browser one small round trip, no transfer.
HttpResponse revalidated(const HttpRequest &request, HttpResponse response)
{
    const QByteArray tag = etagOf(response.body);
    response.setHeader("ETag", tag);
    const QList<QByteArray> held = request.header("if-none-match").split(',');
    for (const QByteArray &candidate : held) {
        if (candidate.trimmed() == tag || candidate.trimmed() == "W/" + tag) {
            response.status = 304;
            response.body.clear();
            break;
        }
    }
    return response;
}

std::optional<HttpResponse> refuseMethod(const HttpRequest &request)
{
    if (request.method == "GET" || request.method == "HEAD")
        return std::nullopt;
    HttpResponse response = HttpResponse::raw(405, "Method not allowed\n", "text/plain; charset=utf-8");
    response.setHeader("Allow", "GET, HEAD");
    return response;
}

std::optional<QByteArray> readFile(const Site &site, const QString &name)
{
    QFile file(site.dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcFinder).noquote() << "cannot read" << file.fileName();
        return std::nullopt;
    }
    return file.readAll();
}

// One file of the folder, read on every request so that edits to the page show at once. The page
// asks for its own files by addresses that carry their content's hash (versionedPage()): such an
// address always means the same bytes, so the browser keeps them for a year.
HttpResponse fileResponse(const Site &site, const QString &name, const HttpRequest &request)
{
    std::optional<QByteArray> content = readFile(site, name);
    if (!content)
        return notFound();
    if (name == u"index.html")
        content = versionedPage(*content, [&site](const QString &file) { return readFile(site, file); });
    const bool versioned = !request.rawQuery.isEmpty()
        && request.rawQuery == "v=" + versionOf(*content);
    HttpResponse response = withCommonHeaders(HttpResponse::raw(200, *content, contentTypeFor(name)));
    if (versioned)
        response.setHeader("Cache-Control", "public, max-age=31536000, immutable");
    if (name.endsWith(u".html")) {
        // The page talks to this backend only, and runs only its own scripts.
        const QByteArray self = "'self' " + site.backendUrl.toUtf8();
        response.setHeader("Content-Security-Policy",
                           "default-src 'none'; script-src 'self'; style-src 'self'; img-src " + self
                               + " data:; connect-src " + self
                               + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    }
    return revalidated(request, std::move(response));
}

QCoro::Task<HttpResponse> servePage(std::shared_ptr<const Site> site, HttpRequest request)
{
    if (auto refused = refuseMethod(request))
        co_return *refused;
    if (!isProfilePath(request.path))
        co_return notFound();
    co_return fileResponse(*site, QStringLiteral("index.html"), request);
}

QCoro::Task<HttpResponse> serveFile(std::shared_ptr<const Site> site, QString name, HttpRequest request)
{
    if (auto refused = refuseMethod(request))
        co_return *refused;
    // Routes match by prefix: only the file's exact address is the file.
    if (request.path != '/' + name.toUtf8())
        co_return notFound();
    co_return fileResponse(*site, name, request);
}

QCoro::Task<HttpResponse> serveConfig(std::shared_ptr<const Site> site, HttpRequest request)
{
    if (auto refused = refuseMethod(request))
        co_return *refused;
    if (request.path != "/config.js")
        co_return notFound();
    co_return revalidated(request, withCommonHeaders(HttpResponse::raw(200, configScript(site->backendUrl, site->anonKey),
                                                                       contentTypeFor(u"config.js"))));
}

} // namespace

QByteArray contentTypeFor(QStringView fileName)
{
    static const std::pair<QStringView, const char *> types[] = {
        {u".html", "text/html; charset=utf-8"},
        {u".css", "text/css; charset=utf-8"},
        {u".js", "text/javascript; charset=utf-8"},
        {u".svg", "image/svg+xml"},
        {u".png", "image/png"},
        {u".jpg", "image/jpeg"},
        {u".webp", "image/webp"},
        {u".ico", "image/x-icon"},
        {u".woff2", "font/woff2"},
    };
    for (const auto &[extension, type] : types) {
        if (fileName.size() > extension.size() && fileName.endsWith(extension, Qt::CaseInsensitive))
            return type;
    }
    return {};
}

QByteArray etagOf(QByteArrayView body)
{
    return '"' + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(32) + '"';
}

QByteArray versionOf(QByteArrayView body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(12);
}

QByteArray versionedPage(const QByteArray &page, const std::function<std::optional<QByteArray>(const QString &)> &read)
{
    // src="/finder.js", href="/finder.css", href="/favicon.svg": a file of the folder at the root.
    static const QRegularExpression reference(QStringLiteral("((?:src|href)=\")/([A-Za-z0-9_-]+\\.(?:css|js|svg))\""));
    QString text = QString::fromUtf8(page);
    QString out;
    qsizetype last = 0;
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        const QString file = match.captured(2);
        const std::optional<QByteArray> content = file == u"config.js" ? std::nullopt : read(file);
        out += match.captured(1) + u'/' + file;
        if (content)
            out += QStringLiteral("?v=") + QString::fromLatin1(versionOf(*content));
        out += u'"';
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out.toUtf8();
}

bool isProfilePath(QByteArrayView path)
{
    if (!path.startsWith("/p/"))
        return false;
    QByteArrayView id = path.sliced(3);
    if (id.endsWith('/'))
        id.chop(1);
    return !id.isEmpty() && !id.contains('/');
}

QByteArray configScript(const QString &backendUrl, const QString &anonKey)
{
    const QJsonObject values{{QStringLiteral("backendUrl"), backendUrl}, {QStringLiteral("anonKey"), anonKey}};
    // JSON is a JavaScript expression; "<" is escaped as well, for a script read inside a page.
    QByteArray json = QJsonDocument(values).toJson(QJsonDocument::Compact);
    json.replace('<', "\\u003c");
    return "// Written by the local backend: its own address and anon key.\n"
           "window.KIVO_FINDER_CONFIG = " + json + ";\n";
}

void install(BackendContext &context)
{
    auto site = std::make_shared<Site>();
    site->dir = QDir(backendFilesDir(QStringLiteral("finder"), QStringLiteral(KIVO_FINDER_SITE_DIR)));
    site->backendUrl = context.config.baseUrl;
    // The page's key: the anon role, signed with this backend's secret like a project's anon key.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    site->anonKey = QString::fromLatin1(context.jwt.sign({{QStringLiteral("iss"), QStringLiteral("supabase")},
                                                          {QStringLiteral("role"), QStringLiteral("anon")},
                                                          {QStringLiteral("iat"), now},
                                                          {QStringLiteral("exp"), now + 10LL * 365 * 24 * 3600}}));
    std::shared_ptr<const Site> shared = site;

    HttpServer &http = context.http;
    http.route("/p/", [shared](HttpRequest request) { return servePage(shared, std::move(request)); });
    http.route("/config.js", [shared](HttpRequest request) { return serveConfig(shared, std::move(request)); });
    // Every other file the site may serve, each at its own address; nothing below the folder.
    const QStringList files = site->dir.entryList(QDir::Files | QDir::Readable);
    for (const QString &name : files) {
        if (name == u"index.html" || name == u"config.js" || contentTypeFor(name).isEmpty())
            continue;
        http.route('/' + name.toUtf8(), [shared, name](HttpRequest request) { return serveFile(shared, name, std::move(request)); });
    }
    if (files.isEmpty())
        qCWarning(lcFinder).noquote() << "no finder page in" << site->dir.path();
}

} // namespace finder
