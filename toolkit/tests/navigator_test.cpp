// Navigator, spawn and awaited dialogs: route results, replacement, history removal, unknown
// routes and the fallback, page lifetime, lazy building and the process-wide key.
#include "toolkit/accessibility.h"
#include "toolkit/dialogs.h"
#include "toolkit/navigator.h"
#include "toolkit/spawn.h"
#include "toolkit/wait.h"

#include <QCoro/QCoroTimer>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using toolkit::Navigator;

namespace {

// A page that records the arguments it could read while being constructed.
class Page : public QLabel
{
    Q_OBJECT
public:
    // The page is built without a parent, so the arguments cannot be found by walking up to a
    // navigator. A value here means that the navigator made them known while the factory was
    // running.
    explicit Page(const QString &name)
        : QLabel(name)
        , argumentsInConstructor(Navigator::argumentsOf(this))
    {
        // The object name lets a test tell which factory's page is on top.
        setObjectName(name);
    }
    QVariant argumentsInConstructor;
};

// A type of its own lets currentScreen<OtherPage>() find the page when its route has no name to
// compare.
class OtherPage : public QWidget
{
    Q_OBJECT
};

// A form page with a field, deciding itself what going back means.
class FormPage : public QWidget, public toolkit::BackHandler
{
    Q_OBJECT
public:
    // The order of the controls matters: the button comes before the field, so a page that merely
    // focused its first control would fail the focus test. The placeholder and the tooltip are the
    // texts from which the accessible names are expected to come.
    FormPage()
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QPushButton(u"Help"_s, this));
        field = new QLineEdit(this);
        field->setPlaceholderText(u"Name"_s);
        layout->addWidget(field);
        icon = new QToolButton(this);
        icon->setToolTip(u"Close"_s);
        layout->addWidget(icon);
    }
    // Counts and does not pop, so a test can see both that the page was asked and that the history
    // was left alone.
    void goBack() override { ++backRequests; }
    QLineEdit *field;
    QToolButton *icon;
    int backRequests = 0;
    int releases = 0;

protected:
    // Counts the releases that reach the page itself, to tell whether the navigator kept the back
    // button's release to itself.
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
};

} // namespace

// Every test starts with a new, visible and empty navigator from init() and works on its history
// through the four routes of makeNavigator(). Tasks returned by a push are kept where the test
// needs the route's result; waitFor() then takes them by move.
class NavigatorTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void pop_completesPushWithValue();
    void pop_resumesAwaitingCoroutineAfterwards();
    void pop_lastRouteIsRefused();
    void replacement_completesReplacedWithNull();
    void removeUntil_clearsHistory_data();
    void removeUntil_clearsHistory();
    void popUntil_stopsAtMatchingRoute();
    void unknownRoute_data();
    void unknownRoute();
    void removedPages_areDeleted();
    void arguments_readableFromPageAndChildren();
    void namedRoute_isBuiltLazilyOnShow();
    void key_knowsNavigatorOnlyWhileShown();
    void destroyedNavigator_completesOpenRoutesWithNull();
    void routeChanged_reportsNewTop();
    void back_byKeysAndMouse_data();
    void back_byKeysAndMouse();
    void back_askedOfPageThatHandlesIt();
    void enteredPage_focusesFirstFieldAndNamesControls();

    void spawn_logsWhatEscapes_data();
    void spawn_logsWhatEscapes();

    void showDialog_returnsResult();
    void showDialog_deletedDialogCountsAsRejected();

private:
    Navigator *makeNavigator();
    // Owned by hand between init() and cleanup(). A test that deletes it early must set it to
    // null.
    Navigator *m_nav = nullptr;
    // The names of the routes in the order their factories ran, which shows when a page is built
    // and that it is not built twice.
    QStringList m_built;
};

// Returns a navigator that is not yet shown and has no routes open; the caller owns it and decides
// when to show it, which the lazy building test depends on.
Navigator *NavigatorTest::makeNavigator()
{
    auto *nav = new Navigator;
    QHash<QString, toolkit::RouteFactory> routes;
    for (const QString &name : {u"/a"_s, u"/b"_s, u"/c"_s, u"/d"_s}) {
        // The factories capture the test object to write to m_built, so a navigator made here must
        // not outlive it.
        routes.insert(name, [this](const toolkit::RouteSettings &route) -> QWidget * {
            m_built << route.name;
            return new Page(route.name);
        });
    }
    nav->setRoutes(routes);
    return nav;
}

