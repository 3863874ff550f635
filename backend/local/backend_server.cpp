/*
 * Maps the URL prefixes of the local backend to its services on one HTTP server and fills a fresh
 * database with demo data. A handler runs the gateway's key check where its route needs it, then
 * returns the service's answer. The handlers share one Private object by raw pointer, so the
 * server must not call them once BackendServer is destroyed. Seeding needs the kivo_local.settings
 * table to exist.
 */
#include "backend/local/backend_server.h"

#include "backend/local/gateway.h"
#include "backend/local/services.h"
#include "backend/local/storage_parsers.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcServer, "kivo.backend")


class BackendServer::Private
{
public:
    Private(BackendConfig &config, Database &db, Jwt &jwt, HttpServer &http)
        : ctx{config, db, jwt, http}, rest(ctx), mailbox(ctx), auth(ctx, mailbox), storage(ctx), functions(ctx)
    {
    }

    // Members are built in declaration order: the services take ctx, and auth also takes mailbox,
    // so both must stay above their users.
    BackendContext ctx;
    RestService rest;
    Mailbox mailbox;
    AuthService auth;
    StorageService storage;
    FunctionsService functions;
    bool ready = false;
};

BackendServer::BackendServer(BackendConfig &config, Database &db, Jwt &jwt, HttpServer &http)
    : d(std::make_unique<Private>(config, db, jwt, http))
{
    Private *p = d.get();
    // Services behind the gateway's key check; the e-mail link (/auth/v1/verify), the public
    // object reads and the mailbox are open as on a hosted project.
    auto keyed = [p](auto service) {
        // This coroutine's captures live in the handler object, not in the coroutine frame, so
        // that object has to outlive a request that is still waiting. A refusal is returned as it
        // stands and the service never sees the request.
        return [p, service](HttpRequest request) -> QCoro::Task<HttpResponse> {
            if (auto refused = gateway::checkApiKey(p->ctx.jwt, request))
                co_return *refused;
            co_return co_await service(std::move(request));
        };
    };
    http.route("/rest/v1/", keyed([p](HttpRequest r) { return p->rest.handle(std::move(r)); }));
    http.route("/auth/v1/", [p](HttpRequest request) -> QCoro::Task<HttpResponse> {
        static const QList<QByteArray> open{"/auth/v1/verify", "/auth/v1/callback", "/auth/v1/authorize", "/auth/v1/health", "/auth/v1/settings"};
        // The whole path is compared: /auth/v1/verify passes without a key, while
        // /auth/v1/verify/x still needs one.
        if (!open.contains(request.path)) {
            if (auto refused = gateway::checkApiKey(p->ctx.jwt, request))
                co_return *refused;
        }
        co_return co_await p->auth.handle(std::move(request));
    });
    http.route("/storage/v1/", [p](HttpRequest request) -> QCoro::Task<HttpResponse> {
        if (!request.path.startsWith("/storage/v1/object/public/")) {
            if (auto refused = gateway::checkApiKey(p->ctx.jwt, request)) {
                storage::protectAnswer(*refused);
                co_return *refused;
            }
        }
        HttpResponse response = co_await p->storage.handle(std::move(request));
        storage::protectAnswer(response);
        co_return response;
    });
    http.route("/functions/v1/", keyed([p](HttpRequest r) { return p->functions.handle(std::move(r)); }));
    // The mailbox holds codes that sign in as anyone, so it lives on an origin of its own: the
    // API's origin serves users' files. Its old address sends tools there; the mailbox's own
    // checks then refuse every web page, wherever it comes from.
    http.route("/mailbox", [p](HttpRequest request) -> QCoro::Task<HttpResponse> {
        // 307 makes the client repeat the same method and body at the new address. The raw path
        // and query keep their percent-encoding: /mailbox/a%20b with the query x=1 becomes
        // mailboxUrl followed by /mailbox/a%20b?x=1.
        HttpResponse r = HttpResponse::empty(307);
        r.setHeader("Location", (p->ctx.config.mailboxUrl + QString::fromUtf8(request.rawPath)).toUtf8()
                                    + (request.rawQuery.isEmpty() ? QByteArray() : '?' + request.rawQuery));
        r.crossOrigin = false;
        co_return r;
    }, false);
    http.route("/health", [p](HttpRequest) -> QCoro::Task<HttpResponse> {
        if (!p->ready)
            co_return HttpResponse::json(503, QJsonObject{{QStringLiteral("status"), QStringLiteral("starting")}});
        co_return HttpResponse::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    });
}

