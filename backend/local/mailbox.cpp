#include "backend/local/services.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>

namespace {

constexpr qsizetype keptMails = 1000;

QString html(const QString &text)
{
    return text.toHtmlEscaped();
}

bool isLoopbackName(QByteArrayView host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool isOrigin(const QByteArray &value, quint16 port)
{
    const QUrl url(QString::fromLatin1(value));
    const QString host = url.host();
    const bool loopback = host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
    return url.scheme() == u"http" && url.port() == port && loopback;
}

// Whether a request comes from a local tool (curl, a test, the app) or from someone browsing the
// mailbox, never from a web page: the mailbox has an origin of its own (no page of the API's
// origin, where users' files are served, shares it), the Host must name the loopback address (a
// page that rebinds its own name to 127.0.0.1 fails here), and a browser's markers (Origin,
// Referer, Sec-Fetch-Site) must all say the request comes from the mailbox itself or from the
// address bar.
bool fromLocalCaller(const HttpRequest &request, quint16 port)
{
    QByteArray host = request.header("host").trimmed().toLower();
    const qsizetype colon = host.lastIndexOf(':');
    if (colon > 0 && !host.endsWith(']'))
        host.truncate(colon);
    if (!isLoopbackName(host))
        return false;
    // Browsers always say where a request comes from (Sec-Fetch-Site); a tool that followed the
    // API's redirect here may call itself "null", which only a browser's request must not.
    const QByteArray site = request.header("sec-fetch-site").trimmed().toLower();
    const QByteArray origin = request.header("origin").trimmed().toLower();
    if (!origin.isEmpty() && !isOrigin(origin, port) && !(origin == "null" && site.isEmpty()))
        return false;
    const QByteArray referer = request.header("referer").trimmed().toLower();
    if (!referer.isEmpty() && !isOrigin(referer, port))
        return false;
    // Only a typed address, or a link or form of the mailbox page itself, may open it; no script
    // of any page may read it.
    const QByteArray mode = request.header("sec-fetch-mode").trimmed().toLower();
    return site.isEmpty() || site == "none" || (site == "same-origin" && mode == "navigate");
}

// The mailbox may never be framed, embedded or cached, and its page runs no script at all.
HttpResponse sealed(HttpResponse response, bool page)
{
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Content-Security-Policy", page ? "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                                                         "base-uri 'none'; frame-ancestors 'none'"
                                                       : "default-src 'none'; frame-ancestors 'none'; sandbox");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Cross-Origin-Resource-Policy", "same-origin");
    response.setHeader("Cross-Origin-Opener-Policy", "same-origin");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Cache-Control", "no-store");
    response.crossOrigin = false;
    return response;
}

} // namespace

struct Mailbox::Stored
{
    qint64 id;
    Mail mail;
    QDateTime created;
};

Mailbox::Mailbox(BackendContext &context) : m_ctx(context), m_mails(std::make_unique<QList<Stored>>()) {}
Mailbox::~Mailbox() = default;

QCoro::Task<> Mailbox::deliver(Mail mail)
{
    const QueryResult r = co_await m_ctx.db.exec(
        QStringLiteral("insert into kivo_local.mail (to_email, subject, kind) values ($1, $2, $3) returning id"),
        sqlParams(mail.to, mail.subject, mail.kind));
    m_mails->append(Stored{r.first().value(u"id").toInteger(), mail, QDateTime::currentDateTimeUtc()});
    if (m_mails->size() > keptMails)
        m_mails->remove(0, m_mails->size() - keptMails);
}

QCoro::Task<HttpResponse> Mailbox::handle(HttpRequest request)
{
    const bool page = request.path != "/mailbox/api/messages";
    co_return sealed(answer(request), page);
}

HttpResponse Mailbox::answer(const HttpRequest &request) const
{
    if (!fromLocalCaller(request, m_port)) {
        return HttpResponse::json(403, QJsonObject{{QStringLiteral("message"),
                                                    QStringLiteral("The mailbox answers local tools and its own page only")}});
    }
    const QString to = request.queryValue(u"to").trimmed().toLower();
    if (std::any_of(to.cbegin(), to.cend(), [](QChar c) { return c.unicode() < 0x20; }))
        return HttpResponse::json(400, QJsonObject{{QStringLiteral("message"), QStringLiteral("The address holds control characters")}});
    QJsonArray rows;
    for (auto it = m_mails->crbegin(); it != m_mails->crend() && rows.size() < 200; ++it) {
        if (!to.isEmpty() && it->mail.to.toLower() != to)
            continue;
        QJsonArray links;
        if (!it->mail.link.isEmpty())
            links.append(it->mail.link);
        rows.append(QJsonObject{{QStringLiteral("id"), it->id},
                                {QStringLiteral("to"), it->mail.to},
                                {QStringLiteral("subject"), it->mail.subject},
                                {QStringLiteral("text"), it->mail.text},
                                {QStringLiteral("links"), links},
                                {QStringLiteral("code"), it->mail.code},
                                {QStringLiteral("type"), it->mail.kind},
                                {QStringLiteral("created_at"), it->created.toString(Qt::ISODateWithMs)}});
    }
    if (request.path == "/mailbox/api/messages")
        return HttpResponse::json(200, rows);
    if (request.path != "/" && request.path != "/mailbox" && request.path != "/mailbox/")
        return HttpResponse::json(404, QJsonObject{{QStringLiteral("message"), QStringLiteral("Not found")}});

    QString page = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>KiVo mailbox</title>"
                                  "<style>body{font-family:sans-serif;max-width:50em;margin:2em auto;color:#222}"
                                  ".mail{border:1px solid #ccc;border-radius:8px;padding:1em;margin:1em 0}"
                                  ".meta{color:#666;font-size:90%}.code{font-size:150%;letter-spacing:.2em;font-weight:bold}"
                                  "pre{white-space:pre-wrap}</style></head><body><h1>KiVo mailbox</h1>"
                                  "<form method=\"get\" action=\"/mailbox\"><input name=\"to\" placeholder=\"filter by address\" value=\"%1\"> <button>Show</button></form>")
                       .arg(html(to));
    if (rows.isEmpty())
        page += QStringLiteral("<p>No mail since the backend started.</p>");
    for (const QJsonValue &v : std::as_const(rows)) {
        const QJsonObject m = v.toObject();
        page += QStringLiteral("<div class=\"mail\"><div class=\"meta\">To %1 &middot; %2</div><h2>%3</h2>")
                    .arg(html(m.value(u"to").toString()), html(m.value(u"created_at").toString()), html(m.value(u"subject").toString()));
        for (const QJsonValue &link : m.value(u"links").toArray())
            page += QStringLiteral("<p><a href=\"%1\">Open the link</a></p>").arg(html(link.toString()));
        if (!m.value(u"code").toString().isEmpty())
            page += QStringLiteral("<p>Code: <span class=\"code\">%1</span></p>").arg(html(m.value(u"code").toString()));
        page += QStringLiteral("<pre>%1</pre></div>").arg(html(m.value(u"text").toString()));
    }
    page += QStringLiteral("</body></html>");
    return HttpResponse::raw(200, page.toUtf8(), "text/html; charset=utf-8");
}
