/*
 * Checks the code mailed to a new user and can ask for another one. The address comes in as the
 * route argument and is used by both coroutines: verifyCode() submits it with the typed code and,
 * on success, replaces this screen with the set-password one, while resendCode() requests a new
 * mail. Each has its own busy flag, so a resend and a check do not block each other. Both may
 * outlive the screen, so after their wait they reach it only through a QPointer. Failures are
 * logged and shown as snack bars.
 */
#include "scr/pwa_verify_email_screen.h"
#include "routes.h"

#include "app_context.h"
#include "l10n/app_strings.h"
#include "l10n/failure_text.h"
#include "scr/onboarding_texts.h"
#include "widgets/code_field.h"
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

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The sign-up screen logs under the same category name, so one logging rule switches both.
Q_LOGGING_CATEGORY(lcPwaVerify, "kivo.accounts.pwa")

constexpr int codeLength = 6;

} // namespace

PwaVerifyEmailScreen::PwaVerifyEmailScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("pwaVerifyEmailScreen"));
    m_topBar = new TopBar(this);

    const QVariant argument = toolkit::Navigator::argumentsOf(this);
    // Any argument other than a string is ignored and leaves the address empty, in which case
    // resendCode() returns at once. This has to happen before the e-mail label is built, since the
    // label takes its text from m_email.
    if (argument.typeId() == QMetaType::QString)
        m_email = argument.toString();

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("stepIcon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(toolkit::iconPixmap(QStringLiteral("drafts"), 64, QColor::fromRgb(toolkit::colors::primary),
                                        devicePixelRatioF()));
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("descriptionLabel"));
    m_description->setProperty("role", QStringLiteral("subtitle"));
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_emailLabel = new QLabel(m_email, this);
    m_emailLabel->setObjectName(QStringLiteral("emailLabel"));
    m_emailLabel->setAlignment(Qt::AlignCenter);
    // font() hands out a copy, so the bold version has to be set back on the label to have an
    // effect.
    QFont bold = m_emailLabel->font();
    bold.setBold(true);
    m_emailLabel->setFont(bold);
    // The same constant sizes this field, fills the number into the description and the error
    // message, and is the length verifyCode() insists on, so changing it keeps all of them in
    // step.
    m_codeController = new CodeField(codeLength, this);
    // Both buttons start without a label; retranslate() at the end of the constructor supplies it.
    m_verifyButton = new toolkit::BusyButton(QString(), this);
    m_verifyButton->setObjectName(QStringLiteral("verifyButton"));
    m_verifyButton->setProperty("role", QStringLiteral("primary"));
    m_verifyButton->setFixedHeight(48);
    m_resendButton = new toolkit::BusyButton(QString(), this);
    m_resendButton->setObjectName(QStringLiteral("resendButton"));
    m_resendButton->setProperty("role", QStringLiteral("text"));

    auto *body = new QVBoxLayout;
    body->setContentsMargins(toolkit::Theme::spacingLarge, toolkit::Theme::spacingLarge,
                             toolkit::Theme::spacingLarge, toolkit::Theme::spacingLarge);
    body->setSpacing(toolkit::Theme::spacing);
    body->addWidget(icon);
    body->addWidget(m_description);
    body->addWidget(m_emailLabel);
    body->addWidget(m_codeController);
    body->addWidget(m_verifyButton);
    // The alignment keeps the button at its own width in the centre; without it the layout would
    // stretch it across like the verify button.
    body->addWidget(m_resendButton, 0, Qt::AlignHCenter);
    body->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addLayout(body, 1);

    // Click and Return lead to the same coroutine, whose m_verifying test absorbs a second trigger
    // while a check is running.
    connect(m_verifyButton, &QPushButton::clicked, this, [this] { toolkit::spawn(verifyCode()); });
    connect(m_codeController, &QLineEdit::returnPressed, this, [this] { toolkit::spawn(verifyCode()); });
    connect(m_resendButton, &QPushButton::clicked, this, [this] { toolkit::spawn(resendCode()); });

    retranslate();
}

// The texts object is built anew on each call from this widget. The e-mail label is left out
// because an address does not depend on the language.
void PwaVerifyEmailScreen::retranslate()
{
    const OnboardingTexts texts(this);
    m_topBar->setTitle(texts.verifyTitle());
    m_description->setText(texts.codeDescription(codeLength));
    m_codeController->setAccessibleName(texts.codeLabel());
    m_verifyButton->setLabel(texts.verifyAndContinue());
    m_resendButton->setLabel(texts.resendCode());
}

void PwaVerifyEmailScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}


void PwaVerifyEmailScreen::setVerifying(bool verifying)
{
    // Emits on every call, without comparing to the old value. verifyCode() calls it once with
    // true and once with false per attempt, and only after its early returns, so a rejected input
    // emits nothing.
    m_verifying = verifying;
    m_verifyButton->setBusy(verifying);
    Q_EMIT verifyingChanged(verifying);
}

void PwaVerifyEmailScreen::setResending(bool resending)
{
    m_resending = resending;
    m_resendButton->setBusy(resending);
    Q_EMIT resendingChanged(resending);
}

QCoro::Task<> PwaVerifyEmailScreen::verifyCode()
{
    if (m_verifying)
        co_return;
    const QString code = m_codeController->text().trimmed();
    // Only the length after trimming is tested, not whether the characters are digits: " 123456 "
    // passes as six characters, while "12345" gets the message and no request is sent. The screen
    // can be used directly here because nothing has been awaited yet.
    if (code.size() != codeLength) {
        toolkit::SnackBar::show(this, OnboardingTexts(this).invalidCode(codeLength));
        co_return;
    }
    // Copied into the coroutine so that the navigation after the wait does not depend on the
    // member of a screen that may be gone.
    const QString email = m_email;
    QPointer<PwaVerifyEmailScreen> self(this);
    setVerifying(true);
    try {
        co_await m_context.auth().verifyOtp(email, code, u"signup"_s);
        // The address goes along: the set-password screen then finds the session this check
        // has just started for it and opens at its password step, instead of asking for a code
        // that has already been used and lacking the address to ask for a new one.
        if (self) {
            // Replacing, not pushing, takes this screen out of the way of going back, since its
            // code is used up. The screen may be destroyed by it, which is one reason self is
            // tested again at the end.
            if (toolkit::Navigator *navigator = kivo::navigatorFor(self))
                navigator->pushReplacementNamed(routes::pwaSetPassword, QVariant(email));
        }
    } catch (const supabase::AuthException &e) {
        qCWarning(lcPwaVerify) << "Verify code error ->" << e.message();
        // A lost connection is told apart from a refusal, so that a user who is offline is not
        // told that the code was wrong. Every other auth error is reported as a rejected code.
        if (self)
            toolkit::SnackBar::show(self, isConnectionFailure(e) ? AppStrings::of(self).noConnection()
                                                                 : OnboardingTexts(self).codeRejected());
    } catch (const std::exception &e) {
        // The detail goes to the log; the user reads the catalogue's words.
        qCWarning(lcPwaVerify) << "Verify code failed ->" << e.what();
        if (self)
            toolkit::SnackBar::show(self, AppStrings::of(self).somethingWentWrong());
    }
    if (self)
        setVerifying(false);
}

QCoro::Task<> PwaVerifyEmailScreen::resendCode()
{
    // Without an address there is nobody to mail, so the click has no effect. The flag stops a
    // second request while one is pending.
    if (m_resending || m_email.isEmpty())
        co_return;
    const QString email = m_email;
    QPointer<PwaVerifyEmailScreen> self(this);
    setResending(true);
    try {
        // Uses the same "signup" type as verifyOtp(), so the new code is of the kind verifyCode()
        // submits. Text already typed in the code field is left as it is.
        co_await m_context.auth().resend(u"signup"_s, email);
        if (self)
            toolkit::SnackBar::show(self, OnboardingTexts(self).newCodeSent());
    } catch (const supabase::AuthException &e) {
        qCWarning(lcPwaVerify) << "Resend code error ->" << e.message();
        if (self)
            toolkit::SnackBar::show(self, failureText(AppStrings::of(self), e, AppStrings::of(self).somethingWentWrong()));
    } catch (const std::exception &e) {
        qCWarning(lcPwaVerify) << "Resend code failed ->" << e.what();
        if (self)
            toolkit::SnackBar::show(self, AppStrings::of(self).somethingWentWrong());
    }
    // Runs after success and failure alike, so the button can be used again after a failed resend,
    // unless the screen has gone.
    if (self)
        setResending(false);
}
