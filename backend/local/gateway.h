#pragma once

#include "backend/local/database.h"
#include "backend/local/http_server.h"
#include "backend/local/jwt.h"

#include <optional>

// The API gateway's checks in front of every service, and the one place that decides which
// roles a token may carry.
namespace gateway {

// An error answer when the request carries no valid project key (anon or service_role, signed
// with the project secret, in the `apikey` header or query parameter), nothing when it passes.
std::optional<HttpResponse> checkApiKey(const Jwt &jwt, const HttpRequest &request);
// The token of `Authorization: Bearer <token>`, empty when absent.
QByteArray bearerToken(const HttpRequest &request);

} // namespace gateway

// The caller behind a JWT (project key or user access token), as PostgREST sees it: role from the
// `role` claim (anon, authenticated or service_role only), claims, user id from `sub`.
// Gives nothing, and the reason, for a malformed, forged or expired token or another role.
std::optional<RequestContext> requestContextFromToken(const Jwt &jwt, const QByteArray &token, Jwt::Error *error = nullptr);