void NavigatorTest::init()
{
    m_built.clear();
    m_nav = makeNavigator();
    m_nav->resize(400, 300);
    // Shown before any push, so that in most tests a pushed page is built at once and can be read
    // on the next line.
    m_nav->show();
}

void NavigatorTest::cleanup()
{
    // Runs after a failed test as well. Deleting null does nothing, which covers the test that has
    // already destroyed its navigator.
    delete m_nav;
    m_nav = nullptr;
}

void NavigatorTest::pop_completesPushWithValue()
{
    auto first = m_nav->pushNamed(u"/a"_s);
    auto second = m_nav->pushNamed(u"/b"_s, 5);
    QCOMPARE(m_nav->currentRouteName(), u"/b"_s);
    QCOMPARE(m_nav->currentScreen<Page>()->objectName(), u"/b"_s);
    QVERIFY(m_nav->currentScreen<Page>()->isVisible());

    QVERIFY(m_nav->pop(42));
    QCOMPARE(m_nav->currentRouteName(), u"/a"_s);
    QVERIFY(m_nav->currentScreen<Page>()->isVisible());
    QCOMPARE(toolkit::waitFor(std::move(second)), QVariant(42));
    // The result belongs to the popped route alone: /a is open again, so its push is still
    // pending.
    QVERIFY(!first.isReady());
}

void NavigatorTest::pop_resumesAwaitingCoroutineAfterwards()
{
    m_nav->pushNamed(u"/a"_s);
    QVariant result;
    bool resumed = false;
    // The lambda has no captures and takes pointers as parameters. Parameters are copied into the
    // coroutine's frame, whereas captures stay in the lambda object and would be lost if that went
    // away during a suspension.
    auto waiter = [](Navigator *nav, QVariant *result, bool *resumed) -> QCoro::Task<> {
        *result = co_await nav->pushNamed(u"/b"_s);
        *resumed = true;
    };
    // A QCoro task starts running when it is called and goes on to its first suspension, so /b is
    // already on top on the next line.
    auto task = waiter(m_nav, &result, &resumed);
    QCOMPARE(m_nav->currentRouteName(), u"/b"_s);

    m_nav->pop(u"picked"_s);
    QVERIFY(!resumed); // not from inside pop(): the navigator finishes first
    // The retry runs the event loop, which is where the waiting coroutine gets its turn.
    QTRY_VERIFY(resumed);
    QCOMPARE(result, QVariant(u"picked"_s));
}

void NavigatorTest::pop_lastRouteIsRefused()
{
    m_nav->pushNamed(u"/a"_s);
    QVERIFY(!m_nav->canPop());
    // Has to be set up before the call that warns. It also makes the warning compulsory: the test
    // fails if no matching message arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"last route"_s));
    QVERIFY(!m_nav->pop(1));
    QCOMPARE(m_nav->depth(), 1);
    QCOMPARE(m_nav->currentRouteName(), u"/a"_s);
}

// Two replacements follow each other above /a, first by name and then with a finished page. Each
// one completes the push it replaces with null and leaves the depth at 2, and the last one still
// receives the value of its own pop.
void NavigatorTest::replacement_completesReplacedWithNull()
{
    m_nav->pushNamed(u"/a"_s);
    auto replaced = m_nav->pushNamed(u"/b"_s);
    QPointer<QWidget> oldPage = m_nav->currentPage();

    auto named = m_nav->pushReplacementNamed(u"/c"_s, 7);
    QCOMPARE(m_nav->depth(), 2);
    QCOMPARE(m_nav->currentRouteName(), u"/c"_s);
    QCOMPARE(Navigator::argumentsOf(m_nav->currentPage()), QVariant(7));
    const QVariant result = toolkit::waitFor(std::move(replaced));
    QVERIFY(result.isNull());
    // Retried because the replaced page may be deleted only once the event loop runs; the QPointer
    // turns null at that moment.
    QTRY_VERIFY(!oldPage);

    auto *unnamedPage = new OtherPage;
    auto unnamed = m_nav->pushReplacement(unnamedPage);
    QCOMPARE(m_nav->depth(), 2);
    // A page pushed as a widget has no route name, so the name is empty and the page is recognised
    // by its pointer.
    QCOMPARE(m_nav->currentRouteName(), QString());
    QCOMPARE(m_nav->currentScreen<OtherPage>(), unnamedPage);
    QVERIFY(toolkit::waitFor(std::move(named)).isNull());

    m_nav->pop(u"done"_s);
    QCOMPARE(toolkit::waitFor(std::move(unnamed)), QVariant(u"done"_s));
    QCOMPARE(m_nav->currentRouteName(), u"/a"_s);
}

