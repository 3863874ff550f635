/*
 * Leads a user through two steps: confirming an emailed sign-up code, then storing a password.
 * Which step shows depends on m_codeVerified alone; retranslate() turns it into titles, icon and
 * stack page. Confirming the code gives the auth client a session, and savePassword() needs that
 * session, so the steps can't be swapped. After the password is stored the session is ended and
 * the login route replaces the pages. The network calls are coroutines that may outlive the
 * screen, so each holds a QPointer to it and tests that after waiting.
 */
#include "scr/pwa_set_password_screen.h"
#include "routes.h"

#include "app_context.h"
#include "l10n/app_strings.h"
#include "l10n/failure_text.h"
#include "scr/onboarding_texts.h"
#include "widgets/code_field.h"
#include "widgets/field_error.h"
#include "widgets/field_label.h"
#include "widgets/top_bar.h"
#include "supabase/auth/auth_client.h"
#include "supabase/client.h"
#include "supabase/error.h"
#include "toolkit/busy_button.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"
#include "widgets/password_field.h"

#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcPwaSetPassword, "kivo.accounts.pwa")

constexpr int codeLength = 8;
// Counted in ticks, not in clock time: the wait lasts this many times g_tickIntervalMs, so 60
// ticks of 1000 ms make about a minute.
constexpr int resendDelaySeconds = 60;
// Shared by every instance of the screen. The timer reads it when a countdown starts, so a new
// value leaves a running countdown at its old pace.
int g_tickIntervalMs = 1000;

// Sets the password and nothing else, so the update request carries no other change to the user.
supabase::UserAttributes passwordChange(const QString &password)
{
    supabase::UserAttributes attributes;
    attributes.password = password;
    return attributes;
}

} // namespace

void PwaSetPasswordScreen::setTickIntervalForTests(int milliseconds)
{
    g_tickIntervalMs = milliseconds;
}

