/*
 * Takes an e-mail address and starts a new account by having a sign-in mail sent to it.
 * createAccount first asks the server function "check-email-exists" about the address and requests
 * the mail only on the answer "available"; an address already in use leads to the login screen
 * instead. m_loading spans the whole exchange, drives the button's busy state and blocks a second
 * start. The waits can outlast the screen, so a QPointer is tested before widgets are used again.
 */
#include "scr/sign_up_screen.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "l10n/failure_text.h"
#include "app_context.h"
#include "widgets/background_band.h"
#include "widgets/email_field.h"
#include "widgets/field_label.h"
#include "widgets/field_error.h"
#include "widgets/top_bar.h"
#include "supabase/auth/auth_client.h"
#include "supabase/client.h"
#include "supabase/error.h"
#include "supabase/functions/functions_client.h"
#include "toolkit/busy_button.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/scroll_page.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>


using namespace Qt::Literals::StringLiterals;

namespace {

// Technical details of a failed sign-up go to this category; the user gets a text from the
// catalogue.
Q_LOGGING_CATEGORY(lcSignUp, "kivo.accounts.signup")

QJsonObject checkRequest(const QString &email)
{
    return QJsonObject{{QStringLiteral("email"), email}};
}

// "already_exists", "available", anything else the function said, or "" when it said nothing.
QString checkStatus(const QJsonValue &answer)
{
    // {"status": "available"} gives "available". An answer that is not an object gives a null
    // value and an object without the key an undefined one; both become "" below.
    const QJsonValue status = answer.isObject() ? answer.toObject().value(QLatin1String("status")) : QJsonValue();
    if (status.isUndefined() || status.isNull())
        return {};
    // Goes through QVariant so that a status of another type still yields text: the number 5
    // becomes "5", which createAccount then treats as no verdict.
    return status.toVariant().toString();
}

// Passed along with the mail request as the address its link leads back to; the kivo scheme is the
// app's own rather than a web page.
const QString redirectAddress = QStringLiteral("kivo://reset-password");

} // namespace

SignUpScreen::SignUpScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , m_background(QStringLiteral(":/images/back.png"), 0.28, 0.6)
    , m_context(context)
{
    setObjectName(QStringLiteral("signUpScreen"));
    m_topBar = new TopBar(this);

    // Created first, since the label and the error line below are both attached to it.
    m_emailCtrl = new EmailField(this);
    m_emailLabel = new FieldLabel(m_emailCtrl, this);
    m_emailLabel->setObjectName(QStringLiteral("emailLabel"));
    m_emailError = new FieldError(m_emailCtrl, this);
    m_emailError->setObjectName(QStringLiteral("emailError"));

    // Starts without text, as do the labels and the login button; retranslate() fills them at the
    // end of the constructor.
    m_sendButton = new toolkit::BusyButton(QString(), this);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setProperty("role", QStringLiteral("primary"));
    m_sendButton->setFixedHeight(48);

    m_alreadyHaveAccount = new QLabel(this);
    m_alreadyHaveAccount->setObjectName(QStringLiteral("alreadyHaveAccountLabel"));
    m_loginButton = new QPushButton(this);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setProperty("role", QStringLiteral("text"));
    m_loginButton->setCursor(Qt::PointingHandCursor);

    auto *loginRow = new QHBoxLayout;
    loginRow->setSpacing(0);
    loginRow->addStretch();
    loginRow->addWidget(m_alreadyHaveAccount);
    loginRow->addWidget(m_loginButton);
    loginRow->addStretch();

    auto *form = new QVBoxLayout;
    form->setContentsMargins(toolkit::Theme::spacingLarge, toolkit::Theme::spacingLarge,
                             toolkit::Theme::spacingLarge, toolkit::Theme::spacingLarge);
    form->setSpacing(toolkit::Theme::spacingSmall);
    // The label close above its field, as on the login screen.
    auto *emailPair = new QVBoxLayout;
    emailPair->setSpacing(4);
    emailPair->addWidget(m_emailLabel);
    emailPair->addWidget(m_emailCtrl);
    // The label and field sit in a layout of their own because the form's spacing applies between
    // all its items and would set them as far apart as the rest.
    form->addLayout(emailPair);
    form->addWidget(m_emailError);
    form->addSpacing(toolkit::Theme::spacing);
    form->addWidget(m_sendButton);
    form->addSpacing(toolkit::Theme::spacingSmall);
    form->addLayout(loginRow);
    form->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("signUpColumn"));
    // Gives the parentless form layout its owner; the widgets in it move from the screen to this
    // column.
    column->setLayout(form);
    layout->addWidget(toolkit::verticalScroll(column), 1);

    connect(m_sendButton, &QPushButton::clicked, this, [this] { toolkit::spawn(createAccount()); });
    // Return in the field starts the same task as the button. It still arrives while the button is
    // busy, so the guard has to be in createAccount.
    connect(m_emailCtrl, &QLineEdit::returnPressed, this, [this] { toolkit::spawn(createAccount()); });
    connect(m_loginButton, &QPushButton::clicked, this, [this] {
        // Goes back rather than opening a new login screen, so the history does not grow when the
        // user switches between the two.
        if (toolkit::Navigator *navigator = kivo::navigatorFor(this))
            navigator->pop();
    });

    // Needs all the widgets above, which it uses without null checks.
    retranslate();
}