void NavigatorTest::removeUntil_clearsHistory_data()
{
    QTest::addColumn<QString>("keep");     // empty: remove all
    QTest::addColumn<QStringList>("left"); // history below the new route, bottom first

    QTest::newRow("remove all") << QString() << QStringList{};
    QTest::newRow("until /a") << u"/a"_s << QStringList{u"/a"_s};
    QTest::newRow("until /b") << u"/b"_s << QStringList{u"/a"_s, u"/b"_s};
    // A name that matches nothing lets the removal run through to the bottom, with the same
    // outcome as removing everything.
    QTest::newRow("until a name not there") << u"/x"_s << QStringList{};
}

void NavigatorTest::removeUntil_clearsHistory()
{
    QFETCH(QString, keep);
    QFETCH(QStringList, left);

    // A vector, since the tasks can be moved but not copied. Its indexes match those of `pages`,
    // so entry i is the push and the page of the same route.
    std::vector<QCoro::Task<QVariant>> opened;
    QList<QPointer<QWidget>> pages;
    for (const QString &name : {u"/a"_s, u"/b"_s, u"/c"_s}) {
        opened.push_back(m_nav->pushNamed(name));
        pages << m_nav->currentPage();
    }
    auto top = m_nav->pushNamedAndRemoveUntil(u"/d"_s, keep.isEmpty() ? toolkit::removeAll() : toolkit::routeNamed(keep));
    QCOMPARE(m_nav->currentRouteName(), u"/d"_s);
    // Of /a, /b and /c only the kept ones remain, plus the new /d: keeping up to /a gives a depth
    // of 2.
    QCOMPARE(m_nav->depth(), left.size() + 1);

    QStringList below;
    while (m_nav->canPop()) {
        m_nav->pop();
        // Popping uncovers the history from the top down, so prepending puts it bottom first, as
        // in the data. For "until /b" the loop sees /b and then /a and ends with {/a, /b}.
        below.prepend(m_nav->currentRouteName());
    }
    QCOMPARE(below, left);

    // Every removed route completed with null and lost its page.
    for (int i = int(left.size()); i < 3; ++i) {
        // The kept routes are the lowest ones, so the removed ones start at index left.size(). For
        // "until /a" these are 1 and 2, the routes /b and /c.
        QVERIFY(toolkit::waitFor(std::move(opened[i])).isNull());
        QTRY_VERIFY(!pages[i]);
    }
}

void NavigatorTest::popUntil_stopsAtMatchingRoute()
{
    m_nav->pushNamed(u"/a"_s);
    m_nav->pushNamed(u"/b"_s);
    auto c = m_nav->pushNamed(u"/c"_s);
    m_nav->pushNamed(u"/d"_s);
    // Takes the depth from 4 to 2: /d and /c go, while the matching route itself stays.
    m_nav->popUntil(toolkit::routeNamed(u"/b"_s));
    QCOMPARE(m_nav->currentRouteName(), u"/b"_s);
    QCOMPARE(m_nav->depth(), 2);
    QVERIFY(toolkit::waitFor(std::move(c)).isNull());

    m_nav->popUntil(toolkit::removeAll()); // never below the last route
    QCOMPARE(m_nav->depth(), 1);
    QCOMPARE(m_nav->currentRouteName(), u"/a"_s);
}

void NavigatorTest::unknownRoute_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withFallback");
    QTest::addColumn<bool>("fallbackPage"); // the fallback answers with a page

    // Differs from the registered /a in case alone, so the row also shows that route names are
    // matched exactly.
    QTest::newRow("no fallback") << u"/A"_s << false << false;
    // The fallback used in the test builds a page only for names containing "code=". For this one
    // it returns null, which must count as unknown just as having no fallback does.
    QTest::newRow("fallback has no page") << u"/nowhere"_s << true << false;
    QTest::newRow("fallback page") << u"/x?code=42"_s << true << true;
}

