// Tests of the engine: method channels, event streams, and how the view controller runs the app
// library's entry routine (including an app whose main fails).
#include "engine/engine.h"
#include "engine/host_close.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Suspends the calling coroutine without blocking the thread. The timer lives in the coroutine's
// frame, so it survives until its timeout, and the timeout arrives only while an event loop runs,
// which answer() provides.
QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// Turns a task into plain variables that a waiting loop can poll. QCoro starts a coroutine at
// once, so this runs up to the first suspension of the awaited task, or straight through if that
// has already finished. The flag is set last on both paths, after the value or the exception is
// stored.
template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error, bool *done)
{
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// The call's answer, running the event loop meanwhile. (QCoro::waitFor of this QCoro version
// never returns for a task that has already finished.)
QVariant answer(QCoro::Task<QVariant> task)
{
    // A separate flag marks the end, because an invalid QVariant is a legitimate answer and a
    // failed call leaves no value at all.
    std::optional<QVariant> value;
    std::exception_ptr error;
    bool done = false;
    collect(std::move(task), &value, &error, &done);
    // The condition is tested before the first wait, so a call that has already finished costs no
    // time; otherwise events are processed for up to 5 seconds.
    if (!QTest::qWaitFor([&] { return done; }, 5000))
        throw std::runtime_error("the call did not answer");
    // Rethrown here so that a test can catch the handler's own exception type around answer().
    if (error)
        std::rethrow_exception(error);
    return *value;
}

// The two arguments come back in entry_runsAfterLoopTurns_rootFillsView, where the app's root
// widget must report them in this order.
engine::ProjectSettings settingsFor(const QString &appLibrary)
{
    engine::ProjectSettings settings;
    settings.assetsPath = QStringLiteral("data/assets");
    settings.icuDataPath = QStringLiteral("data/icudtl.dat");
    settings.appLibraryPath = appLibrary;
    settings.entrypointArguments = {QStringLiteral("--flag"), QStringLiteral("kivo://login")};
    return settings;
}

// What a host does: a hidden window that shows itself at the engine's first frame.
struct Host
{
    QWidget window;
    std::unique_ptr<engine::ViewController> controller;
    int framesPresented = 0;

    explicit Host(const QString &appLibrary)
    {
        controller = std::make_unique<engine::ViewController>(
            390, 844, std::make_unique<engine::Engine>(settingsFor(appLibrary)));
        // Without a usable app library there is no view: nothing is laid out, no callback is set
        // and framesPresented stays 0.
        if (!controller->view())
            return;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(controller->view());
        window.resize(390, 844);
        // A frame callback is called once per setting, so the count stops at 1 however often the
        // window paints later.
        controller->setNextFrameCallback([this] {
            ++framesPresented;
            window.show();
        });
        // A hidden window gets no paint of its own accord, so the first frame has to be asked for;
        // it follows the app's first drawing, and the callback then shows the window.
        controller->forceRedraw();
    }
    // The layout has made the view a child of the window, and a widget deletes its children. The
    // controller therefore has to go while the window still stands.
    ~Host() { controller.reset(); }
};

} // namespace

// KIVO_TEST_APP_MODE stays in the process environment from one test to the next, so a test that
// lets the app's main run sets the mode before it creates the engine.
class EngineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs these slots in the order of declaration; a slot ending in _data is not a test
    // but fills the table for the test of the same name, which then runs once per row.
    void invoke_withoutHandler_throwsMissingPlugin();
    void invoke_suspendingHandler_answersLater();
    void invoke_handlerFailure_reachesCaller();
    void invoke_handlerRemovedWhileSuspended_callStillAnswers();
    void eventStream_eventsBeforeListener_deliveredInOrder();

    void standaloneBinding_runAppShowsTopLevel();

    void entry_runsAfterLoopTurns_rootFillsView();
    void entry_failure_showsErrorPageAndLogs_data();
    void entry_failure_showsErrorPageAndLogs();
    void missingLibraryOrEntry_noView_data();
    void missingLibraryOrEntry_noView();
    void frameCallback_whileVisible_firesAfterPaint();

    void cInterface_startsAppWithSettings_registrarsPerName();
    void cInterface_refusesViewOrSettings();

    void hostClose_askedOfTheApp_followsItsLaterClose();
};

