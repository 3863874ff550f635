/*
 * Sorts a backend failure by its concrete exception type and status, so that a call without an
 * HTTP answer gets the connection text and everything else the caller's own.
 */
#include "l10n/failure_text.h"

#include "l10n/app_strings.h"
#include "supabase/error.h"

bool isConnectionFailure(const std::exception &failure)
{
    // Every client failure carries status 0 when no HTTP answer came back.
    if (const auto *auth = dynamic_cast<const supabase::AuthException *>(&failure))
        return auth->status() == 0;
    if (const auto *data = dynamic_cast<const supabase::PostgrestException *>(&failure))
        return data->status() == 0;
    if (const auto *function = dynamic_cast<const supabase::FunctionException *>(&failure))
        return function->status() == 0;
    if (const auto *storage = dynamic_cast<const supabase::StorageException *>(&failure))
        return storage->httpStatus() == 0;
    // An exception of another type counts as no connection failure, so failureText() gives
    // `otherwise` for it.
    return false;
}

QString failureText(const AppStrings &strings, const std::exception &failure, const QString &otherwise)
{
    return isConnectionFailure(failure) ? strings.noConnection() : otherwise;
}