// The order matters here: the widgets and the timer must exist before the argument is read,
// because startResendCountdown() touches both the resend button and the timer. The closing
// retranslate() then fills in the texts and picks the step.
PwaSetPasswordScreen::PwaSetPasswordScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("pwaSetPasswordScreen"));
    m_topBar = new TopBar(this);

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("stepIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("headingLabel"));
    m_heading->setProperty("role", QStringLiteral("title"));
    m_heading->setAlignment(Qt::AlignCenter);
    m_heading->setWordWrap(true);
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("descriptionLabel"));
    m_description->setProperty("role", QStringLiteral("subtitle"));
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);

    QWidget *codeStep = buildCodeStep();
    QWidget *passwordStep = buildPasswordStep();

    m_steps = new QStackedWidget(this);
    // The order of these two calls fixes the page numbers that retranslate() uses: 0 for the code,
    // 1 for the password.
    m_steps->addWidget(codeStep);
    m_steps->addWidget(passwordStep);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(toolkit::Theme::spacingLarge, toolkit::Theme::spacingLarge,
                             toolkit::Theme::spacingLarge, toolkit::Theme::spacingLarge);
    body->setSpacing(toolkit::Theme::spacing);
    body->addWidget(m_icon);
    body->addWidget(m_heading);
    body->addWidget(m_description);
    body->addSpacing(toolkit::Theme::spacingSmall);
    body->addWidget(m_steps, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addLayout(body, 1);

    m_resendTimer = new QTimer(this);
    m_resendTimer->setObjectName(QStringLiteral("resendTimer"));
    connect(m_resendTimer, &QTimer::timeout, this, &PwaSetPasswordScreen::tick);

    // A click and the Return key lead to the same coroutine. Return can still arrive while a
    // request is running, so the guard against a second run sits in the coroutine itself and not
    // only in the button.
    connect(m_verifyButton, &QPushButton::clicked, this, [this] { toolkit::spawn(verifyCode()); });
    connect(m_codeController, &QLineEdit::returnPressed, this, [this] { toolkit::spawn(verifyCode()); });
    connect(m_resendButton, &QPushButton::clicked, this, [this] { toolkit::spawn(resendCode()); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { toolkit::spawn(savePassword()); });
    connect(m_confirmController, &QLineEdit::returnPressed, this, [this] { toolkit::spawn(savePassword()); });

    // The argument is the email address. When it isn't a string, m_email stays empty: no countdown
    // starts, verifyCode() answers with a message and resendCode() does nothing.
    const QVariant argument = toolkit::Navigator::argumentsOf(this);
    if (argument.typeId() == QMetaType::QString) {
        // Trimmed and lowercased once here, so the comparison with the signed-in user's address
        // below ignores capitals, and later requests send this same form.
        m_email = argument.toString().trimmed().toLower();
        // Right after a successful check on the verify-email screen the client already holds the
        // session of this very address: asking for a code again would need one that is no longer
        // valid, so that path starts at the password step.
        const std::optional<supabase::User> user =
            m_context.auth().currentUser();
        // The empty check comes first so that a missing address can't match a user whose email is
        // empty too. A session belonging to another address also leads to the code step.
        if (!m_email.isEmpty() && user && user->email.toLower() == m_email)
            m_codeVerified = true;
        else
            startResendCountdown();
    }

    retranslate();
}

// The code step: the address, the six-digit code, Verify and Resend.
QWidget *PwaSetPasswordScreen::buildCodeStep()
{
    auto *codeStep = new QWidget(this);
    codeStep->setObjectName(QStringLiteral("codeStep"));
    m_emailLabel = new QLabel(codeStep);
    m_emailLabel->setObjectName(QStringLiteral("emailLabel"));
    m_emailLabel->setAlignment(Qt::AlignCenter);
    QFont bold = m_emailLabel->font();
    bold.setBold(true);
    m_emailLabel->setFont(bold);
    m_codeController = new CodeField(codeLength, codeStep);
    // The buttons and labels are created without text; retranslate() supplies it, so the first
    // display and a later language change take the same path.
    m_verifyButton = new toolkit::BusyButton(QString(), codeStep);
    m_verifyButton->setObjectName(QStringLiteral("verifyButton"));
    m_verifyButton->setProperty("role", QStringLiteral("primary"));
    m_verifyButton->setFixedHeight(48);
    m_resendButton = new toolkit::BusyButton(QString(), codeStep);
    m_resendButton->setObjectName(QStringLiteral("resendButton"));
    m_resendButton->setProperty("role", QStringLiteral("text"));
    auto *codeLayout = new QVBoxLayout(codeStep);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(toolkit::Theme::spacing);
    codeLayout->addWidget(m_emailLabel);
    codeLayout->addWidget(m_codeController);
    codeLayout->addWidget(m_verifyButton);
    codeLayout->addWidget(m_resendButton, 0, Qt::AlignHCenter);
    codeLayout->addStretch();
    return codeStep;
}

// The password step: the password and its confirmation, each with its message, and Save.
QWidget *PwaSetPasswordScreen::buildPasswordStep()
{
    auto *passwordStep = new QWidget(this);
    passwordStep->setObjectName(QStringLiteral("passwordStep"));
    m_passwordController = new PasswordField(passwordStep);
    m_passwordController->setObjectName(QStringLiteral("passwordField"));
    // Each error label is tied to its own field, so validatePasswordForm() can report on both
    // fields in one pass.
    m_passwordError = new FieldError(m_passwordController, passwordStep);
    m_passwordError->setObjectName(QStringLiteral("passwordError"));
    m_confirmController = new PasswordField(passwordStep);
    m_confirmController->setObjectName(QStringLiteral("confirmField"));
    m_confirmError = new FieldError(m_confirmController, passwordStep);
    m_confirmError->setObjectName(QStringLiteral("confirmError"));
    m_passwordLabel = new FieldLabel(m_passwordController, passwordStep);
    m_passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    m_confirmLabel = new FieldLabel(m_confirmController, passwordStep);
    m_confirmLabel->setObjectName(QStringLiteral("confirmLabel"));
    m_saveButton = new toolkit::BusyButton(QString(), passwordStep);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setProperty("role", QStringLiteral("primary"));
    m_saveButton->setFixedHeight(48);
    auto *passwordLayout = new QVBoxLayout(passwordStep);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->setSpacing(toolkit::Theme::spacingSmall);
    passwordLayout->addWidget(m_passwordLabel);
    passwordLayout->addWidget(m_passwordController);
    passwordLayout->addWidget(m_passwordError);
    passwordLayout->addSpacing(toolkit::Theme::spacingSmall);
    passwordLayout->addWidget(m_confirmLabel);
    passwordLayout->addWidget(m_confirmController);
    passwordLayout->addWidget(m_confirmError);
    passwordLayout->addSpacing(toolkit::Theme::spacing);
    passwordLayout->addWidget(m_saveButton);
    passwordLayout->addStretch();
    return passwordStep;
}

// Derives everything visible from m_codeVerified, m_email and the countdown, and keeps no state of
// its own. It serves both a language change and a change of step, and needs all widgets to be
// built.
void PwaSetPasswordScreen::retranslate()
{
    const OnboardingTexts texts(this);
    const QString title = m_codeVerified ? texts.createPasswordTitle() : texts.verifyTitle();
    m_topBar->setTitle(title);
    m_heading->setText(title);
    m_description->setText(m_codeVerified ? texts.passwordDescription() : texts.codeDescription(codeLength));
    m_icon->setPixmap(toolkit::iconPixmap(m_codeVerified ? QStringLiteral("lock") : QStringLiteral("drafts"), 64,
                                          QColor::fromRgb(toolkit::colors::primary), devicePixelRatioF()));
    m_emailLabel->setText(m_email);
    m_verifyButton->setLabel(texts.verifyAndContinue());
    m_passwordLabel->setLabel(texts.passwordLabel());
    m_confirmLabel->setLabel(texts.confirmLabel());
    m_codeController->setAccessibleName(texts.codeLabel());
    m_saveButton->setLabel(texts.saveText());
    m_steps->setCurrentIndex(m_codeVerified ? 1 : 0);
    updateResendButton();
    // A message on display is still in the old language, so the form is checked again to reword
    // it. The check reads the present input, so a message may also change or go. Before the first
    // display isVisible() is false, so a fresh form opens without errors.
    if (m_passwordError->isVisible() || m_confirmError->isVisible())
        validatePasswordForm();
}

// Call this after changing m_codeVerified; the new page and its texts come from retranslate().
void PwaSetPasswordScreen::showStep()
{
    retranslate();
}

void PwaSetPasswordScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Qt sends LanguageChange to widgets when a translator is installed or removed.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}


