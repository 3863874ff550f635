/*
 * Ends the session, if there is one, and then leaves the given screen for the page below it or for
 * the login page, provided that screen is still on top.
 */
#include "scr/leave_signed_out.h"
#include "routes.h"

#include "app_context.h"
#include "supabase/client.h"
#include "toolkit/navigator.h"

#include <QLoggingCategory>
#include <QPointer>

namespace {
Q_LOGGING_CATEGORY(lcLeave, "kivo.accounts.leave")
} // namespace

QCoro::Task<> signOutAndGoBack(QWidget *screen, AppContext context)
{
    QPointer<QWidget> page(screen);
    QPointer<toolkit::Navigator> navigator(kivo::navigatorFor(screen));
    if (context.auth().currentSession()) {
        try {
            co_await context.auth().signOut();
        } catch (const std::exception &e) {
            // A failed sign-out is only logged; the user still gets back.
            qCWarning(lcLeave) << "Signing out on the way back failed:" << e.what();
        }
    }
    if (!page || !navigator || navigator->currentPage() != page)
        co_return;
    if (navigator->canPop())
        navigator->pop();
    else
        navigator->pushReplacementNamed(routes::login);
}
