#include "main.h"
#include "routes.h"

#include "app_context.h"

#include "engine/engine.h"
#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "services/inbox_notifier.h"
#include "services/notifications_service.h"
#include "services/reminder_notifier.h"
#include "services/platform_facilities.h"
#include "kivo/build_settings.h"
#include "supabase/client.h"
#include "supabase/session_store.h"
#include "toolkit/dialogs.h"
#include "toolkit/navigator.h"
#include "toolkit/spawn.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcMain, "kivo.main")

namespace kivo {

namespace {

// Lets the backend client turn a received link's code or error into auth state.
QCoro::Task<> inspectLink(QUrl uri)
{
    co_await supabase().auth().handleIncomingLink(uri);
}

// The links of the account e-mails: each leads to a signed-out screen (and may carry a code that
// signs another account in).
bool isAuthLink(const QUrl &uri)
{
    static const QStringList hosts = {u"set-password"_s, u"reset-password"_s, u"confirm-email"_s, u"login"_s};
    return uri.scheme() == QLatin1String("kivo") && hosts.contains(uri.host());
}

bool signedIn()
{
    return hasSupabase() && supabase().auth().currentUser().has_value();
}

// An account e-mail's link opened while the owner is signed in: following it signs them out, so
// ask first. Only a yes signs out, lets the client read the link and routes it.
QCoro::Task<> askBeforeSigningOut(QUrl uri)
{
    toolkit::Navigator *navigator = navigatorKey().navigator();
    if (!navigator)
        co_return;
    const AppStrings strings = AppStrings::of(navigator);
    const QString email = supabase().auth().currentUser() ? supabase().auth().currentUser()->email : QString();
    toolkit::Confirmation question;
    question.title = strings.choose(u"از حساب خارج شوید؟"_s, u"Sign out?"_s, u"Oturum kapatılsın mı?"_s);
    question.text = strings
                        .choose(u"شما با %1 وارد شده‌اید و پیوندی از ایمیل‌های حساب KiVo را باز کردید. "
                                u"برای دنبال کردن آن، ابتدا از حساب خارج می‌شوید."_s,
                                u"You are signed in as %1 and opened a link from a KiVo account e-mail. "
                                u"To follow it, KiVo signs you out first."_s,
                                u"%1 olarak oturumunuz açıkken bir KiVo hesap e-postasındaki bağlantıyı açtınız. "
                                u"Bağlantıyı izlemek için önce oturumunuz kapatılır."_s)
                        .arg(email);
    question.cancelText = strings.cancel();
    question.confirmText = strings.logout();
    QPointer<toolkit::Navigator> guarded(navigator);
    const bool signOut = co_await toolkit::confirm(navigator, question);
    // Edits not saved yet are asked about before the sign-out takes their screen away.
    bool mayLeave = signOut && guarded;
    if (mayLeave)
        mayLeave = co_await guarded->mayLeaveAll();
    if (!signOut || !mayLeave) {
        qCInfo(lcMain) << "Account link left unopened: the owner stays signed in";
        co_return;
    }
    try {
        co_await supabase().auth().signOut();
    } catch (const std::exception &e) {
        qCWarning(lcMain) << "Sign-out for an account link failed ->" << e.what();
        co_return;
    }
    // Nothing signed-in stays behind the link's screen.
    if (toolkit::Navigator *current = navigatorKey().navigator())
        current->pushNamedAndRemoveUntil(routes::login, toolkit::removeAll());
    toolkit::spawn(inspectLink(uri));
    handleUri(uri);
}

// A link that is no valid address (cut short in an e-mail, mistyped): told in a message box once
// the window is there, as well as on standard error.
void tellMalformedLink(int attemptsLeft = 50)
{
    toolkit::Navigator *navigator = navigatorKey().navigator();
    if (!navigator || !navigator->isVisible()) {
        if (attemptsLeft > 0)
            QTimer::singleShot(200, qApp, [attemptsLeft] { tellMalformedLink(attemptsLeft - 1); });
        return;
    }
    const AppStrings strings = AppStrings::of(navigator);
    auto *box = new QMessageBox(QMessageBox::Warning,
                                strings.choose(u"پیوند باز نشد"_s, u"Link not opened"_s, u"Bağlantı açılamadı"_s),
                                strings.choose(u"این پیوند KiVo کامل یا درست نیست. کل پیوند را از ایمیل کپی کنید و دوباره امتحان کنید."_s,
                                               u"This KiVo link is incomplete or damaged. Copy the whole link from the e-mail and try again."_s,
                                               u"Bu KiVo bağlantısı eksik ya da bozuk. Bağlantının tamamını e-postadan kopyalayıp yeniden deneyin."_s),
                                QMessageBox::Ok, navigator->window());
    box->setObjectName(u"linkProblemBox"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

void receiveLink(const QUrl &uri)
{
    if (isAuthLink(uri) && signedIn()) {
        toolkit::spawn(askBeforeSigningOut(uri));
        return;
    }
    // The backend client inspects every received link too (codes, errors), beside the router.
    if (hasSupabase())
        toolkit::spawn(inspectLink(uri));
    handleUri(uri);
}

QCoro::Task<> initSupabase()
{
    if (hasSupabase()) {
        qCInfo(lcMain) << "Backend client already initialised; skipped";
        co_return;
    }
    supabase::ClientOptions options;
    options.flow = supabase::AuthFlow::Pkce;
    // The session and the PKCE verifier live in the OS credential store, never in a plain file.
    options.sessionStore = new supabase::KeychainSessionStore;
    installSupabase(new supabase::Client(QUrl(QString::fromLatin1(settings::backendUrl)),
                                         QString::fromLatin1(settings::backendAnonKey), options));
    co_await supabase().initialize();
}

QString redactedForLog(const QString &queryOrFragment)
{
    static const QStringList secretKeys = {u"code"_s, u"access_token"_s, u"refresh_token"_s,
                                           u"provider_token"_s, u"provider_refresh_token"_s,
                                           u"token"_s, u"token_hash"_s};
    QUrlQuery query(queryOrFragment);
    const auto items = query.queryItems(QUrl::FullyEncoded);
    QUrlQuery redacted;
    for (const auto &[key, value] : items) {
        // Compared as the key reads, whatever its case or escapes ("CODE", "%63ode").
        const QString name = QUrl::fromPercentEncoding(key.toUtf8()).toLower();
        redacted.addQueryItem(key, secretKeys.contains(name) ? u"redacted"_s : value);
    }
    return redacted.query(QUrl::FullyEncoded);
}

namespace {
// Links from e-mails carry one-time codes and may carry tokens: those never reach the log.
QString linkForLog(const QUrl &uri)
{
    const QString query = redactedForLog(uri.query(QUrl::FullyEncoded));
    const QString fragment = redactedForLog(uri.fragment(QUrl::FullyEncoded));
    QUrl shown = uri;
    shown.setQuery(query.isEmpty() ? QString() : query, QUrl::StrictMode);
    shown.setFragment(fragment.isEmpty() ? QString() : fragment, QUrl::StrictMode);
    return shown.toString();
}
} // namespace

void handleUri(const QUrl &uri)
{
    const QString query = redactedForLog(uri.query(QUrl::FullyEncoded));
    const QString fragment = redactedForLog(uri.fragment(QUrl::FullyEncoded));
    qCInfo(lcMain) << "Deep link ->" << linkForLog(uri);
    qCInfo(lcMain) << "Scheme ->" << uri.scheme() << "host ->" << uri.host() << "path ->" << uri.path()
                   << "fragment ->" << fragment << "query ->" << query;
    if (uri.scheme() != QLatin1String("kivo")) {
        qCInfo(lcMain) << "Ignoring link of another scheme ->" << uri.scheme();
        return;
    }
    toolkit::Navigator *navigator = navigatorKey().navigator();
    const QString host = uri.host();
    if (host == QLatin1String("set-password") || host == QLatin1String("reset-password")) {
        if (navigator)
            navigator->pushReplacement(KiVo::makeResetPasswordScreen());
    } else if (host == QLatin1String("confirm-email") || host == QLatin1String("login")) {
        if (navigator)
            navigator->pushReplacementNamed(routes::login);
    } else {
        qCInfo(lcMain) << "Ignoring link with unknown host ->" << host;
    }
}

namespace {

void showPet(const QString &petId, routes::PetTab tab)
{
    toolkit::Navigator *navigator = navigatorKey().navigator();
    if (!navigator) {
        qCWarning(lcMain) << "No window to show the pet in";
        return;
    }
    QWidget *window = navigator->window();
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    // The push completes only when the owner leaves the page again: nothing waits for it.
    (void)routes::openPetDetails(*navigator, petId, tab);
}

} // namespace

void showPetOnClick(ReminderNotifier &notifier)
{
    QObject::connect(&notifier, &ReminderNotifier::remindersRequested, &notifier,
                     [](const QString &petId) { showPet(petId, routes::PetTab::Reminders); });
}

void showPetOnClick(InboxNotifier &notifier)
{
    QObject::connect(&notifier, &InboxNotifier::inboxRequested, &notifier,
                     [](const QString &petId) { showPet(petId, routes::PetTab::Inbox); });
}

QCoro::Task<> initDeepLinks(engine::Messenger &messenger)
{
    platform::AppLinks links(messenger);
    engine::EventStream *stream = links.uriLinkStream();
    QObject::connect(stream, &engine::EventStream::event, stream,
                     [](const QVariant &value) { receiveLink(QUrl(value.toString())); });
    QObject::connect(stream, &engine::EventStream::error, stream,
                     [](const QString &code, const QString &message) {
                         qCWarning(lcMain) << "Deep link stream error ->" << code << message;
                         if (code == QLatin1String(malformedLinkError))
                             tellMalformedLink();
                     });

    const std::optional<QUrl> initial = co_await links.getInitialLink();
    qCInfo(lcMain) << "Initial link ->" << (initial ? linkForLog(*initial) : u"none"_s);
    qCInfo(lcMain) << "Session exists ->" << hasSession();
    if (initial)
        handleUri(*initial);
}

QCoro::Task<> main()
{
    engine::Binding &binding = engine::Binding::ensureInitialized();
    co_await localeController().load();
    co_await initSupabase();
    co_await NotificationService::init();
    showPetOnClick(NotificationService::reminderNotifier());
    showPetOnClick(NotificationService::inboxNotifier());
    co_await initDeepLinks(*binding.messenger());
    binding.runApp(new KiVo);
}

} // namespace kivo
