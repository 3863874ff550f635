#include "kivo_app.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "app_context.h"
#include "scr/add_pet_screen.h"
#include "scr/home_screen.h"
#include "scr/login_screen.h"
#include "scr/pet_details_screen.h"
#include "scr/pwa_set_password_screen.h"
#include "scr/qr_tag_scanner_screen.h"
#include "scr/pwa_sign_up_screen.h"
#include "scr/pwa_verify_email_screen.h"
#include "scr/reset_password_screen.h"
#include "scr/set_password_screen.h"
#include "scr/sign_up_screen.h"
#include "scr/splash_screen.h"
#include "scr/tag_order_screen.h"
#include "tag_profiles/varo_430.h"
#include "tag_profiles/varo_gold_430.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The few texts of Qt's own dialogs that its Persian and Turkish translations lack (the kind of
// an entry in the file dialog: "Folder", ...). Asked before Qt's translation; answers nothing for
// any other text, so Qt's own answer counts there.
class ToolkitTextsSupplement : public QTranslator
{
public:
    explicit ToolkitTextsSupplement(QObject *parent) : QTranslator(parent) {}
    void setLanguage(const QString &code) { m_language = code; }
    bool isEmpty() const override { return m_language != u"fa" && m_language != u"tr"; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (isEmpty() || qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        const bool fa = m_language == u"fa";
        const QLatin1StringView text(sourceText);
        if (text == "Folder"_L1)
            return fa ? u"پوشه"_s : u"Klasör"_s;
        if (text == "Drive"_L1)
            return fa ? u"درایو"_s : u"Sürücü"_s;
        if (text == "Shortcut"_L1)
            return fa ? u"میان‌بر"_s : u"Kısayol"_s;
        if (text == "Unknown"_L1)
            return fa ? u"نامشخص"_s : u"Bilinmiyor"_s;
        return {};
    }

private:
    QString m_language;
};

} // namespace

QHash<QString, KiVo::Factory> KiVo::routes(const AppContext &context)
{
    using Settings = toolkit::RouteSettings;
    return {
        {::routes::splash, [context](const Settings &) { return new SplashScreen(context); }},
        {::routes::home, [](const Settings &) { return new HomeScreen; }},
        {::routes::addPet, [context](const Settings &) { return new AddPetScreen(context); }},
        {::routes::petDetails, [](const Settings &settings) { return new PetDetailsScreen(settings.arguments); }},
        {::routes::login, [context](const Settings &) { return new LoginScreen(context); }},
        {::routes::signUp, [context](const Settings &) { return new SignUpScreen(context); }},
        {::routes::resetPassword, [context](const Settings &) { return makeResetPasswordScreen(context); }},
        {::routes::setPassword, [context](const Settings &) { return new SetPasswordScreen(context); }},
        {::routes::qrTagScanner, [context](const Settings &settings) {
             return new QrTagScannerScreen(context, settings.arguments.toMap().value(u"pet_id"_s).toString());
         }},
        {::routes::tagOrder, [](const Settings &) { return new TagOrderScreen; }},
        {::routes::varo430, [](const Settings &) { return new Varo430; }},
        {::routes::varoGold430, [](const Settings &) { return new VaroGold430; }},
        {::routes::pwaSignUp, [context](const Settings &) { return new PwaSignUpScreen(context); }},
        {::routes::pwaVerifyEmail, [context](const Settings &) { return new PwaVerifyEmailScreen(context); }},
        {::routes::pwaSetPassword, [context](const Settings &) { return new PwaSetPasswordScreen(context); }},
    };
}

QWidget *KiVo::makeResetPasswordScreen(const AppContext &context)
{
    return new ResetPasswordScreen(context);
}

QWidget *KiVo::makeResetPasswordScreen()
{
    return makeResetPasswordScreen(AppContext(kivo::supabase()));
}

KiVo::Factory KiVo::routeFallback(const AppContext &context)
{
    return [context](const toolkit::RouteSettings &settings) -> QWidget * {
        if (settings.name.contains(QLatin1String("code=")))
            return makeResetPasswordScreen(context);
        return nullptr;
    };
}

void KiVo::initAssets()
{
    // The pictures are compiled into the static app library, whose unreferenced parts the linker
    // drops: register them by hand before any screen loads one.
    Q_INIT_RESOURCE(assets);
}

KiVo::KiVo(QWidget *parent) : KiVo(AppContext(kivo::supabase()), parent) {}

KiVo::KiVo(AppContext context, QWidget *parent) : QWidget(parent)
{
    initAssets();
    setObjectName(QStringLiteral("kivoRoot"));
    setWindowTitle(title);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        toolkit::Theme::apply(*app);

    m_toolkitTexts = new QTranslator(this);
    m_navigator = new toolkit::Navigator(this);
    m_navigator->setObjectName(QStringLiteral("rootNavigator"));
    m_navigator->setRoutes(routes(context));
    m_navigator->setFallback(routeFallback(context));
    m_navigator->setKey(&kivo::navigatorKey());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);

    applyLanguage();
    connect(&localeController(), &LocaleController::changed, this, &KiVo::applyLanguage);
    m_navigator->pushNamed(initialRoute);
}

void KiVo::applyLanguage()
{
    const QString code = localeController().locale();
    const AppStringsDelegate delegate;
    if (!delegate.isSupported(code))
        return;
    // Our catalogue first: every AppStrings::of() below the root answers in this language.
    setProperty(AppStrings::scopeProperty, delegate.load(code).langCode());
    // Then the toolkit's own texts (buttons of standard dialogs and the like), where Qt has them.
    QCoreApplication::removeTranslator(m_toolkitTexts);
    if (m_toolkitTexts->load(QLocale(code), u"qtbase"_s, u"_"_s,
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(m_toolkitTexts);
    static auto *supplement = new ToolkitTextsSupplement(qApp);
    QCoreApplication::removeTranslator(supplement);
    supplement->setLanguage(delegate.load(code).langCode());
    QCoreApplication::installTranslator(supplement);
    // Qt infers the direction only from installed translators, not from our catalogue.
    QLocale::setDefault(QLocale(code));
    qApp->setLayoutDirection(LocaleController::directionFor(code));
    setLocale(QLocale(code));
    // Rebuild texts everywhere below the root: each screen retranslates on LanguageChange.
    // A widget may replace its children while it retranslates: skip those gone meanwhile.
    const auto widgets = findChildren<QWidget *>();
    const QList<QPointer<QWidget>> alive(widgets.cbegin(), widgets.cend());
    for (const QPointer<QWidget> &widget : alive) {
        if (!widget)
            continue;
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(widget, &event);
    }
}