void EngineTest::invoke_withoutHandler_throwsMissingPlugin()
{
    engine::Messenger messenger;
    messenger.setMethodCallHandler(QStringLiteral("a"), [](QString, QVariant) -> QCoro::Task<QVariant> {
        co_return 1;
    });
    // A null handler removes the earlier one, so the channel must behave as if none had ever been
    // set.
    messenger.setMethodCallHandler(QStringLiteral("a"), nullptr);
    QVERIFY(!messenger.hasHandler(QStringLiteral("a")));
    QVERIFY_THROWS_EXCEPTION(engine::MissingPluginException,
                             answer(messenger.invokeMethod(QStringLiteral("a"), QStringLiteral("m"))));
}

void EngineTest::invoke_suspendingHandler_answersLater()
{
    engine::Messenger messenger;
    const QString prefix = QStringLiteral("echo:");
    messenger.setMethodCallHandler(QStringLiteral("echo"),
                                   [prefix](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
                                       // The captured prefix is read only after this suspension,
                                       // so the handler's captures must outlive the invokeMethod()
                                       // call that started it.
                                       co_await pause(20ms);
                                       co_return QVariant(prefix + method + arguments.toString());
                                   });
    auto call = messenger.invokeMethod(QStringLiteral("echo"), QStringLiteral("say"), QStringLiteral("-hi"));
    // The handler has already started but is suspended in its pause, and no event loop has run
    // since, so the answer cannot be there yet. It later becomes "echo:" + "say" + "-hi".
    QVERIFY(!call.isReady());
    QCOMPARE(answer(std::move(call)).toString(), QStringLiteral("echo:say-hi"));
}

void EngineTest::invoke_handlerFailure_reachesCaller()
{
    engine::Messenger messenger;
    messenger.setMethodCallHandler(QStringLiteral("tz"), [](QString, QVariant) -> QCoro::Task<QVariant> {
        // Suspending first makes the exception leave a resumed coroutine, so it has to travel
        // through the task instead of up the caller's stack.
        co_await pause(1ms);
        throw engine::PlatformException(QStringLiteral("unavailable"), QStringLiteral("no zone"));
    });
    try {
        answer(messenger.invokeMethod(QStringLiteral("tz"), QStringLiteral("get")));
        QFAIL("no exception");
    } catch (const engine::PlatformException &e) {
        QCOMPARE(e.code(), QStringLiteral("unavailable"));
        QCOMPARE(e.message(), QStringLiteral("no zone"));
    }
}

void EngineTest::invoke_handlerRemovedWhileSuspended_callStillAnswers()
{
    engine::Messenger messenger;
    auto state = std::make_shared<int>(41);
    messenger.setMethodCallHandler(QStringLiteral("c"), [state](QString, QVariant) -> QCoro::Task<QVariant> {
        co_await pause(20ms);
        co_return *state + 1;   // reads the lambda's capture after the handler was removed
    });
    auto call = messenger.invokeMethod(QStringLiteral("c"), QStringLiteral("m"));
    // With the handler removed and the test's own pointer reset, only the suspended call can keep
    // the captured number alive. The answer 41 + 1 = 42 shows that it does.
    messenger.setMethodCallHandler(QStringLiteral("c"), nullptr);
    state.reset();
    QCOMPARE(answer(std::move(call)).toInt(), 42);
}

void EngineTest::eventStream_eventsBeforeListener_deliveredInOrder()
{
    engine::Messenger messenger;
    engine::EventStream *stream = messenger.eventStream(QStringLiteral("links"));
    // The same name gives the same stream, so the side that emits and the side that listens can
    // each look it up.
    QCOMPARE(messenger.eventStream(QStringLiteral("links")), stream);
    stream->emitEvent(QStringLiteral("kivo://one"));
    stream->emitEvent(QStringLiteral("kivo://two"));

    // Connecting the spy makes it the stream's first listener; the two events emitted before it
    // were kept for this moment.
    QSignalSpy spy(stream, &engine::EventStream::event);
    stream->emitEvent(QStringLiteral("kivo://three"));   // must not overtake the kept ones
    // The kept events arrive only once the event loop turns, hence the waiting comparison.
    QTRY_COMPARE(spy.size(), 3);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("kivo://one"));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("kivo://two"));
    QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("kivo://three"));

    stream->emitEvent(QStringLiteral("kivo://four"));   // with a listener: at once
    // No event loop runs between the emit and this check, so the delivery has to be direct once
    // the kept events are gone.
    QCOMPARE(spy.size(), 4);
}