void NavigatorTest::unknownRoute()
{
    QFETCH(QString, name);
    QFETCH(bool, withFallback);
    QFETCH(bool, fallbackPage);

    if (withFallback) {
        m_nav->setFallback([](const toolkit::RouteSettings &route) -> QWidget * {
            return route.name.contains(u"code="_s) ? new Page(u"fallback"_s) : nullptr;
        });
    }
    m_nav->pushNamed(u"/a"_s);
    if (!fallbackPage)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Unknown route"_s));
    // The push itself does not throw for an unknown name; the error is kept in the task and comes
    // out when that is waited for.
    auto task = m_nav->pushNamed(name, u"arg"_s);

    if (fallbackPage) {
        auto *page = m_nav->currentScreen<Page>();
        QVERIFY(page);
        QCOMPARE(page->objectName(), u"fallback"_s);
        QCOMPARE(page->argumentsInConstructor, QVariant(u"arg"_s));
        // The name that was asked for, /x?code=42, is not taken over as the route's name.
        QCOMPARE(m_nav->currentRouteName(), QString()); // an unnamed page
        QCOMPARE(m_nav->depth(), 2);
        return;
    }
    QCOMPARE(m_nav->depth(), 1);
    QCOMPARE(m_nav->currentRouteName(), u"/a"_s);
    QString caught;
    // If nothing is thrown, `caught` stays empty and the comparison after the block fails, so the
    // exception is required and not just allowed.
    try {
        toolkit::waitFor(std::move(task));
    } catch (const toolkit::UnknownRouteException &e) {
        caught = e.routeName();
    }
    QCOMPARE(caught, name);
}

void NavigatorTest::removedPages_areDeleted()
{
    m_nav->pushNamed(u"/a"_s);
    m_nav->pushNamed(u"/b"_s);
    QPointer<QWidget> b = m_nav->currentPage();
    auto *timer = new QTimer(b); // a page's timer goes with it
    timer->start(10);
    QPointer<QTimer> timerAlive(timer);
    m_nav->pop();
    QTRY_VERIFY(!b);
    // Needs no retry: a QObject deletes its children with itself, so the timer is gone as soon as
    // the page is.
    QVERIFY(!timerAlive);
    // Going back to /a shows the page that was built before; a rebuild would add a third entry.
    QCOMPARE(m_built, (QStringList{u"/a"_s, u"/b"_s}));
}

void NavigatorTest::arguments_readableFromPageAndChildren()
{
    const QVariantMap arguments{{u"pet_id"_s, u"p1"_s}, {u"initial_tab"_s, 2}};
    m_nav->pushNamed(u"/a"_s, arguments);
    auto *page = m_nav->currentScreen<Page>();
    QCOMPARE(page->argumentsInConstructor, QVariant(arguments));
    // Two levels below the page, so the lookup has to climb past a widget that has no route of its
    // own.
    auto *inner = new QWidget(new QWidget(page));
    QCOMPARE(Navigator::argumentsOf(inner), QVariant(arguments));
    QCOMPARE(Navigator::routeOf(inner).name, u"/a"_s);
    QCOMPARE(Navigator::of(inner), m_nav);
    QWidget loose;
    // A widget outside a navigator is no error: it gets a null navigator and an invalid variant.
    QCOMPARE(Navigator::of(&loose), nullptr);
    QVERIFY(!Navigator::argumentsOf(&loose).isValid());
}

void NavigatorTest::namedRoute_isBuiltLazilyOnShow()
{
    // Makes its own navigator because the one from init() is already visible, and the point is
    // what happens before showing.
    std::unique_ptr<Navigator> nav(makeNavigator());
    nav->pushNamed(u"/a"_s);
    nav->pushNamed(u"/b"_s);
    QVERIFY(m_built.isEmpty());
    nav->show();
    // Only the top route is built on showing. The covered /a waits until the pop uncovers it,
    // which puts it second in the list.
    QCOMPARE(m_built, QStringList{u"/b"_s});
    nav->pop();
    QCOMPARE(m_built, (QStringList{u"/b"_s, u"/a"_s}));
}

