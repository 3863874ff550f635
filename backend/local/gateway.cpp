#include "backend/local/gateway.h"

#include <QJsonObject>

namespace {

bool isApiRole(const QString &role)
{
    return role == u"anon" || role == u"authenticated" || role == u"service_role";
}

} // namespace

namespace gateway {

std::optional<HttpResponse> checkApiKey(const Jwt &jwt, const HttpRequest &request)
{
    QByteArray key = request.header("apikey");
    if (key.isEmpty())
        key = request.queryValue(u"apikey").toUtf8();
    if (key.isEmpty()) {
        return HttpResponse::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("No API key found in request")},
                                                   {QStringLiteral("hint"), QStringLiteral("No `apikey` request header or url param was found.")}});
    }
    // A project key names a role that is not a user's.
    const std::optional<RequestContext> caller = requestContextFromToken(jwt, key);
    if (!caller || caller->role == u"authenticated" || !caller->claims.contains(u"role")) {
        return HttpResponse::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid API key")},
                                                   {QStringLiteral("hint"), QStringLiteral("Double check your Supabase `anon` or `service_role` API key.")}});
    }
    return std::nullopt;
}

QByteArray bearerToken(const HttpRequest &request)
{
    const QByteArray value = request.header("authorization").trimmed();
    if (value.size() > 7 && value.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        return value.mid(7).trimmed();
    return {};
}

} // namespace gateway

std::optional<RequestContext> requestContextFromToken(const Jwt &jwt, const QByteArray &token, Jwt::Error *error)
{
    const std::optional<QJsonObject> claims = jwt.verify(token, error);
    if (!claims)
        return std::nullopt;
    RequestContext ctx;
    ctx.role = claims->value(u"role").toString(QStringLiteral("anon"));
    // Only the roles the gateway's database user may switch to; anything else (e.g. a
    // superuser name in a token) is refused rather than run with that role's rights.
    if (!isApiRole(ctx.role)) {
        if (error)
            *error = Jwt::Error::ForbiddenRole;
        return std::nullopt;
    }
    ctx.claims = *claims;
    ctx.userId = claims->value(u"sub").toString();
    return ctx;
}
