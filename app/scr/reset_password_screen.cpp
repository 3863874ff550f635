#include "scr/reset_password_screen.h"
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
#include <QHBoxLayout>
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

Q_LOGGING_CATEGORY(lcResetPassword, "kivo.accounts.reset_password")

QLabel *iconLabel(const QString &name, int pixels, QRgb color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(toolkit::iconPixmap(name, pixels, QColor::fromRgba(color), parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

ResetPasswordScreen::ResetPasswordScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"resetPasswordScreen"_s);

    m_topBar = new TopBar(this);

    auto *brandName = new QLabel(u"KiVo"_s);
    brandName->setObjectName(u"brandName"_s);
    brandName->setAlignment(Qt::AlignCenter);
    QFont brandFont = brandName->font();
    brandFont.setPixelSize(28);
    brandFont.setBold(true);
    brandName->setFont(brandFont);
    auto *brandLine = new QLabel(u"Your Pet's Digital Companion"_s);
    brandLine->setObjectName(u"brandLine"_s);
    brandLine->setProperty("role", u"subtitle"_s);
    brandLine->setAlignment(Qt::AlignCenter);

    m_passwordController = new PasswordField;
    m_passwordController->setObjectName(u"passwordField"_s);
    m_confirmController = new PasswordField;
    m_confirmController->setObjectName(u"confirmField"_s);

    m_confirmButton = new toolkit::BusyButton;
    m_confirmButton->setObjectName(u"confirmButton"_s);
    m_confirmButton->setProperty("role", u"primary"_s);
    m_confirmButton->setFixedHeight(48);
    connect(m_confirmButton, &QPushButton::clicked, this, [this] { toolkit::spawn(updatePassword()); });

    auto *content = new QWidget;
    content->setObjectName(u"resetPasswordContent"_s);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(16);
    column->addWidget(iconLabel(u"pets"_s, 64, toolkit::colors::primary, content));
    column->addWidget(brandName);
    column->addWidget(brandLine);
    column->addSpacing(16);
    column->addWidget(m_passwordController);
    column->addWidget(m_confirmController);
    column->addSpacing(8);
    column->addWidget(m_confirmButton);
    column->addSpacing(24);
    auto *decoration = new QHBoxLayout;
    decoration->setSpacing(12);
    decoration->addStretch(1);
    decoration->addWidget(iconLabel(u"pets"_s, 22, toolkit::colors::primaryContainer, content));
    decoration->addWidget(iconLabel(u"favorite"_s, 22, toolkit::colors::error, content));
    decoration->addWidget(iconLabel(u"pets"_s, 22, toolkit::colors::primary, content));
    decoration->addWidget(iconLabel(u"favorite"_s, 22, toolkit::colors::error, content));
    decoration->addWidget(iconLabel(u"pets"_s, 22, toolkit::colors::primaryContainer, content));
    decoration->addStretch(1);
    column->addLayout(decoration);
    column->addStretch(1);

    QScrollArea *scroll = toolkit::verticalScroll(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addWidget(scroll, 1);

    retranslate();
}

ResetPasswordScreen::~ResetPasswordScreen() = default;

void ResetPasswordScreen::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_topBar->setTitle(strings.setPassword());
    m_passwordController->setPlaceholderText(strings.newPassword());
    m_confirmController->setPlaceholderText(strings.newPassword());
    m_confirmButton->setLabel(strings.confirmNewPassword());
}

void ResetPasswordScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void ResetPasswordScreen::goBack()
{
    // A link may have replaced the only screen: then there is nothing to go back to, and the
    // login screen is the sensible place to land.
    toolkit::spawn(signOutAndGoBack(this));
}

void ResetPasswordScreen::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    m_confirmButton->setBusy(loading);
    Q_EMIT loadingChanged(loading);
}

QCoro::Task<> ResetPasswordScreen::updatePassword()
{
    if (m_loading)
        co_return;
    const QString password = m_passwordController->text().trimmed();
    const QString confirm = m_confirmController->text().trimmed();
    const AppStrings strings = AppStrings::of(this);
    if (password.size() < 6) {
        toolkit::SnackBar::show(this, strings.passwordMinLength(), toolkit::SnackBar::Style::Error);
        co_return;
    }
    if (password != confirm) {
        toolkit::SnackBar::show(this, strings.passwordsDoNotMatch(), toolkit::SnackBar::Style::Error);
        co_return;
    }

    QPointer self(this);
    setLoading(true);
    std::optional<QString> failure;
    try {
        supabase::AuthClient &auth = kivo::supabase().auth();
        const auto session = auth.currentSession();
        qCInfo(lcResetPassword) << "Session:" << session.has_value()
                                << "user:" << (session ? session->user.id : QString())
                                << "access token:" << (session && !session->accessToken.isEmpty());
        if (!session)
            throw MissingSession();
        supabase::UserAttributes attributes;
        attributes.password = password;
        co_await auth.updateUser(attributes);
        // The login screen must not stand over the session the link opened: sign in again with
        // the new password from there.
        co_await auth.signOut();
        if (self) {
            toolkit::SnackBar::show(self, AppStrings::of(self).passwordChangedSuccessfully());
            if (auto *navigator = kivo::navigatorFor(self))
                navigator->pushNamedAndRemoveUntil(routes::login, toolkit::removeAll());
        }
    } catch (const MissingSession &) {
        qCWarning(lcResetPassword) << missingSessionMessage;
        failure = AppStrings::of(self).passwordLinkExpired();
    } catch (const std::exception &e) {
        // The service's own words stay in the log; the user reads the catalogue's.
        qCWarning(lcResetPassword) << "Password update failed:" << e.what();
        failure = failureText(AppStrings::of(self), e, AppStrings::of(self).passwordNotSaved());
    }
    if (!self)
        co_return;
    if (failure) {
        toolkit::SnackBar::show(this, *failure, toolkit::SnackBar::Style::Error);
    }
    setLoading(false);
}
