#pragma once

#include "backend/local/http_server.h"
#include "backend/local/jwt.h"

#include <optional>

// The API gateway's checks in front of every service: a project key (anon or service_role,
// signed with the project secret) in the `apikey` header or query parameter.
namespace gateway {

// An error answer when the request carries no valid project key, nothing when it passes.
std::optional<HttpResponse> checkApiKey(const Jwt &jwt, const HttpRequest &request);
// The token of `Authorization: Bearer <token>`, empty when absent.
QByteArray bearerToken(const HttpRequest &request);

} // namespace gateway