void PwaSetPasswordScreen::showMessage(const QString &text)
{
    toolkit::SnackBar::show(this, text);
}

void PwaSetPasswordScreen::updateResendButton()
{
    const OnboardingTexts texts(this);
    m_resendButton->setLabel(m_resendSeconds == 0 ? texts.resendCode() : texts.resendCodeIn(m_resendSeconds));
    // While a resend request runs, only the label is updated; the enabled state is left as
    // setBusy() put it. Otherwise the button can be pressed only at zero seconds.
    if (!m_resending)
        m_resendButton->setEnabled(m_resendSeconds == 0);
}

// Always begins again from the full delay, whatever was left of an earlier countdown.
void PwaSetPasswordScreen::startResendCountdown()
{
    m_resendTimer->stop();
    m_resendSeconds = resendDelaySeconds;
    updateResendButton();
    m_resendTimer->start(g_tickIntervalMs);
}

void PwaSetPasswordScreen::tick()
{
    // From 60 the first tick gives 59, and so on down to 1; the sixtieth tick takes the else
    // branch, which stops the timer and sets 0. The count therefore never goes below zero, and 0
    // is what enables the button.
    if (m_resendSeconds > 1) {
        --m_resendSeconds;
    } else {
        m_resendTimer->stop();
        m_resendSeconds = 0;
    }
    updateResendButton();
}

void PwaSetPasswordScreen::setVerifying(bool verifying)
{
    m_verifying = verifying;
    m_verifyButton->setBusy(verifying);
    Q_EMIT verifyingChanged(verifying);
}

void PwaSetPasswordScreen::setResending(bool resending)
{
    // The flag is stored before updateResendButton() runs, because that method reads it. When a
    // request ends, this is the call that applies the countdown to the button again.
    m_resending = resending;
    m_resendButton->setBusy(resending);
    updateResendButton();
    Q_EMIT resendingChanged(resending);
}

void PwaSetPasswordScreen::setSaving(bool saving)
{
    m_saving = saving;
    m_saveButton->setBusy(saving);
    Q_EMIT savingChanged(saving);
}

// Checks both fields every time, so the user sees both problems at once. An empty message marks a
// field that passed and replaces its earlier error.
bool PwaSetPasswordScreen::validatePasswordForm()
{
    const OnboardingTexts texts(this);
    // Passwords are taken exactly as typed: spaces count.
    const QString password = m_passwordController->text();
    // size() counts UTF-16 units: five plain letters are too short, six pass, and an emoji outside
    // the basic plane counts as two. "abcdef" confirmed as "abcdeg" passes the first check and
    // gets the mismatch message on the second field.
    const QString confirm = m_confirmController->text();
    QString passwordMessage;
    if (password.isEmpty())
        passwordMessage = texts.passwordRequired();
    else if (password.size() < 6)
        passwordMessage = texts.passwordTooShort();
    QString confirmMessage;
    if (confirm.isEmpty())
        confirmMessage = texts.passwordRequired();
    else if (confirm != password)
        confirmMessage = texts.passwordMismatch();
    m_passwordError->setMessage(passwordMessage);
    m_confirmError->setMessage(confirmMessage);
    return passwordMessage.isEmpty() && confirmMessage.isEmpty();
}

