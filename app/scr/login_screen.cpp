/*
 * Signs a user in with address and password, and can ask for a password reset mail to the typed
 * address. The constructor builds the form without texts, and retranslate fills them in, then and
 * at each change of language. login and resetPassword are coroutines: they check the input, wait
 * for the backend, and touch the widgets again only if the page still exists. Failures are noted
 * during the attempt and shown afterwards as a snack bar. A successful sign-in stores the
 * "remember me" choice, runs the reminder calls and replaces this page with the home page.
 */
#include "scr/login_screen.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "l10n/failure_text.h"
#include "app_context.h"
#include "services/pet_repository.h"
#include "services/preferences.h"
#include "supabase/client.h"
#include "toolkit/busy_button.h"
#include "toolkit/navigator.h"
#include "toolkit/scroll_page.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "widgets/background_band.h"
#include "widgets/email_field.h"
#include "widgets/field_label.h"
#include "widgets/password_field.h"
#include "widgets/top_bar.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {
Q_LOGGING_CATEGORY(lcLogin, "kivo.accounts.login")

QString signInFailureText(const AppStrings &strings, const QString &message)
{
    // The backend's English message is matched without regard to case, the specific phrases before
    // the loose one. "Unable to validate email address: invalid format" holds neither of the first
    // two phrases but both words of the third test, so it reads as an invalid address. Anything
    // else gets the general text.
    const QString lower = message.toLower();
    if (lower.contains(u"email not confirmed"_s))
        return strings.verifyEmail();
    if (lower.contains(u"invalid login credentials"_s))
        return strings.invalidEmailOrPassword();
    if (lower.contains(u"invalid"_s) && lower.contains(u"email"_s))
        return strings.invalidEmail();
    return strings.loginFailed();
}

QString resetFailureText(const AppStrings &strings, const QString &message)
{
    // Kept apart from the sign-in texts because the same word leads to other advice here: an
    // unknown user is named as such, and the fallback does not speak of a login.
    const QString lower = message.toLower();
    if (lower.contains(u"user not found"_s))
        return strings.noUserFound();
    if (lower.contains(u"invalid email"_s))
        return strings.invalidEmail();
    return strings.somethingWentWrong();
}

} // namespace

LoginScreen::LoginScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , m_background(u":/images/back.png"_s, 0.26, 0.65)
    , m_context(context)
{
    setObjectName(u"loginScreen"_s);

    m_topBar = new TopBar(this);
    m_emailCtrl = new EmailField;

    m_passwordCtrl = new PasswordField;
    m_passwordCtrl->setObjectName(u"passwordField"_s);
    m_emailLabel = new FieldLabel(m_emailCtrl);
    m_emailLabel->setObjectName(u"emailLabel"_s);
    m_passwordLabel = new FieldLabel(m_passwordCtrl);
    m_passwordLabel->setObjectName(u"passwordLabel"_s);

    m_rememberMeBox = new QCheckBox;
    m_rememberMeBox->setObjectName(u"rememberMeBox"_s);
    // Set before the signal is connected, so the box takes over the member's starting value
    // without writing it back.
    m_rememberMeBox->setChecked(m_rememberMe);
    connect(m_rememberMeBox, &QCheckBox::toggled, this, [this](bool checked) { m_rememberMe = checked; });

    m_loginButton = new toolkit::BusyButton;
    m_loginButton->setObjectName(u"loginButton"_s);
    m_loginButton->setProperty("role", u"primary"_s);
    m_loginButton->setFixedHeight(48);
    connect(m_loginButton, &QPushButton::clicked, this, [this] { toolkit::spawn(login()); });
    // Enter moves from the address to the password and signs in from there, as in any form.
    connect(m_emailCtrl, &QLineEdit::returnPressed, m_passwordCtrl, qOverload<>(&QWidget::setFocus));
    // Goes through the button rather than calling login directly, so Enter and the mouse share one
    // path and a disabled button refuses both.
    connect(m_passwordCtrl, &QLineEdit::returnPressed, m_loginButton, &QPushButton::click);

    m_forgetButton = new QPushButton;
    m_forgetButton->setObjectName(u"forgetPasswordButton"_s);
    m_forgetButton->setProperty("role", u"text"_s);
    connect(m_forgetButton, &QPushButton::clicked, this, [this] { toolkit::spawn(resetPassword()); });

    m_signUpButton = new QPushButton;
    m_signUpButton->setObjectName(u"signUpButton"_s);
    m_signUpButton->setFixedHeight(48);
    connect(m_signUpButton, &QPushButton::clicked, this, [this] {
        // Pushed on top, so going back returns here.
        if (auto *navigator = kivo::navigatorFor(this))
            navigator->pushNamed(routes::signUp);
    });

    auto *content = new QWidget;
    content->setObjectName(u"loginContent"_s);
    // Leaves the content unfilled, so that the picture drawn in paintEvent can show behind the
    // form.
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // Each label sits close above its field, as in every other form.
    for (auto [label, field] : {std::pair<QWidget *, QWidget *>{m_emailLabel, m_emailCtrl},
                                std::pair<QWidget *, QWidget *>{m_passwordLabel, m_passwordCtrl}}) {
        auto *pair = new QVBoxLayout;
        pair->setSpacing(4);
        pair->addWidget(label);
        pair->addWidget(field);
        column->addLayout(pair);
    }
    column->addWidget(m_rememberMeBox);
    column->addWidget(m_loginButton);
    column->addWidget(m_forgetButton, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(m_signUpButton);
    column->addStretch(1);

    QScrollArea *scroll = toolkit::verticalScroll(content);
    scroll->setObjectName(u"loginScroll"_s);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addWidget(scroll, 1);

    retranslate();
}

LoginScreen::~LoginScreen() = default;

void LoginScreen::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_topBar->setTitle(strings.welcomeToKivo());
    m_emailLabel->setLabel(strings.email());
    m_passwordLabel->setLabel(strings.password());
    m_rememberMeBox->setText(strings.rememberMe());
    m_loginButton->setLabel(strings.login());
    m_forgetButton->setText(strings.forgetPassword());
    m_signUpButton->setText(strings.signUp());
}

void LoginScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void LoginScreen::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // A parent paints before its children, so the picture lies beneath the fields.
    m_background.paint(this);
}

QCoro::Task<> LoginScreen::login()
{
    // One sign-in at a time: the button shows it is busy and further clicks and Enter wait.
    if (m_loginButton->isBusy())
        co_return;
    const QString email = m_emailCtrl->text().trimmed();
    // Not trimmed, unlike the address: spaces at either end may belong to the password.
    const QString password = m_passwordCtrl->text();
    if (email.isEmpty() || password.isEmpty()) {
        toolkit::SnackBar::show(this, AppStrings::of(this).enterEmailPassword(), toolkit::SnackBar::Style::Error);
        co_return;
    }
    // Copied before the wait, so the choice stored is the one that stood when the sign-in began,
    // even if the box is switched meanwhile.
    const bool rememberMe = m_rememberMe;
    QPointer self(this);
    // Two slots, because the texts are made differently: a refused sign-in is translated by
    // signInFailureText, while a later error brings its finished text along.
    std::optional<QString> authFailure;
    std::optional<QString> otherFailure;
    // Set before the first wait, which is what lets the check at the top turn away a second call.
    m_loginButton->setBusy(true);
    try {
        // A copy in the coroutine's frame, so the calls after a wait do not reach into a page that
        // may be gone.
        const AppContext context = m_context;
        const supabase::AuthResponse answer = co_await context.auth().signInWithPassword(email, password);
        if (!answer.user) {
            // An answer without a user signs nobody in: it reads as a refused sign-in.
            qCWarning(lcLogin) << "Sign-in answered without a user";
            // Matches none of the phrases in signInFailureText, so it ends as the general "login
            // failed" text.
            authFailure = u"Login failed"_s;
        } else {
            // The splash reads this at the next start and signs the user out when it is false, so
            // a cleared box really means "not remembered". A failed write must not stop the sign-in.
            try {
                preferences().setRememberMe(rememberMe);
            } catch (const PreferencesError &e) {
                qCWarning(lcLogin) << "Could not store remember_me:" << e.what();
            }
            if (!self)
                co_return;
            // Both calls finish before the home page opens. An exception from either skips the
            // navigation and ends in the last handler, with the login page still showing.
            PetRepository repo = context.repository();
            co_await repo.checkExpiredReminders();
            co_await repo.getTodayActiveRemindersForUserPets(answer.user->id);
            if (!self)
                co_return;
            m_loginButton->setBusy(false);
            if (auto *navigator = kivo::navigatorFor(this))
                navigator->pushReplacementNamed(routes::home);
            co_return;
        }
    } catch (const supabase::AuthException &e) {
        qCWarning(lcLogin) << "Sign-in failed:" << e.message();
        authFailure = e.message();
    } catch (const std::exception &e) {
        // Signed in, but the reminder upkeep failed: the detail goes to the log.
        qCWarning(lcLogin) << "After sign-in:" << e.what();
        otherFailure = failureText(AppStrings::of(self), e, AppStrings::of(self).somethingWentWrong());
    }
    if (!self)
        co_return;
    // Reached only after a failure, since success has returned above. The button is freed first,
    // so the user can try again while the message shows.
    m_loginButton->setBusy(false);
    if (authFailure)
        toolkit::SnackBar::show(this, signInFailureText(AppStrings::of(this), *authFailure), toolkit::SnackBar::Style::Error);
    else if (otherFailure)
        toolkit::SnackBar::show(this, *otherFailure, toolkit::SnackBar::Style::Error);
}

QCoro::Task<> LoginScreen::resetPassword()
{
    // Works from the address field alone; the password may stay empty. Without an address no
    // request is sent.
    const QString email = m_emailCtrl->text().trimmed();
    if (email.isEmpty()) {
        toolkit::SnackBar::show(this, AppStrings::of(this).pleaseEnterEmailFirst(), toolkit::SnackBar::Style::Error);
        co_return;
    }
    QPointer self(this);
    std::optional<QString> failure;
    try {
        // The second argument is the address the mailed link leads to. Its own scheme brings the
        // user back into the app instead of to a web page.
        co_await m_context.auth().resetPasswordForEmail(email, u"kivo://reset-password"_s);
    } catch (const supabase::AuthException &e) {
        qCWarning(lcLogin) << "Password reset failed:" << e.message() << "status" << e.status()
                           << "code" << e.code();
        failure = e.message();
    }
    if (!self)
        co_return;
    const AppStrings strings = AppStrings::of(this);
    if (failure)
        toolkit::SnackBar::show(this, resetFailureText(strings, *failure), toolkit::SnackBar::Style::Error);
    else
        toolkit::SnackBar::show(this, strings.passwordResetSent());
}
