#pragma once

// Small pure pieces of the auth protocol, kept apart so they can be tested without a server.

#include "supabase/error.h"
#include "supabase/transport.h"

#include <QHash>
#include <QUrl>

namespace supabase::auth {

inline constexpr auto kApiVersion = "2024-01-01";
inline constexpr auto kCodeVerifierKey = "supabase.auth.token-code-verifier";
inline constexpr auto kRecoverySuffix = "passwordRecovery";

// Reads both error shapes of the auth service (with and without X-Supabase-Api-Version) and the
// OAuth-style one of old servers; a transport failure becomes an exception carrying its text.
AuthException errorFromResponse(const HttpResponse &response);

// 56 characters from the unreserved alphabet, drawn from the system's secure generator.
QString generateCodeVerifier();
// base64url(sha256(verifier)) without padding.
QString codeChallenge(const QString &verifier);

// The parameters of a received link: the fragment read as a query, the query winning on clashes.
QHash<QString, QString> linkParameters(const QUrl &link);
// True when the link carries any of access_token, code, error, error_code, error_description.
bool isAuthCallback(const QHash<QString, QString> &parameters);

// "sb-<first label of the host>-auth-token".
QString sessionStorageKey(const QUrl &projectUrl);

} // namespace supabase::auth
