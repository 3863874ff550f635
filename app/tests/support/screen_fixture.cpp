/*
 * Hosts the app's real routes in a phone-sized window and gives tests the means to drive them:
 * typing, clicking, changing language and waiting for results. The waits keep the event loop
 * running, so network answers and timers go on meanwhile. The paths of finished requests of the
 * app's client collect in m_answered, which waitForAnswer() and answers() search. The destructor
 * puts back English, left-to-right layout and a signed-out client, so the next fixture does not
 * inherit them.
 */
#include "support/screen_fixture.h"

#include "app_context.h"
#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "supabase/client.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"
#include "toolkit/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <memory>

using namespace Qt::Literals::StringLiterals;

QWidget *detail::standInParent()
{
    // Never shown and never freed: stand-ins are few and live as long as the test program.
    static QWidget *parent = new QWidget;
    return parent;
}

void click(QAbstractButton *button)
{
    // A failed check records the failure and leaves this helper only; the calling test function
    // carries on with its next line.
    QVERIFY(button);
    QVERIFY2(button->isEnabled(), qPrintable(button->objectName() + u" is disabled"_s));
    QTest::mouseClick(button, Qt::LeftButton);
}

void type(QLineEdit *field, const QString &text)
{
    QVERIFY(field);
    // Typing goes in at the cursor and does not clear the field first.
    field->setFocus();
    QTest::keyClicks(field, text);
}

// Remembers whether TZ was set at all, because qgetenv gives the same empty value for an unset and
// an empty variable, and the C library treats those two differently.
LocalZone::LocalZone(const QByteArray &zone)
    : m_hadZone(qEnvironmentVariableIsSet("TZ")), m_savedZone(qgetenv("TZ"))
{
    qputenv("TZ", zone);
    // Makes the C library read the changed variable again; the destructor needs the same call.
    tzset();
}

LocalZone::~LocalZone()
{
    if (m_hadZone)
        qputenv("TZ", m_savedZone);
    else
        qunsetenv("TZ");
    tzset();
}

ScreenFixture::ScreenFixture()
    : m_window(new QWidget)
    , m_navigator(new toolkit::Navigator(m_window))
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        toolkit::Theme::apply(*app);
    KiVo::initAssets();
    const AppContext context = test_backend::appContext();
    m_navigator->setRoutes(KiVo::routes(context));
    m_navigator->setFallback(KiVo::routeFallback(context));
    m_navigator->setKey(&kivo::navigatorKey());
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    m_window->resize(390, 844);
    m_window->show();
    if (kivo::hasSupabase()) {
        // An entry means the request finished, not that it succeeded, and holds the path without
        // host or query. With m_window as context the connection ends with the window. Only the
        // client installed at this moment is watched.
        QObject::connect(kivo::supabase().network(), &QNetworkAccessManager::finished, m_window,
                         [this](QNetworkReply *reply) { m_answered.append(reply->url().path()); });
    }
}

ScreenFixture::~ScreenFixture()
{
    // The pages go first, so none of them reacts to the language change or the sign-out below. The
    // null pointer then makes switchLanguage() stop before it looks for widgets.
    delete m_window;
    m_window = nullptr;
    if (localeController().locale() != u"en"_s)
        switchLanguage(u"en"_s);
    // Needed even when the locale is already English, since a test may have changed the direction
    // by other means.
    qApp->setLayoutDirection(Qt::LeftToRight);
    if (kivo::hasSession())
        toolkit::waitFor(kivo::supabase().auth().signOut());
}

QWidget *ScreenFixture::openPage(const QString &route, const QVariant &arguments)
{
    m_navigator->pushNamed(route, arguments);
    return m_navigator->currentPage();
}

// Queues a call behind the events already posted and waits until it has run, so those have been
// handled too. The flag is shared because the call may still run after a timed-out wait has
// returned.
void ScreenFixture::settle()
{
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(qApp, [done] { *done = true; }, Qt::QueuedConnection);
    // Answers false only after 5 s, when the event loop never got to the call: nothing to add.
    (void)QTest::qWaitFor([&] { return *done; });
}

// Looks at answers since the fixture was built, so one that arrived before this call counts and
// ends the wait at once. settle() then lets work queued by the answer's handlers finish.
bool ScreenFixture::waitForAnswer(const QString &pathPart, int timeoutMs)
{
    const bool answered = QTest::qWaitFor(
        [&] { return std::any_of(m_answered.cbegin(), m_answered.cend(),
                                 [&](const QString &path) { return path.contains(pathPart); }); },
        timeoutMs);
    settle();
    return answered;
}

int ScreenFixture::answers(const QString &pathPart) const
{
    return int(std::count_if(m_answered.cbegin(), m_answered.cend(),
                             [&](const QString &path) { return path.contains(pathPart); }));
}

QString ScreenFixture::route() const
{
    return m_navigator->currentRouteName();
}

bool ScreenFixture::waitForRoute(const QString &name, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_navigator->currentRouteName() == name; }, timeoutMs);
}

// Text left in a hidden bar does not count: the result is empty unless the bar is visible.
QString ScreenFixture::snackText() const
{
    auto *bar = m_window->findChild<QWidget *>(u"snackBar"_s);
    auto *text = m_window->findChild<QLabel *>(u"snackText"_s);
    return bar && text && bar->isVisible() ? text->text() : QString();
}

bool ScreenFixture::waitForSnack(const QString &text, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return snackText() == text; }, timeoutMs);
}

void ScreenFixture::switchLanguage(const QString &code)
{
    // The locale change has to finish before the widgets are told to fetch their texts again.
    toolkit::waitFor(localeController().setLocale(code));
    qApp->setLayoutDirection(LocaleController::directionFor(code));
    if (!m_window)
        return;
    m_window->setProperty(AppStrings::scopeProperty, code);
    // A widget may replace its children while it retranslates: skip those gone meanwhile.
    const auto widgets = m_window->findChildren<QWidget *>();
    // Each QPointer turns null when its widget is destroyed, which a plain pointer in the list
    // would not.
    const QList<QPointer<QWidget>> alive(widgets.cbegin(), widgets.cend());
    for (const QPointer<QWidget> &widget : alive) {
        if (!widget)
            continue;
        // A new event for each widget, so that one receiver's accepted or ignored mark does not
        // reach the next.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(widget, &change);
    }
}

void ScreenFixture::saveScreenshot(const QString &name)
{
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    // Saving a picture does not create missing folders.
    QDir().mkpath(dir);
    // Let pending layouts and pictures land: everything posted so far runs before the grab.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    m_window->grab().save(QDir(dir).filePath(name + u".png"_s));
}

test_backend::TestUser ScreenFixture::signInNewUser(const QString &tag)
{
    // Uses the app's own client, so the pages see this user's session and the destructor signs it
    // out.
    return test_backend::createConfirmedUser(kivo::supabase(), tag);
}

test_backend::TestUser ScreenFixture::signInSharedUser(const QString &tag)
{
    return test_backend::sharedUser(kivo::supabase(), tag);
}