void SignUpScreen::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_topBar->setTitle(strings.createYourAccount());
    m_emailLabel->setLabel(strings.email());
    m_sendButton->setLabel(strings.sendConfirmationEmail());
    m_alreadyHaveAccount->setText(strings.alreadyHaveAccount());
    m_loginButton->setText(strings.login());
    // A message already shown follows the language too.
    if (m_emailError->isVisible())
        checkAddress(*m_emailCtrl, *m_emailError);
}

void SignUpScreen::changeEvent(QEvent *event)
{
    // The base class handles the event first; the new texts are set afterwards.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}


// Draws the background only; the child widgets paint themselves on top of it.
void SignUpScreen::paintEvent(QPaintEvent *)
{
    // The paw picture behind the form, 28 % of the screen's height, at 60 % opacity.
    m_background.paint(this);
}

// The one place that changes m_loading, so the flag, the button and the signal stay in step.
void SignUpScreen::setLoading(bool loading)
{
    // Keeps loadingChanged from being emitted when the value is already the current one.
    if (m_loading == loading)
        return;
    m_loading = loading;
    m_sendButton->setBusy(loading);
    Q_EMIT loadingChanged(loading);
}

// Runs as a spawned task. Each way out of the try block, including the errors caught, ends at the
// last lines, which release the button.
QCoro::Task<> SignUpScreen::createAccount()
{
    if (m_loading)
        co_return;   // a second click while waiting does nothing
    // Stops before any request is made when the address does not pass; the error line is handed
    // over so the check can report there.
    if (!checkAddress(*m_emailCtrl, *m_emailError))
        co_return;
    const QString email = m_emailCtrl->text().trimmed().toLower();
    QPointer<SignUpScreen> self(this);
    // Set before the first wait; from here a second click or Return finds the flag and returns.
    setLoading(true);
    try {
        const QJsonValue answer = co_await m_context.client().functions().invoke(u"check-email-exists"_s,
                                                                                 checkRequest(email));
        const QString status = checkStatus(answer);
        // The three branches cover every status: taken, no clear verdict, and available. An empty
        // status falls into the middle one, so silence does not count as permission.
        if (status == u"already_exists") {
            if (self) {
                // Shown while this screen is still in place, as the next step replaces it with the
                // login screen.
                toolkit::SnackBar::show(self, AppStrings::of(self).emailAlreadyInUse());
                if (toolkit::Navigator *navigator = kivo::navigatorFor(self))
                    navigator->pushReplacementNamed(routes::login);
            }
        } else if (status != u"available") {
            // The check answered, but not with a verdict: nothing is sent.
            qCWarning(lcSignUp) << "Unable to verify email availability; the check said" << answer;
            if (self)
                toolkit::SnackBar::show(self, AppStrings::of(self).signupFailed(), toolkit::SnackBar::Style::Error);
        } else {
            // Reached for "available" alone. If it throws, the success message and the move to the
            // login screen are skipped and a handler below takes over.
            co_await m_context.auth().signInWithOtp(email, redirectAddress, true);
            if (self) {
                toolkit::SnackBar::show(self, AppStrings::of(self).confirmationEmailMessage());
                if (toolkit::Navigator *navigator = kivo::navigatorFor(self))
                    navigator->pushReplacementNamed(routes::login);
            }
        }
    } catch (const supabase::AuthException &e) {
        // Handlers are tried in order, so the specific type has to stand before std::exception to
        // be considered first.
        qCWarning(lcSignUp) << "Signup error ->" << e.message();
        if (self)
            toolkit::SnackBar::show(self, failureText(AppStrings::of(self), e, AppStrings::of(self).signupFailed()),
                                    toolkit::SnackBar::Style::Error);
    } catch (const std::exception &e) {
        // The service's own words stay in the log; the user reads the catalogue's.
        qCWarning(lcSignUp) << "Signup failed ->" << e.what();
        // The screen may have been closed during the wait; then the failure is logged and no
        // message is shown.
        if (self) {
            const AppStrings strings = AppStrings::of(self);
            toolkit::SnackBar::show(self, failureText(strings, e, strings.signupFailed()),
                                    toolkit::SnackBar::Style::Error);
        }
    }
    // Also runs after a move to the login screen, where this screen may still exist for a moment;
    // the pointer decides whether there is a button left to release.
    if (self)
        setLoading(false);
}
