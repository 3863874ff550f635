#include "scr/splash_screen.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "l10n/failure_text.h"
#include "app_context.h"
#include "services/pet_repository.h"
#include "services/preferences.h"
#include "supabase/client.h"
#include "toolkit/fade.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"

#include <QCoro/QCoroTimer>
#include <QEasingCurve>
#include <QEvent>
#include <QImageReader>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace {
Q_LOGGING_CATEGORY(lcSplash, "kivo.splash")

constexpr int fadeMs = 500;
constexpr int taglineDelayMs = 450;
constexpr int typePeriodMs = 35;
constexpr int standMs = 700;
const QString logoPath = QStringLiteral(":/images/splash.png");

double s_timeScale = 1.0;

void replaceBy(QWidget *screen, const QString &route)
{
    if (auto *navigator = kivo::navigatorFor(screen))
        navigator->pushReplacementNamed(route);
}

} // namespace

SplashScreen::SplashScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(u"splashScreen"_s);
    m_logo = new QLabel(this);
    m_logo->setObjectName(u"splashLogo"_s);
    m_logo->setAlignment(Qt::AlignCenter);
    // The picture follows the screen's width, never the other way round: a first picture made at
    // a widget's provisional width must not widen the window.
    m_logo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_tagline = new QLabel(this);
    m_tagline->setObjectName(u"taglineLabel"_s);
    m_tagline->setAlignment(Qt::AlignCenter);
    m_tagline->setWordWrap(true);
    QFont font = m_tagline->font();
    font.setPixelSize(20);
    m_tagline->setFont(font);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    column->addSpacing(22);
    column->addWidget(m_tagline);
    column->addStretch(1);

    // Invisible until the fade starts, so the first frame does not flash the full logo.
    toolkit::setOpacity(m_logo, 0.0);

    m_typeTimer = new QTimer(this);
    // A coarse timer drifts by up to 5 % a tick, which adds up over a tagline.
    m_typeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_typeTimer, &QTimer::timeout, this, &SplashScreen::typeNext);
}

SplashScreen::~SplashScreen() = default;

void SplashScreen::setTimeScale(double scale)
{
    s_timeScale = scale > 0 ? scale : 1.0;
}

double SplashScreen::timeScale()
{
    return s_timeScale;
}

int SplashScreen::scaled(int milliseconds)
{
    return std::max(1, qRound(milliseconds * s_timeScale));
}

void SplashScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    toolkit::spawn(runSequence());
}

void SplashScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The room is kept from the start, so the picture arriving later moves nothing.
    static const QSize picture = [] {
        QImageReader header(logoPath, "png");   // our PNG: no plug-in is asked
        header.setAutoDetectImageFormat(false);
        return header.size();
    }();
    if (picture.isValid() && picture.width() > 0)
        m_logo->setMinimumHeight(qRound(logoWidth() * qreal(picture.height()) / picture.width()));
    if (m_logoWidth > 0)
        scaleLogo();
}

void SplashScreen::paintEvent(QPaintEvent *)
{
    // The logo fades in from transparent: the first frame does not show it, so it is decoded
    // and scaled just after that frame, off the way to it.
    if (!m_logoRequested) {
        m_logoRequested = true;
        QTimer::singleShot(0, this, &SplashScreen::scaleLogo);
    }
}

int SplashScreen::logoWidth() const
{
    return qRound(width() * 0.8);
}

void SplashScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A language switch mid-typing goes on in the new language from the same position.
    if (event->type() == QEvent::LanguageChange && !m_fullText.isEmpty()) {
        m_fullText = AppStrings::of(this).petDigitalCompanion();
        m_shownText = m_fullText.left(m_typed);
        m_tagline->setText(m_shownText);
        if (m_typed < m_fullText.size() && !m_typeTimer->isActive())
            m_typeTimer->start(scaled(typePeriodMs));
    }
}