void NavigatorTest::key_knowsNavigatorOnlyWhileShown()
{
    // Declared before the navigators and so destroyed after them, even when a failed check leaves
    // the function early. They hold a pointer to it.
    toolkit::NavigatorKey key;
    auto nav = std::make_unique<Navigator>();
    nav->setKey(&key);
    QCOMPARE(key.navigator(), nullptr);
    nav->show();
    QCOMPARE(key.navigator(), nav.get());

    // A rebuilt root takes the key over; the old one going away does not clear it.
    auto rebuilt = std::make_unique<Navigator>();
    rebuilt->setKey(&key);
    rebuilt->show();
    // The older navigator is destroyed after the newer one has taken the key. It must leave the
    // key alone, since that no longer points to it.
    nav.reset();
    QCOMPARE(key.navigator(), rebuilt.get());
    rebuilt.reset();
    QCOMPARE(key.navigator(), nullptr);
}

void NavigatorTest::destroyedNavigator_completesOpenRoutesWithNull()
{
    m_nav->pushNamed(u"/a"_s);
    auto task = m_nav->pushNamed(u"/b"_s);
    delete m_nav;
    // Keeps cleanup() from deleting the navigator a second time.
    m_nav = nullptr;
    QVERIFY(toolkit::waitFor(std::move(task)).isNull());
}

void NavigatorTest::routeChanged_reportsNewTop()
{
    QSignalSpy changed(m_nav, &Navigator::routeChanged);
    m_nav->pushNamed(u"/a"_s);
    m_nav->pushNamed(u"/b"_s);
    m_nav->pushReplacementNamed(u"/c"_s);
    m_nav->pop();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"last route"_s));
    m_nav->pop(); // refused: no signal
    QStringList names;
    for (const auto &args : changed)
        names << args.at(0).toString();
    // One signal per change, each carrying the name of the route then on top. The replacement
    // counts once, as /c, and the pop reports the uncovered /a.
    QCOMPARE(names, (QStringList{u"/a"_s, u"/b"_s, u"/c"_s, u"/a"_s}));
}

void NavigatorTest::back_byKeysAndMouse_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << u"esc"_s;
    QTest::newRow("Alt+Left") << u"alt-left"_s;
    QTest::newRow("mouse back button") << u"mouse"_s;
}

void NavigatorTest::back_byKeysAndMouse()
{
    QFETCH(QString, how);
    // Asks for the current page on each call, because the first step back removes the page that
    // received the event.
    const auto goBack = [&] {
        QWidget *page = m_nav->currentPage();
        if (how == u"esc"_s)
            QTest::keyClick(page, Qt::Key_Escape);
        else if (how == u"alt-left"_s)
            QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
        else
            QTest::mouseClick(page, Qt::BackButton);
    };
    m_nav->pushNamed(u"/a"_s);
    m_nav->pushNamed(u"/b"_s);
    QCOMPARE(m_nav->currentPage()->objectName(), u"/b"_s);
    goBack();
    QCOMPARE(m_nav->currentRouteName(), u"/a"_s);
    // The last route stays: nowhere to go back to.
    goBack();
    QCOMPARE(m_nav->currentRouteName(), u"/a"_s);
    QCOMPARE(m_nav->depth(), 1);
}

// Shows the difference between back() and pop(): a page that is a BackHandler is asked about going
// back and nothing is popped for it, whereas pop() removes the page without asking.
void NavigatorTest::back_askedOfPageThatHandlesIt()
{
    m_nav->pushNamed(u"/a"_s);
    auto *form = new FormPage;
    m_nav->push(form);
    QVERIFY(m_nav->canGoBack());
    QTest::keyClick(form->field, Qt::Key_Escape);   // a field lets Esc through to the navigator
    QCOMPARE(form->backRequests, 1);
    QCOMPARE(m_nav->depth(), 2);   // the page decides; nothing was popped for it
    // The back button's release is no click on the page; a left click after it arrives.
    QTest::mouseClick(form, Qt::BackButton);
    // A click is a press and a release. The count rises by one for the pair, so the release does
    // not ask a second time.
    QCOMPARE(form->backRequests, 2);
    QTest::mouseClick(form, Qt::LeftButton);
    QCOMPARE(form->releases, 1);

    // Alone on the stack it still counts as a way back.
    QVERIFY(m_nav->pop());
    auto *alone = new FormPage;
    m_nav->pushReplacement(alone);
    // The replacement leaves the form as the only route, so there is nothing to pop, yet the page
    // may still have something of its own to go back to.
    QVERIFY(!m_nav->canPop());
    QVERIFY(m_nav->canGoBack());
    QVERIFY(m_nav->back());
    QCOMPARE(alone->backRequests, 1);
}

