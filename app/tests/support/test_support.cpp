/*
 * These helpers give a widget test an app-like window and a chosen time zone. AppWindow builds a
 * plain widget with the navigator filling it, and its checks read what is on screen by asking the
 * navigator or by finding widgets by objectName. The waiting variants poll the same state while
 * the event loop runs.
 */
#include "test_support.h"

#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "main.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <ctime>

// The initialiser list saves the old value before the body overwrites TZ. tzset() is needed
// because the C library keeps the zone it last read.
LocalZone::LocalZone(const QByteArray &zone)
    : m_hadZone(qEnvironmentVariableIsSet("TZ")), m_savedZone(qgetenv("TZ"))
{
    qputenv("TZ", zone);
    tzset();
}

LocalZone::~LocalZone()
{
    // An unset TZ and an empty one mean different things to the C library, so the variable is
    // removed again if it was not there before.
    if (m_hadZone)
        qputenv("TZ", m_savedZone);
    else
        qunsetenv("TZ");
    tzset();
}

AppWindow::AppWindow()
    : m_window(new QWidget)
    , m_navigator(new toolkit::Navigator(m_window))
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        toolkit::Theme::apply(*app);
    KiVo::initAssets();
    m_navigator->setRoutes(KiVo::routes());
    m_navigator->setFallback(&KiVo::routeFallback);
    m_navigator->setKey(&kivo::navigatorKey());
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    m_window->resize(390, 844);
    m_window->show();
}

AppWindow::~AppWindow()
{
    // The navigator is a child of the window and goes with it.
    delete m_window;
}

QString AppWindow::route() const
{
    return m_navigator->currentRouteName();
}

bool AppWindow::waitForRoute(const QString &name, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_navigator->currentRouteName() == name; }, timeoutMs);
}

QString AppWindow::snackText() const
{
    auto *bar = m_window->findChild<QWidget *>(QStringLiteral("snackBar"));
    auto *text = m_window->findChild<QLabel *>(QStringLiteral("snackText"));
    return bar && text && bar->isVisible() ? text->text() : QString();
}

void AppWindow::switchLanguage(const QString &code)
{
    m_window->setProperty(AppStrings::scopeProperty, code);
    qApp->setLayoutDirection(AppStrings(code).direction());
    // The property and the direction are set first, because sendEvent() delivers at once and
    // widgets retranslate while this loop runs. The search is recursive but leaves out the window
    // itself.
    const auto widgets = m_window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(widget, &change);
    }
}

void AppWindow::saveScreenshot(const QString &name)
{
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QTest::qWait(50);   // let pending layouts and pictures land
    m_window->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

bool AppWindow::waitForSnack(const QString &text, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return snackText() == text; }, timeoutMs);
}
