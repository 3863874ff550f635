#include "scr/set_password_screen.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "l10n/failure_text.h"
#include "app_context.h"
#include "supabase/client.h"
#include "scr/leave_signed_out.h"
#include "toolkit/busy_button.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/scroll_page.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"
#include "widgets/password_field.h"
#include "widgets/top_bar.h"

#include <QEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// No session to change the password of: the link has expired or was never opened.
struct MissingSession
{
};

Q_LOGGING_CATEGORY(lcSetPassword, "kivo.accounts.set_password")

} // namespace

SetPasswordScreen::SetPasswordScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"setPasswordScreen"_s);

    m_topBar = new TopBar(this);

    auto *content = new QWidget;
    content->setObjectName(u"setPasswordContent"_s);

    auto *lock = new QLabel(content);
    lock->setObjectName(u"lockIcon"_s);
    lock->setAlignment(Qt::AlignCenter);
    lock->setPixmap(toolkit::iconPixmap(u"lock"_s, 64, QColor::fromRgba(toolkit::colors::primary),
                                        devicePixelRatioF()));
    // Fixed English texts of this screen.
    auto *heading = new QLabel(u"Create your password"_s, content);
    heading->setObjectName(u"headingLabel"_s);
    heading->setProperty("role", u"title"_s);
    heading->setAlignment(Qt::AlignCenter);
    auto *explanation = new QLabel(
        u"Your email has been confirmed. Create a password to finish setting up your account."_s, content);
    explanation->setObjectName(u"explanationLabel"_s);
    explanation->setProperty("role", u"subtitle"_s);
    explanation->setAlignment(Qt::AlignCenter);
    explanation->setWordWrap(true);

    m_passwordController = new PasswordField(content);
    m_passwordController->setObjectName(u"passwordField"_s);
    m_confirmController = new PasswordField(content);
    m_confirmController->setObjectName(u"confirmField"_s);

    m_setButton = new toolkit::BusyButton({}, content);
    m_setButton->setObjectName(u"setPasswordButton"_s);
    m_setButton->setProperty("role", u"primary"_s);
    m_setButton->setFixedHeight(48);
    connect(m_setButton, &QPushButton::clicked, this, [this] { toolkit::spawn(setPassword()); });

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(lock);
    column->addWidget(heading);
    column->addWidget(explanation);
    column->addSpacing(8);
    column->addWidget(m_passwordController);
    column->addWidget(m_confirmController);
    column->addSpacing(8);
    column->addWidget(m_setButton);
    column->addStretch(1);

    QScrollArea *scroll = toolkit::verticalScroll(content);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addWidget(scroll, 1);

    retranslate();
}

SetPasswordScreen::~SetPasswordScreen() = default;

void SetPasswordScreen::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_topBar->setTitle(strings.setPassword());
    m_passwordController->setPlaceholderText(strings.newPassword());
    m_confirmController->setPlaceholderText(strings.confirmNewPassword());
    m_setButton->setLabel(strings.setPassword());
}

void SetPasswordScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void SetPasswordScreen::goBack()
{
    toolkit::spawn(signOutAndGoBack(this));
}

void SetPasswordScreen::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    m_setButton->setBusy(loading);
    Q_EMIT loadingChanged(loading);
}

QCoro::Task<> SetPasswordScreen::setPassword()
{
    if (m_loading)
        co_return;
    // Taken exactly as typed: a space is part of the password here.
    const QString password = m_passwordController->text();
    const QString confirm = m_confirmController->text();
    const AppStrings strings = AppStrings::of(this);
    if (password.size() < 6) {
        toolkit::SnackBar::show(this, strings.passwordMinLength());
        co_return;
    }
    if (password != confirm) {
        toolkit::SnackBar::show(this, strings.passwordsDoNotMatch());
        co_return;
    }

    QPointer self(this);
    setLoading(true);
    std::optional<QString> failure;
    try {
        supabase::AuthClient &auth = kivo::supabase().auth();
        if (!auth.currentSession())
            throw MissingSession();
        supabase::UserAttributes attributes;
        attributes.password = password;
        co_await auth.updateUser(attributes);
        co_await auth.signOut();
        if (self) {
            if (auto *navigator = kivo::navigatorFor(self))
                navigator->pushNamedAndRemoveUntil(routes::login, toolkit::removeAll());
        }
    } catch (const MissingSession &) {
        qCWarning(lcSetPassword) << missingSessionMessage;
        failure = AppStrings::of(self).passwordLinkExpired();
    } catch (const std::exception &e) {
        // The service's own words stay in the log; the user reads the catalogue's.
        qCWarning(lcSetPassword) << "Password update failed:" << e.what();
        failure = failureText(AppStrings::of(self), e, AppStrings::of(self).passwordNotSaved());
    }
    if (!self)
        co_return;
    if (failure) {
        toolkit::SnackBar::show(this, *failure, toolkit::SnackBar::Style::Error);
    }
    setLoading(false);
}