QCoro::Task<> PwaSetPasswordScreen::verifyCode()
{
    if (m_verifying)
        co_return;
    // Spaces around a pasted code are dropped before its length is compared. Only the length is
    // tested here, so 7 or 9 characters are refused without a request; whether the code is right
    // is for the server to say.
    const QString code = m_codeController->text().trimmed();
    if (m_email.isEmpty()) {
        showMessage(OnboardingTexts::emailMissing);
        co_return;
    }
    if (code.size() != codeLength) {
        showMessage(OnboardingTexts(this).invalidCode(codeLength));
        co_return;
    }
    // Taken before the first wait. The screen can be closed while the request runs, and from then
    // on members may be touched only if this pointer is still set.
    QPointer<PwaSetPasswordScreen> self(this);
    setVerifying(true);
    try {
        const supabase::AuthResponse response = co_await m_context.auth().verifyOtp(m_email, code, u"signup"_s);
        // An answer without a session can't lead on, since savePassword() would have nothing to
        // act on. The screen stays at the code step.
        if (!response.session) {
            qCWarning(lcPwaSetPassword) << "Verify code answered without a session";
            if (self)
                showMessage(OnboardingTexts::noSessionAfterVerify);
        } else if (self) {
            // The countdown has no use at the password step. m_codeVerified must change before
            // showStep(), which reads it to choose the page.
            m_resendTimer->stop();
            m_codeVerified = true;
            showStep();
            showMessage(OnboardingTexts(this).emailVerified());
        }
    } catch (const supabase::AuthException &e) {
        // A lost connection is told apart from a refused code, so the user doesn't doubt a code
        // that was never checked.
        qCWarning(lcPwaSetPassword) << "Verify code error ->" << e.message();
        if (self)
            self->showMessage(isConnectionFailure(e) ? AppStrings::of(self).noConnection()
                                                     : OnboardingTexts(self).codeRejected());
    } catch (const std::exception &e) {
        // The detail goes to the log; the user reads the catalogue's words.
        qCWarning(lcPwaSetPassword) << "Verify code failed ->" << e.what();
        if (self)
            self->showMessage(AppStrings::of(self).somethingWentWrong());
    }
    // Reached after success and after each handled failure, so the button doesn't stay busy.
    if (self)
        setVerifying(false);
}

QCoro::Task<> PwaSetPasswordScreen::resendCode()
{
    if (m_resending || m_email.isEmpty())
        co_return;
    QPointer<PwaSetPasswordScreen> self(this);
    setResending(true);
    try {
        co_await m_context.auth().resend(u"signup"_s, m_email);
        // The delay starts only once the request has succeeded; after a failure the count is still
        // 0 and the user can try again at once. The field is cleared because its text belongs to
        // the earlier code.
        if (self) {
            startResendCountdown();
            m_codeController->clear();
            showMessage(OnboardingTexts(this).newCodeSent());
        }
    } catch (const supabase::AuthException &e) {
        qCWarning(lcPwaSetPassword) << "Resend code error ->" << e.message();
        if (self)
            self->showMessage(failureText(AppStrings::of(self), e, AppStrings::of(self).somethingWentWrong()));
    } catch (const std::exception &e) {
        qCWarning(lcPwaSetPassword) << "Resend code failed ->" << e.what();
        if (self)
            self->showMessage(AppStrings::of(self).somethingWentWrong());
    }
    if (self)
        setResending(false);
}

QCoro::Task<> PwaSetPasswordScreen::savePassword()
{
    if (m_saving || !validatePasswordForm())
        co_return;
    // Copied before the wait, so the request uses the text that was validated even if the field
    // changes or the screen closes.
    const QString password = m_passwordController->text();
    QPointer<PwaSetPasswordScreen> self(this);
    setSaving(true);
    try {
        // The reference is taken while the screen surely exists. The signOut() below goes through
        // it and not through m_context, which is gone once the screen is destroyed.
        supabase::AuthClient &auth = m_context.auth();
        if (!auth.currentSession()) {
            qCWarning(lcPwaSetPassword) << "No session to save the password for";
            showMessage(OnboardingTexts::sessionExpired);
        } else {
            co_await auth.updateUser(passwordChange(password));
            // Signed out even when the screen was closed meanwhile: the password is stored, and
            // the user logs in with it.
            co_await auth.signOut();
            if (self) {
                showMessage(OnboardingTexts(this).passwordStored());
                // Clears the pages beneath as well, so Back from login can't return to this
                // finished step.
                if (toolkit::Navigator *navigator = kivo::navigatorFor(this))
                    navigator->pushNamedAndRemoveUntil(routes::login, toolkit::removeAll());
            }
        }
    } catch (const supabase::AuthException &e) {
        // On failure both fields keep their text, so the user can press Save again without
        // retyping.
        qCWarning(lcPwaSetPassword) << "Save password error ->" << e.message();
        if (self)
            self->showMessage(failureText(AppStrings::of(self), e, AppStrings::of(self).passwordNotSaved()));
    } catch (const std::exception &e) {
        qCWarning(lcPwaSetPassword) << "Save password failed ->" << e.what();
        if (self)
            self->showMessage(failureText(AppStrings::of(self), e, AppStrings::of(self).passwordNotSaved()));
    }
    if (self)
        setSaving(false);
}