void EngineTest::standaloneBinding_runAppShowsTopLevel()
{
    auto &binding = engine::Binding::ensureInitialized();
    QVERIFY(engine::Binding::isInitialized());
    QVERIFY(binding.messenger());
    QVERIFY(!binding.view());
    QVERIFY(&engine::Binding::ensureInitialized() == &binding);

    auto *root = new QLabel(QStringLiteral("root"));
    binding.runApp(root);
    QCOMPARE(binding.rootWidget(), root);
    // With no view controller there is no view to put the root into, so it becomes a window of its
    // own.
    QVERIFY(root->isWindow());
    QTRY_VERIFY(root->isVisible());
    // The label has no parent widget that would delete it, unlike a root placed inside an engine's
    // view.
    delete root;
}

void EngineTest::entry_runsAfterLoopTurns_rootFillsView()
{
    qputenv("KIVO_TEST_APP_MODE", "run");
    // Remembered so that the last check can prove that this very binding comes back, not merely a
    // new one like it.
    engine::Messenger *standalone = engine::Binding::ensureInitialized().messenger();
    {
        // The inner scope ends the host, and with it the engine, before the last check.
        Host host(QStringLiteral(KIVO_TEST_APP_LIBRARY));
        QVERIFY(host.controller->view());
        auto &binding = engine::Binding::ensureInitialized();
        QCOMPARE(binding.messenger(), host.controller->engine()->messenger());
        QCOMPARE(binding.view(), host.controller->view());
        // Nothing of the app has run yet: the host still registers its plug-ins here.
        QVERIFY(!binding.rootWidget());
        QCOMPARE(host.framesPresented, 0);

        // The waiting comparison turns the event loop, and only then does the app's main run, call
        // runApp() and lead to the first frame.
        QTRY_COMPARE(host.framesPresented, 1);
        QWidget *root = binding.rootWidget();
        QVERIFY(root);
        QCOMPARE(root->objectName(), QStringLiteral("testRoot"));
        QCOMPARE(root->parentWidget(), host.controller->view());
        // The test app copies the binding's entry-point arguments into this property, so the
        // comparison covers the way from the settings to the app.
        QCOMPARE(root->property("arguments").toStringList(),
                 (QStringList{QStringLiteral("--flag"), QStringLiteral("kivo://login")}));
        QVERIFY(host.window.isVisible());
        QTRY_VERIFY(root->isVisible());
        QCOMPARE(root->geometry(), host.controller->view()->rect());
        QCOMPARE(host.controller->view()->size(), QSize(390, 844));
    }
    // The engine is gone: tests after it get their standalone binding back.
    QCOMPARE(engine::Binding::ensureInitialized().messenger(), standalone);
}

void EngineTest::entry_failure_showsErrorPageAndLogs_data()
{
    // The mode selects the test app's behaviour and the message is what the error page must
    // contain. For "throw-later" the exception's code and text are joined, "unavailable" and "no
    // time zone" giving "unavailable: no time zone"; for "silent" main returns without runApp()
    // and the engine supplies the words.
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("throws at once") << QByteArray("throw") << QStringLiteral("the backend settings are broken");
    QTest::newRow("throws after awaiting") << QByteArray("throw-later") << QStringLiteral("unavailable: no time zone");
    QTest::newRow("shows nothing") << QByteArray("silent") << QStringLiteral("without showing a window");
}

void EngineTest::entry_failure_showsErrorPageAndLogs()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, message);
    qputenv("KIVO_TEST_APP_MODE", mode);
    // This also demands the message: the test fails if no critical log line matching "main"
    // arrives. It has to be set before the event loop runs the app.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("main")));

    Host host(QStringLiteral(KIVO_TEST_APP_LIBRARY));
    QVERIFY(host.controller->view());
    QTRY_COMPARE(host.framesPresented, 1);   // the window appears, not an invisible process
    // The error page stands in the view but does not count as the app's root widget.
    QVERIFY(!engine::Binding::ensureInitialized().rootWidget());
    auto *page = host.controller->view()->findChild<QWidget *>(QStringLiteral("startupErrorPage"));
    QVERIFY(page);
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("startupErrorTitle"))->text(),
             QStringLiteral("KiVo could not start."));
    QVERIFY2(page->findChild<QLabel *>(QStringLiteral("startupErrorText"))->text().contains(message),
             qPrintable(page->findChild<QLabel *>(QStringLiteral("startupErrorText"))->text()));
    QVERIFY(host.window.isVisible());
}

