/*
 * Runs one built-in function that reports whether the database knows an email address. A call
 * passes checks on token, function name, method, JSON body and address shape in that order, and
 * the first to fail decides the error answer. The query runs only after them.
 */
#include "backend/local/services.h"

#include "backend/local/gateway.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {
// Used once the function name is known, so its error answers carry the same CORS headers as its
// result.
HttpResponse answer(int status, const QJsonObject &body)
{
    HttpResponse r = HttpResponse::json(status, body);
    r.setHeader("Access-Control-Allow-Headers", "authorization, x-client-info, apikey, content-type");
    r.setHeader("Access-Control-Allow-Methods", "POST, OPTIONS");
    return r;
}
} // namespace

FunctionsService::FunctionsService(BackendContext &context) : m_ctx(context) {}

QCoro::Task<HttpResponse> FunctionsService::handle(HttpRequest request)
{
    const QByteArray name = request.path.mid(int(qstrlen("/functions/v1/")));
    // Hosted functions verify the caller's JWT before they run.
    const QByteArray token = gateway::bearerToken(request);
    // Any role the gateway accepts will do, anon included: only the token's validity counts here.
    if (token.isEmpty() || !requestContextFromToken(m_ctx.jwt, token))
        co_return HttpResponse::json(401, QJsonObject{{QStringLiteral("code"), 401}, {QStringLiteral("message"), QStringLiteral("Invalid JWT")}});
    if (name != "check-email-exists")
        co_return HttpResponse::json(404, QJsonObject{{QStringLiteral("code"), QStringLiteral("NOT_FOUND")},
                                                      {QStringLiteral("message"), QStringLiteral("Requested function was not found")}});
    if (request.method != "POST")
        co_return answer(405, QJsonObject{{QStringLiteral("error"), QStringLiteral("Method not allowed")}});

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        co_return answer(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("The request body must be JSON")}});
    // A JSON array, a missing key and a non-string value all end as an empty address, hence the
    // 400 below.
    const QJsonValue raw = doc.isObject() ? doc.object().value(u"email") : QJsonValue();
    const QString email = raw.isString() ? raw.toString().trimmed().toLower() : QString();
    // One @ with something on both sides and no white space: a@b passes, a@b@c and @b do not.
    static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+$"));
    if (email.isEmpty() || email.size() > 320 || !shape.match(email).hasMatch())
        co_return answer(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("A valid email is required")}});
    try {
        // Runs as the service role, whatever the caller's own role; the address is a bound
        // parameter, not SQL text.
        const QueryResult r = co_await m_ctx.db.execAs(RequestContext::serviceRole(), QStringLiteral("select public.email_exists($1) as found"),
                                                       sqlParams(email));
        co_return answer(200, QJsonObject{{QStringLiteral("status"), r.first().value(u"found").toBool() ? QStringLiteral("already_exists")
                                                                                                        : QStringLiteral("available")}});
    } catch (const DbError &) {
        // The address stays out of the log.
    }
    co_return answer(500, QJsonObject{{QStringLiteral("error"), QStringLiteral("Could not check the email address")}});
}