void SplashScreen::scaleLogo()
{
    if (width() <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    const int targetWidth = qRound(logoWidth() * ratio);
    if (targetWidth == m_logoWidth)
        return;   // already made for this width
    const QPixmap picture = toolkit::bundledPicture(logoPath);
    if (picture.isNull())
        return;
    m_logoWidth = targetWidth;
    QPixmap scaledPicture = picture.scaledToWidth(targetWidth, Qt::SmoothTransformation);
    scaledPicture.setDevicePixelRatio(ratio);
    m_logo->setPixmap(scaledPicture);
}

QCoro::Task<> SplashScreen::runSequence()
{
    QPointer self(this);
    if (QPropertyAnimation *fade = toolkit::fade(m_logo, 0.0, 1.0, scaled(fadeMs)))
        fade->setEasingCurve(QEasingCurve::OutCubic);

    co_await QCoro::sleepFor(std::chrono::milliseconds(scaled(taglineDelayMs)));
    if (!self)
        co_return;

    m_fullText = AppStrings::of(this).petDigitalCompanion();
    startTypewriter();

    // The wait runs beside the typewriter, so the whole tagline stands a moment before we leave.
    const int length = int(m_fullText.size());
    co_await QCoro::sleepFor(std::chrono::milliseconds(scaled(length * typePeriodMs + standMs)));
    if (!self)
        co_return;

    co_await passGate();
}

QCoro::Task<> SplashScreen::passGate()
{
    QPointer self(this);
    std::optional<bool> rememberMe;
    try {
        rememberMe = preferences().rememberMe();
    } catch (const PreferencesError &e) {
        // An unreadable flag is treated like an absent one: the stored session decides.
        qCWarning(lcSplash) << "Could not read remember_me:" << e.what();
    }

    const AppContext context = m_context;
    if (rememberMe.value_or(true)) {
        const auto session = context.auth().currentSession();
        qCInfo(lcSplash) << "Stored session:" << session.has_value()
                         << "user:" << (session ? session->user.id : QString());
        if (!session) {
            replaceBy(this, routes::login);
            co_return;
        }
        // Reminder upkeep is housekeeping: the session is valid, so a failure here is shown and
        // logged but never keeps the user on the splash.
        std::optional<QString> failure;
        try {
            PetRepository repo = context.repository();
            co_await repo.checkExpiredReminders();
            const QList<RowMap> today = co_await repo.getTodayActiveRemindersForUserPets(session->user.id);
            qCInfo(lcSplash) << "Active reminders today:" << today.size();
        } catch (const std::exception &e) {
            qCWarning(lcSplash) << "Reminder upkeep failed:" << e.what();
            failure = failureText(AppStrings::of(self), e, AppStrings::of(self).somethingWentWrong());
        }
        if (!self)
            co_return;
        if (failure)
            toolkit::SnackBar::show(this, *failure, toolkit::SnackBar::Style::Error);
        replaceBy(this, routes::home);
        co_return;
    }

    // The user cleared "remember me" at the last sign-in: end that session now. A failed
    // sign-out is shown and logged, and the user still goes on to the login screen.
    std::optional<QString> failure;
    try {
        co_await context.auth().signOut();
    } catch (const std::exception &e) {
        qCWarning(lcSplash) << "Sign-out failed:" << e.what();
        failure = failureText(AppStrings::of(self), e, AppStrings::of(self).somethingWentWrong());
    }
    if (!self)
        co_return;
    if (failure)
        toolkit::SnackBar::show(this, *failure, toolkit::SnackBar::Style::Error);
    replaceBy(this, routes::login);
}

void SplashScreen::startTypewriter()
{
    m_typeTimer->stop();
    m_typed = 0;
    m_typeTimer->start(scaled(typePeriodMs));
}

void SplashScreen::typeNext()
{
    if (m_typed >= m_fullText.size()) {
        m_typeTimer->stop();
        return;
    }
    m_shownText = m_fullText.left(m_typed + 1);
    m_tagline->setText(m_shownText);
    ++m_typed;
    Q_EMIT shownTextChanged(m_shownText);
}