void EngineTest::missingLibraryOrEntry_noView_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("no such file") << QStringLiteral("data/nothing-here.so");
    // The engine's own library file exists but serves here as one without the app's entry routine,
    // so this row gets past the missing file and fails at the entry.
    QTest::newRow("library without entry") << QStringLiteral(KIVO_ENGINE_LIBRARY_FILE);
}

void EngineTest::missingLibraryOrEntry_noView()
{
    QFETCH(QString, library);
    engine::ViewController controller(390, 844, std::make_unique<engine::Engine>(settingsFor(library)));
    QVERIFY(!controller.view());
    // The C++ controller keeps its engine even when it could not start; the C function returns
    // NULL instead and destroys the engine.
    QVERIFY(controller.engine());
    controller.forceRedraw();   // harmless without a view
}

void EngineTest::frameCallback_whileVisible_firesAfterPaint()
{
    qputenv("KIVO_TEST_APP_MODE", "run");
    Host host(QStringLiteral(KIVO_TEST_APP_LIBRARY));
    QTRY_COMPARE(host.framesPresented, 1);
    // A window that is not exposed gets no paint events, so the order of paint and callback could
    // not be observed earlier.
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));

    bool painted = false;
    struct PaintSpy : QObject
    {
        bool *painted;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                *painted = true;
            // The spy only watches: returning false lets the root widget handle the event as
            // usual.
            return false;
        }
    } spy;
    spy.painted = &painted;
    engine::Binding::ensureInitialized().rootWidget()->installEventFilter(&spy);

    bool fired = false;
    bool paintedBeforeCallback = false;
    host.controller->setNextFrameCallback([&] {
        fired = true;
        // The flag is copied inside the callback, because a paint that came after it would set the
        // original too and hide a wrong order.
        paintedBeforeCallback = painted;
    });
    host.controller->forceRedraw();
    // forceRedraw() must only schedule the frame; a callback from within the call would fail here.
    QVERIFY(!fired);
    QTRY_VERIFY(fired);
    QVERIFY(paintedBeforeCallback);
}

void EngineTest::cInterface_startsAppWithSettings_registrarsPerName()
{
    qputenv("KIVO_TEST_APP_MODE", "run");
    const QByteArray library = QByteArrayLiteral(KIVO_TEST_APP_LIBRARY);
    // The escaped bytes are the UTF-8 form of the letters expected at the end of this test, which
    // shows that the C interface reads its strings as UTF-8.
    const char *arguments[] = {"--flag", "Kedi \xc4\x9f\xc3\xbc\xc5\x9f", ""};
    // The null entry point selects the library's main, and the 3 is the number of arguments in the
    // array.
    KivoEngineSettings settings{"data/assets", "data/icudtl.dat", library.constData(), nullptr, 3, arguments};
    KivoEngineRef engine = kivo_engine_create(&settings);
    QVERIFY(engine);

    // Registrars can be had before the engine has a view; a repeated name gives the same handle
    // and another name a different one.
    KivoPluginRegistrarRef links = kivo_engine_get_plugin_registrar(engine, "DeepLinksPlugin");
    QCOMPARE(kivo_engine_get_plugin_registrar(engine, "DeepLinksPlugin"), links);
    QCOMPARE_NE(kivo_engine_get_plugin_registrar(engine, "TimezonePlugin"), links);
    QCOMPARE(engine::PluginRegistrar::fromHandle(links)->pluginName(), QStringLiteral("DeepLinksPlugin"));
    QCOMPARE(reinterpret_cast<engine::Messenger *>(kivo_engine_get_messenger(engine)),
             engine::PluginRegistrar::fromHandle(links)->messenger());

    KivoViewControllerRef controller = kivo_view_controller_create(390, 844, engine);
    QVERIFY(controller);
    QCOMPARE(kivo_view_controller_get_engine(controller), engine);
    auto *view = static_cast<QWidget *>(kivo_view_get_native_window(kivo_view_controller_get_view(controller)));
    QVERIFY(view);
    QCOMPARE(view->size(), QSize(390, 844));
    intptr_t result = 0;
    // False means the engine did not handle the message, so a host would go on to process it
    // itself.
    QVERIFY(!kivo_view_controller_handle_top_level_message(controller, view, 0x1d, 0, 0, &result));

    int frames = 0;
    // A lambda without captures converts to the plain C function pointer; the counter therefore
    // travels through user_data.
    kivo_engine_set_next_frame_callback(engine, [](void *count) { ++*static_cast<int *>(count); }, &frames);
    kivo_view_controller_force_redraw(controller);
    QTRY_COMPARE(frames, 1);
    auto *root = view->findChild<QLabel *>(QStringLiteral("testRoot"));
    QVERIFY(root);
    QCOMPARE(root->property("arguments").toStringList(),
             (QStringList{QStringLiteral("--flag"), QStringLiteral("Kedi ğüş"), QString()}));
    // The controller took the engine over when it was created, so this ends both and
    // kivo_engine_destroy() must not follow.
    kivo_view_controller_destroy(controller);
}

