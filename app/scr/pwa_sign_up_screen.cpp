/*
 * Shows a one-field form and turns the address typed there into a new account. The button and the
 * Return key both start createAccount(), which validates the field, signs up with a throwaway
 * password and then either pushes the set-password route with the address or shows a snack bar.
 * m_loading lets one attempt run at a time and drives the busy button. Because the screen may be
 * destroyed during the network call, the coroutine reaches it only through a QPointer afterwards.
 * Language changes pass through changeEvent() to retranslate(), which the constructor also uses
 * for the first texts.
 */
#include "scr/pwa_sign_up_screen.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "l10n/failure_text.h"
#include "app_context.h"
#include "scr/onboarding_texts.h"
#include "widgets/email_field.h"
#include "widgets/field_label.h"
#include "widgets/field_error.h"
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
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcPwaSignUp, "kivo.accounts.pwa")

// The auth service does not refuse a sign-up for an address that is already registered and
// confirmed: so as not to reveal registrations it answers with a made-up user whose "identities"
// list is empty, and mails nothing. Treating that answer as success would open the code step and
// wait for a code that never comes, so it counts as "already in use".
bool isAlreadyRegistered(const std::optional<supabase::User> &user)
{
    // An answer without a user does not count as registered, so createAccount() goes on to the
    // set-password route.
    if (!user)
        return false;
    // A missing key gives an undefined value, which is not an array, so only a list that is
    // present and empty counts: [] gives true, while a list with one entry or no list at all gives
    // false.
    const QJsonValue identities = user->raw.value(QLatin1String("identities"));
    return identities.isArray() && identities.toArray().isEmpty();
}

} // namespace

// The field has to exist before its label and error, which take it as an argument, and
// retranslate() has to come last because it dereferences the top bar, the label and the error.
PwaSignUpScreen::PwaSignUpScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("pwaSignUpScreen"));
    m_topBar = new TopBar(this);

    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("signUpColumn"));
    column->setMaximumWidth(430);

    auto *paw = new QLabel(column);
    paw->setObjectName(QStringLiteral("pawIcon"));
    paw->setPixmap(toolkit::iconPixmap(QStringLiteral("pets"), 64, QColor::fromRgb(toolkit::colors::primary),
                                       devicePixelRatioF()));
    paw->setAlignment(Qt::AlignCenter);

    m_heading = new QLabel(OnboardingTexts::welcome, column);
    m_heading->setObjectName(QStringLiteral("headingLabel"));
    m_heading->setProperty("role", QStringLiteral("title"));
    m_heading->setAlignment(Qt::AlignCenter);
    m_heading->setWordWrap(true);

    m_intro = new QLabel(OnboardingTexts::signUpIntro, column);
    m_intro->setObjectName(QStringLiteral("introLabel"));
    m_intro->setProperty("role", QStringLiteral("subtitle"));
    m_intro->setAlignment(Qt::AlignCenter);
    m_intro->setWordWrap(true);

    m_emailController = new EmailField(column);
    m_emailLabel = new FieldLabel(m_emailController, column);
    m_emailLabel->setObjectName(QStringLiteral("emailLabel"));
    m_emailError = new FieldError(m_emailController, column);
    m_emailError->setObjectName(QStringLiteral("emailError"));

    m_continueButton = new toolkit::BusyButton(OnboardingTexts::continueText, column);
    m_continueButton->setObjectName(QStringLiteral("continueButton"));
    m_continueButton->setProperty("role", QStringLiteral("primary"));
    m_continueButton->setFixedHeight(48);

    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(toolkit::Theme::spacingSmall);
    columnLayout->addWidget(paw);
    columnLayout->addSpacing(toolkit::Theme::spacingSmall);
    columnLayout->addWidget(m_heading);
    columnLayout->addWidget(m_intro);
    columnLayout->addSpacing(toolkit::Theme::spacingLarge);
    auto *emailPair = new QVBoxLayout;
    emailPair->setSpacing(4);
    emailPair->addWidget(m_emailLabel);
    emailPair->addWidget(m_emailController);
    columnLayout->addLayout(emailPair);
    columnLayout->addWidget(m_emailError);
    columnLayout->addSpacing(toolkit::Theme::spacing);
    columnLayout->addWidget(m_continueButton);

    auto *centre = new QHBoxLayout;
    centre->setContentsMargins(toolkit::Theme::spacingLarge, 0, toolkit::Theme::spacingLarge, 0);
    centre->addStretch();
    // The side stretches have factor 0, so the column grows first and they share only what lies
    // beyond its maximum of 430. With 630 pixels between the margins the column gets 430 and each
    // side 100; with 400 the column takes them all.
    centre->addWidget(column, 100);
    centre->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    // Spare height is split 1 to 2 around the column, which therefore sits above the middle: 300
    // spare pixels put 100 above it and 200 below.
    layout->addStretch(1);
    layout->addLayout(centre);
    layout->addStretch(2);

    connect(m_continueButton, &QPushButton::clicked, this, [this] { toolkit::spawn(createAccount()); });
    connect(m_emailController, &QLineEdit::returnPressed, this, [this] { toolkit::spawn(createAccount()); });

    retranslate();
}