BackendServer::~BackendServer() = default;

void BackendServer::serveMailbox(HttpServer &mailboxHttp)
{
    Private *p = d.get();
    // The port is read once, so mailboxHttp needs its final port before this call.
    p->mailbox.setPort(mailboxHttp.port());
    mailboxHttp.route("/", [p](HttpRequest r) { return p->mailbox.handle(std::move(r)); }, false);
}

void BackendServer::setReady()
{
    d->ready = true;
}

BackendContext &BackendServer::context()
{
    return d->ctx;
}

QCoro::Task<> BackendServer::seedDemo()
{
    BackendContext &ctx = d->ctx;
    const QueryResult seeded = co_await ctx.db.exec(QStringLiteral("select value from kivo_local.settings where key = 'demo_seeded'"));
    if (!seeded.isEmpty())
        co_return;
    // Done before the script is looked for, so the demo account exists even without demo data.
    // Returning at a missing script leaves demo_seeded unset, and a later start tries again.
    const QString userId = co_await d->auth.ensureConfirmedUser(ctx.config.demoEmail, ctx.config.demoPassword);

    const QDir demoDir(ctx.config.demoDir);
    QFile script(demoDir.filePath(QStringLiteral("demo.sql")));
    if (!script.open(QIODevice::ReadOnly)) {
        qCInfo(lcServer).noquote() << "no demo data at" << demoDir.path() << "- the demo account has no pets yet";
        co_return;
    }
    // The script reads the demo user's id from a session setting or a placeholder; the id is
    // ours (a uuid), never outside input.
    QString sql = QString::fromUtf8(script.readAll());
    sql.replace(QStringLiteral(":demo_user_id"), u'\'' + userId + u'\'');
    // The newline and semicolon after the script close a last line that is a -- comment or lacks
    // its semicolon, so commit is still read as a statement. The script commits before the photos
    // are stored; if storing one throws, the next start runs the script again.
    co_await ctx.db.execScript(QStringLiteral("begin;\n") + sql + QStringLiteral("\n;\ncommit;"));

    // Photos: every image under demo/ (or demo/photos/) is stored as <user id>/<file name>.
    const QMimeDatabase mimes;
    QStringList photoDirs;
    photoDirs << demoDir.path() << demoDir.filePath(QStringLiteral("photos"));
    QStringList patterns;
    patterns << QStringLiteral("*.jpg") << QStringLiteral("*.jpeg") << QStringLiteral("*.png");
    for (const QString &dirPath : photoDirs) {
        const QDir dir(dirPath);
        const QFileInfoList files = dir.entryInfoList(patterns, QDir::Files);
        for (const QFileInfo &info : files) {
            QFile f(info.filePath());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // The folder is dropped from the name, so a.jpg maps to the same object path from
            // either folder.
            const QString path = userId + u'/' + info.fileName();
            co_await d->storage.putObject(QStringLiteral("pet-images"), path, f.readAll(), mimes.mimeTypeForFile(info).name(), userId);
        }
    }
    // The marker comes last, so a run that threw earlier is repeated at the next start. A photo
    // that could not be opened does not hold it back.
    co_await ctx.db.exec(QStringLiteral("insert into kivo_local.settings (key, value) values ('demo_seeded', $1) on conflict (key) do nothing"),
                         sqlParams(userId));
    qCInfo(lcServer) << "demo data created";
}

QCoro::Task<QString> BackendServer::demoPublicId()
{
    try {
        // The order makes the choice repeatable while the data stays the same. Both e-mails are
        // lowered, matching the unique index on auth.users.
        const QueryResult r = co_await d->ctx.db.exec(
            QStringLiteral("select p.public_id from public.public_pets p join auth.users u on u.id = p.owner_uid "
                           "where lower(u.email) = lower($1) order by p.public_id limit 1"),
            sqlParams(d->ctx.config.demoEmail));
        co_return r.first().value(u"public_id").toString();
    } catch (const DbError &) {
        // No such table (the migrations differ): the banner shows the pattern instead.
    }
    co_return QString();
}