void EngineTest::cInterface_refusesViewOrSettings()
{
    QVERIFY(!kivo_engine_create(nullptr));
    KivoEngineSettings noApp{"data/assets", "data/icudtl.dat", nullptr, nullptr, 0, nullptr};
    QVERIFY(!kivo_engine_create(&noApp));
    KivoEngineSettings missing{"data/assets", "data/icudtl.dat", "engine_test_data/none.so", nullptr, 0, nullptr};
    // Creation succeeds because it only checks that an app library is named; the file is first
    // looked for when the view controller is created.
    KivoEngineRef engine = kivo_engine_create(&missing);
    QVERIFY(engine);
    QVERIFY(!kivo_view_controller_create(390, 844, engine));   // and the engine is gone with it
    kivo_engine_destroy(kivo_engine_create(&missing));   // one that never got a view
}

namespace {

// Stands for the app's navigator: refuses a close while edits are unsaved.
class UnsavedEdits : public QObject
{
public:
    bool unsaved = true;
    int refused = 0;

protected:
    // Ignoring the event and also filtering it out keeps the widget from accepting it, so
    // QWidget::close() returns false and the widget stays visible. Once unsaved is false, the
    // close passes through untouched.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Close || !unsaved)
            return false;
        event->ignore();
        ++refused;
        return true;
    }
};

} // namespace

// The host's window closes only when the app lets it: a refused close leaves it open, and the
// app's own close of its view later (the owner answered its question) closes the host once.
void EngineTest::hostClose_askedOfTheApp_followsItsLaterClose()
{
    QWidget view;
    UnsavedEdits edits;
    view.installEventFilter(&edits);   // as the app's navigator does, before the host asks
    view.show();
    int hostClosed = 0;
    auto *relay = new engine::HostClose(&view, [&hostClosed] { ++hostClosed; });

    // Asking the question sends the view a close, which the single counted refusal proves; the
    // host's callback stays silent because nothing was closed.
    QVERIFY(!relay->mayHostClose());
    QCOMPARE(edits.refused, 1);
    QCOMPARE(hostClosed, 0);
    QVERIFY(view.isVisible());

    // Cancelled: still refused, the host stays.
    QVERIFY(!view.close());
    QCOMPARE(hostClosed, 0);

    // Saved or discarded: the app closes its view, and the host follows, once.
    edits.unsaved = false;
    // This close comes from the app and not from the host, so the relay has to tell the host
    // through its callback.
    QVERIFY(view.close());
    QCOMPARE(hostClosed, 1);
    // With the view already closed the answer is yes, and the count below stays at 1 although the
    // host asked again.
    QVERIFY(relay->mayHostClose());
    view.close();   // a second close does not close the host again
    QCOMPARE(hostClosed, 1);

    // Nothing unsaved: the host may close at once.
    QWidget other;
    int otherClosed = 0;
    auto *direct = new engine::HostClose(&other, [&otherClosed] { ++otherClosed; });
    // When the host itself asks and the app agrees, the return value is the whole answer; calling
    // the callback as well would make the host close twice.
    QVERIFY(direct->mayHostClose());
    QCOMPARE(otherClosed, 0);
}

// Creates the application object the widgets in these tests need, then runs the slots of
// EngineTest.
QTEST_MAIN(EngineTest)
#include "engine_test.moc"