void NavigatorTest::enteredPage_focusesFirstFieldAndNamesControls()
{
    m_nav->activateWindow();
    // There is no focus widget to compare with unless the window is active.
    QVERIFY(QTest::qWaitForWindowActive(m_nav));
    auto *form = new FormPage;
    m_nav->push(form);
    QTRY_COMPARE(QApplication::focusWidget(), form->field);
    QCOMPARE(form->field->accessibleName(), u"Name"_s);
    QCOMPARE(form->icon->accessibleName(), u"Close"_s);
    // A name set by hand is kept; names given by the navigator follow new texts.
    form->icon->setAccessibleName(u"Dismiss"_s);
    form->field->setPlaceholderText(u"Nom"_s);
    // Run again by hand after the texts changed. The field's name came from its placeholder and
    // follows it from "Name" to "Nom"; the icon's was set by the test and is left as it is.
    toolkit::nameControls(form);
    QCOMPARE(form->field->accessibleName(), u"Nom"_s);
    QCOMPARE(form->icon->accessibleName(), u"Dismiss"_s);

    // A page without fields takes the focus itself, so the back keys reach the navigator.
    m_nav->pushNamed(u"/c"_s);
    QTRY_COMPARE(QApplication::focusWidget(), m_nav->currentPage());
    QVERIFY(m_nav->pop());
    // Coming back to a covered page puts the focus on its field again.
    QTRY_COMPARE(QApplication::focusWidget(), form->field);

    // Over a page that had the focus, a new form still starts at its first field (not at the
    // button before it, where the switch of pages leaves the focus).
    auto *next = new FormPage;
    m_nav->push(next);
    QTRY_COMPARE(QApplication::focusWidget(), next->field);
}

// An exception can leave a coroutine during the call that starts it or later, when the event loop
// resumes it. Both ways must end in the log.
void NavigatorTest::spawn_logsWhatEscapes_data()
{
    QTest::addColumn<bool>("afterSuspension");
    QTest::newRow("before the first suspension") << false;
    QTest::newRow("after a suspension") << true;
}

void NavigatorTest::spawn_logsWhatEscapes()
{
    QFETCH(bool, afterSuspension);
    bool reached = false;
    // The flags are passed as parameters so that they live in the coroutine's frame, which
    // outlasts the call once it has suspended.
    auto failing = [](bool suspend, bool *reached) -> QCoro::Task<> {
        if (suspend) {
            QTimer timer;
            timer.start(1);
            // Waits for the timer's next timeout. The timer is a local of the coroutine and stays
            // alive in its frame during the suspension.
            co_await timer;
        }
        *reached = true;
        throw std::runtime_error("Network down");
    };
    // Set up before spawn(), since in the first row the exception is thrown during that call. The
    // pattern asks for the exception's own text too, so a bare warning is not enough.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Unhandled error.*Network down"_s));
    toolkit::spawn(failing(afterSuspension, &reached));
    QTRY_VERIFY(reached);
}

void NavigatorTest::showDialog_returnsResult()
{
    QDialog dialog;
    // -1 is neither Rejected (0) nor Accepted (1), so an unanswered question can be told from an
    // answered one.
    int answer = -1;
    auto ask = [](QDialog *dialog, int *answer) -> QCoro::Task<> { *answer = co_await toolkit::showDialog(dialog); };
    // Runs up to the wait for the answer, by which time the dialog must be open; accept() then
    // completes it through the event loop.
    auto task = ask(&dialog, &answer);
    QVERIFY(dialog.isVisible());
    QCOMPARE(answer, -1);
    dialog.accept();
    QTRY_COMPARE(answer, int(QDialog::Accepted));
    QVERIFY(task.isReady());
}

void NavigatorTest::showDialog_deletedDialogCountsAsRejected()
{
    auto *dialog = new QDialog;
    int answer = -1;
    auto ask = [](QDialog *dialog, int *answer) -> QCoro::Task<> { *answer = co_await toolkit::showDialog(dialog); };
    auto task = ask(dialog, &answer);
    // Nobody called accept() or reject(), so the waiting code gets its answer from the deletion
    // alone. Without one it would stay suspended for good.
    delete dialog; // its screen closed while the question was open
    QTRY_COMPARE(answer, int(QDialog::Rejected));
}

QTEST_MAIN(NavigatorTest)
#include "navigator_test.moc"