void PwaSignUpScreen::retranslate()
{
    m_topBar->setTitle(OnboardingTexts::signUpTitle);
    m_emailLabel->setLabel(AppStrings::of(this).email());
    // The address is checked again only while an error is showing, to renew its text in the new
    // language. Without the condition, a language change would put an error on a form the user has
    // not submitted yet. In the constructor the screen is not shown yet, so this check is skipped.
    if (m_emailError->isVisible())
        checkAddress(*m_emailController, *m_emailError);
}

void PwaSignUpScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}


void PwaSignUpScreen::setLoading(bool loading)
{
    // Returning early on an unchanged value means loadingChanged is emitted only for real
    // transitions.
    if (m_loading == loading)
        return;
    m_loading = loading;
    m_continueButton->setBusy(loading);
    Q_EMIT loadingChanged(loading);
}

QString PwaSignUpScreen::generateTemporaryPassword()
{
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*");
    QString password;
    password.reserve(24);
    QRandomGenerator *random = QRandomGenerator::system();
    // bounded() excludes its upper limit, so with 70 characters the index runs from 0 to 69 and
    // at() stays in range. The generator belongs to Qt and must not be deleted.
    for (int i = 0; i < 24; ++i)
        password.append(alphabet.at(int(random->bounded(quint32(alphabet.size())))));
    return password;
}

QCoro::Task<> PwaSignUpScreen::createAccount()
{
    // The loading test comes first, so a second click or Return during a request ends here without
    // touching the field's error. A refused address ends the attempt before anything is sent.
    if (m_loading || !checkAddress(*m_emailController, *m_emailError))
        co_return;
    // The normalised address is kept in a local, so sign-up and the next screen get the identical
    // string, and nothing has to be read from the field after the wait.
    const QString email = m_emailController->text().trimmed().toLower();
    // Turns null if the screen is destroyed while the request is pending. After the co_await
    // below, every use of the screen must go through this pointer and test it first.
    QPointer<PwaSignUpScreen> self(this);
    setLoading(true);
    try {
        // The temporary password lives only inside this call: never kept, shown or logged.
        const supabase::AuthResponse response =
            co_await m_context.auth().signUp(email, generateTemporaryPassword());
        // Tested before navigating, because this answer arrives as a normal return and not as an
        // exception.
        if (isAlreadyRegistered(response.user)) {
            qCWarning(lcPwaSignUp) << "Signup error -> the address is already registered";
            if (self)
                toolkit::SnackBar::show(self, AppStrings::of(self).emailAlreadyInUse());
        } else if (self) {
            if (toolkit::Navigator *navigator = kivo::navigatorFor(self))
                navigator->pushNamed(routes::pwaSetPassword, QVariant(email));
        }
    } catch (const supabase::AuthException &e) {
        qCWarning(lcPwaSignUp) << "Signup error ->" << e.message();
        if (self) {
            const AppStrings strings = AppStrings::of(self);
            // The service's wording decides the message: any text containing "already", in
            // whatever case, is reported as an address in use, and everything else as a failed
            // sign-up. This complements isAlreadyRegistered(), which handles the refusal that
            // comes without an exception.
            toolkit::SnackBar::show(self, e.message().toLower().contains(u"already") ? strings.emailAlreadyInUse()
                                                                                   : strings.signupFailed());
        }
    } catch (const std::exception &e) {
        qCWarning(lcPwaSignUp) << "Signup failed ->" << e.what();
        if (self)
            toolkit::SnackBar::show(self, failureText(AppStrings::of(self), e, AppStrings::of(self).signupFailed()));
    }
    // Reached after success and after either handler, so the button does not stay busy when an
    // attempt fails.
    if (self)
        setLoading(false);
}
