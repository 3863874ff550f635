#include "backend/local/services.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace {
QString html(const QString &text)
{
    return text.toHtmlEscaped();
}
} // namespace

Mailbox::Mailbox(BackendContext &context) : m_ctx(context) {}

QCoro::Task<> Mailbox::deliver(Mail mail)
{
    QJsonArray links;
    if (!mail.link.isEmpty())
        links.append(mail.link);
    const QString bodyHtml = QStringLiteral("<p>%1</p><p><a href=\"%2\">%3</a></p><p>Code: <b>%4</b></p>")
                                 .arg(html(mail.subject), html(mail.link), html(mail.link), html(mail.code));
    co_await m_ctx.db.exec(QStringLiteral("insert into kivo_local.mail (to_email, subject, body_text, body_html, links, code, kind) "
                                          "values ($1, $2, $3, $4, $5::jsonb, $6, $7)"),
                           sqlParams(mail.to, mail.subject, mail.text, bodyHtml, links, mail.code, mail.kind));
}

QCoro::Task<HttpResponse> Mailbox::handle(HttpRequest request)
{
    const QString to = request.queryValue(u"to").trimmed().toLower();
    const QueryResult r = co_await m_ctx.db.exec(
        QStringLiteral("select id, to_email as to, subject, body_text as text, links, code, kind as type, created_at "
                       "from kivo_local.mail where $1 = '' or lower(to_email) = $1 order by id desc limit 200"),
        sqlParams(to));
    if (request.path == "/mailbox/api/messages")
        co_return HttpResponse::json(200, r.rows);
    if (request.path != "/mailbox" && request.path != "/mailbox/")
        co_return HttpResponse::json(404, QJsonObject{{QStringLiteral("message"), QStringLiteral("Not found")}});

    QString page = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>KiVo mailbox</title>"
                                  "<style>body{font-family:sans-serif;max-width:50em;margin:2em auto;color:#222}"
                                  ".mail{border:1px solid #ccc;border-radius:8px;padding:1em;margin:1em 0}"
                                  ".meta{color:#666;font-size:90%}.code{font-size:150%;letter-spacing:.2em;font-weight:bold}"
                                  "pre{white-space:pre-wrap}</style></head><body><h1>KiVo mailbox</h1>"
                                  "<form method=\"get\"><input name=\"to\" placeholder=\"filter by address\" value=\"%1\"> <button>Show</button></form>")
                       .arg(html(to));
    if (r.isEmpty())
        page += QStringLiteral("<p>No mail yet.</p>");
    for (const QJsonValue &v : r.rows) {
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
    co_return HttpResponse::raw(200, page.toUtf8(), "text/html; charset=utf-8");
}
