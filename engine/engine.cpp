#include "engine/engine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <map>
#include <unordered_map>

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

Q_LOGGING_CATEGORY(lcEngine, "kivo.engine")
// Frame timing lines are for the start-up benchmark; off unless QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(lcFrame, "kivo.engine.frame", QtWarningMsg)
// Why the app library could not be loaded. Off by default: the host's one line is all a failed
// start prints; QT_LOGGING_RULES="kivo.engine.load=true" tells the reason.
Q_LOGGING_CATEGORY(lcLoad, "kivo.engine.load", QtFatalMsg)

namespace engine {

namespace {

// Started when the host loads the engine library, which it links at load time: the process's
// own start, as near as we can see it.
QElapsedTimer &processClock()
{
    static QElapsedTimer clock;
    return clock;
}
[[maybe_unused]] const bool processClockStarted = (processClock().start(), true);

constexpr qsizetype maxPendingEvents = 256;

} // namespace

// ---- exceptions ----------------------------------------------------------------------------

PlatformException::PlatformException(QString code, QString message)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

MissingPluginException::MissingPluginException(const QString &channel, const QString &method)
    : std::runtime_error(QStringLiteral("No implementation found for method %1 on channel %2")
                             .arg(method, channel)
                             .toStdString())
{
}

// ---- event streams and the messenger --------------------------------------------------------

EventStream::~EventStream() = default;

void EventStream::emitEvent(const QVariant &value)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&EventStream::event)) && m_pending.isEmpty()) {
        Q_EMIT event(value);
        return;
    }
    if (m_pending.size() >= maxPendingEvents) {
        qCWarning(lcEngine) << "Event stream" << objectName() << "has no listener; dropping the oldest event";
        m_pending.removeFirst();
    }
    m_pending.append(value);
}

void EventStream::connectNotify(const QMetaMethod &signal)
{
    // Delivered on the next turn of the loop: the connection being made here is not usable yet.
    if (signal == QMetaMethod::fromSignal(&EventStream::event) && !m_pending.isEmpty())
        QMetaObject::invokeMethod(this, &EventStream::deliverPending, Qt::QueuedConnection);
}

void EventStream::deliverPending()
{
    while (!m_pending.isEmpty() && isSignalConnected(QMetaMethod::fromSignal(&EventStream::event)))
        Q_EMIT event(m_pending.takeFirst());
}

struct Messenger::Private
{
    std::unordered_map<QString, Handler> handlers;
    std::map<QString, EventStream *> streams;
};

Messenger::Messenger(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

Messenger::~Messenger() = default;

void Messenger::setMethodCallHandler(const QString &channel, Handler handler)
{
    if (handler)
        d->handlers[channel] = std::move(handler);
    else
        d->handlers.erase(channel);
}

bool Messenger::hasHandler(const QString &channel) const
{
    return d->handlers.contains(channel);
}

QCoro::Task<QVariant> Messenger::invokeMethod(QString channel, QString method, QVariant arguments)
{
    if (!hasHandler(channel))
        throw MissingPluginException(channel, method);
    // Our own copy: the handler may be replaced or removed while this call is suspended.
    const Handler handler = d->handlers.at(channel);
    co_return co_await handler(std::move(method), std::move(arguments));
}

EventStream *Messenger::eventStream(const QString &channel)
{
    EventStream *&stream = d->streams[channel];
    if (!stream) {
        stream = new EventStream(this);
        stream->setObjectName(channel);
    }
    return stream;
}

// ---- engine --------------------------------------------------------------------------------

struct Engine::Private
{
    ProjectSettings settings;
    std::unique_ptr<Messenger> messenger = std::make_unique<Messenger>();
    std::map<QString, std::unique_ptr<PluginRegistrar>> registrars;
    QPointer<QWidget> view;
    ViewController *controller = nullptr;
};

Engine::Engine(ProjectSettings settings)
    : d(std::make_unique<Private>())
{
    d->settings = std::move(settings);
    d->messenger->setObjectName(QStringLiteral("engineMessenger"));
}

Engine::~Engine() = default;

const ProjectSettings &Engine::settings() const
{
    return d->settings;
}

Messenger *Engine::messenger() const
{
    return d->messenger.get();
}

PluginRegistrar *Engine::registrarForPlugin(const QString &pluginName)
{
    std::unique_ptr<PluginRegistrar> &registrar = d->registrars[pluginName];
    if (!registrar)
        registrar = std::make_unique<PluginRegistrar>(pluginName, d->messenger.get(), d->view.data());
    return registrar.get();
}

ViewController *Engine::viewController() const
{
    return d->controller;
}

// ---- binding state -------------------------------------------------------------------------

namespace {

// What Binding answers: either the running engine's view controller or the standalone set-up
// of tests. One per process.
struct BindingState
{
    Messenger *messenger = nullptr;
    QStringList arguments;
    QPointer<QWidget> view;
    QPointer<QWidget> root;
    std::function<void(QWidget *)> attachRoot;   // set while an engine runs
};

BindingState *g_binding = nullptr;

} // namespace

// ---- view controller -----------------------------------------------------------------------

// Watches for the first paint inside the view after a frame was requested.
class FrameWatcher : public QObject
{
public:
    explicit FrameWatcher(std::function<void()> painted) : m_painted(std::move(painted)) {}

    void arm(QWidget *view)
    {
        m_view = view;
        if (!m_armed) {
            m_armed = true;
            qApp->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_armed && watched->isWidgetType() && m_view) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget == m_view || m_view->isAncestorOf(widget)) {
                m_armed = false;
                qApp->removeEventFilter(this);
                m_painted();
            }
        }
        return false;
    }

private:
    std::function<void()> m_painted;
    QPointer<QWidget> m_view;
    bool m_armed = false;
};

struct ViewController::Private
{
    std::unique_ptr<Engine> engine;
    QLibrary library;
    EntryRoutine entry = nullptr;
    QPointer<QWidget> view;
    QPointer<QWidget> content;   // the app's root, or the error page
    bool rootShown = false;
    bool firstFramePainted = false;
    std::function<void()> nextFrame;
    quint64 nextFrameGeneration = 0;   // which callback a seen paint may answer
    std::unique_ptr<FrameWatcher> watcher;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    BindingState binding;
    BindingState *previousBinding = nullptr;   // e.g. a standalone one of a test
#if defined(Q_OS_WIN)
    // A message-only window of ours, the view's parent until the host makes the view's window a
    // child of its own (kivo_view_get_native_window).
    HWND parking = nullptr;
#endif

    bool loadApp();
    void followHost();
    void setContent(QWidget *widget);
    void showErrorPage(const QString &message);
    void presentFrame();
    void paintSeen();
    void framePainted(quint64 generation);
    void fireNextFrame();
    static QCoro::Task<> runEntry(Private *d, std::weak_ptr<int> alive, EntryRoutine entry);
};

bool ViewController::Private::loadApp()
{
    const ProjectSettings &settings = engine->settings();
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(settings.appLibraryPath);
    library.setFileName(path);
    if (!library.load()) {
        qCCritical(lcLoad) << "Cannot load the app library:" << library.errorString();
        return false;
    }
    const QByteArray symbol = settings.entrypoint.isEmpty() ? QByteArray(entrySymbol) : settings.entrypoint.toUtf8();
    auto lookup = reinterpret_cast<EntryLookup>(library.resolve(symbol.constData()));
    if (!lookup) {
        qCCritical(lcLoad) << "The app library" << path << "has no entry routine" << symbol;
        return false;
    }
    entry = lookup();
    if (!entry) {
        qCCritical(lcLoad) << "The app library's entry routine gave no main";
        return false;
    }
    return true;
}

void ViewController::Private::setContent(QWidget *widget)
{
    if (content && content != widget) {
        view->layout()->removeWidget(content);
        content->hide();
        content->deleteLater();
    }
    content = widget;
    widget->setParent(view);
    view->layout()->addWidget(widget);
    widget->setVisible(true);
    presentFrame();
}

void ViewController::Private::showErrorPage(const QString &message)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("startupErrorPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *title = new QLabel(QStringLiteral("KiVo could not start."), page);
    title->setObjectName(QStringLiteral("startupErrorTitle"));
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    auto *detail = new QLabel(message, page);
    detail->setObjectName(QStringLiteral("startupErrorText"));
    detail->setWordWrap(true);
    detail->setTextFormat(Qt::PlainText);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addStretch();
    setContent(page);
}

// Windows: the view is shown once the host has taken its window into its own and shows that
// (Qt cannot see the host's window, which is not one of its own). Elsewhere the host holds the
// view as a widget and shows it with itself.
void ViewController::Private::followHost()
{
#if defined(Q_OS_WIN)
    if (!view || view->isVisible() || !view->windowHandle())
        return;
    const HWND own = HWND(view->winId());
    const HWND host = GetAncestor(own, GA_PARENT);
    if (!host || host == parking || host == GetDesktopWindow() || !IsWindowVisible(GetAncestor(host, GA_ROOT)))
        return;
    // Where the host has put the window, which it may have done just now, as its own was shown:
    // Qt would otherwise put it back where it last saw it.
    RECT area{};
    GetWindowRect(own, &area);
    MapWindowPoints(HWND_DESKTOP, host, reinterpret_cast<POINT *>(&area), 2);
    const qreal ratio = view->windowHandle()->devicePixelRatio();
    view->setGeometry(QRectF(area.left / ratio, area.top / ratio, (area.right - area.left) / ratio,
                             (area.bottom - area.top) / ratio)
                          .toRect());
    view->show();
#endif
}

void ViewController::Private::presentFrame()
{
    if (!view)
        return;
    followHost();
    if (!content) {
        view->update();   // nothing of the app yet: the frame follows its runApp()
        return;
    }
    content->ensurePolished();
    view->layout()->activate();
    if (!firstFramePainted || (nextFrame && view->isVisible()))
        watcher->arm(view);
    if (view->isVisible())
        view->update();
    else if (nextFrame)
        QTimer::singleShot(0, view, [this, generation = nextFrameGeneration] {
            if (generation == nextFrameGeneration)
                fireNextFrame();
        });
}

void ViewController::Private::paintSeen()
{
    // Reported once the paint has been flushed; only a callback set before this paint answers it.
    QTimer::singleShot(0, view, [this, generation = nextFrameGeneration] { framePainted(generation); });
}

void ViewController::Private::framePainted(quint64 generation)
{
    if (!firstFramePainted) {
        firstFramePainted = true;
        qCInfo(lcFrame) << "First frame presented after" << processClock().elapsed() << "ms";
    }
    if (generation == nextFrameGeneration)
        fireNextFrame();
}

void ViewController::Private::fireNextFrame()
{
    if (!nextFrame || !content)
        return;
    // Taken out first: the callback may ask for the next frame again.
    auto callback = std::exchange(nextFrame, nullptr);
    callback();
    // The host may have shown its window just now: the view follows and draws its first frame.
    if (view && !view->isVisible()) {
        followHost();
        if (view->isVisible() && !firstFramePainted)
            watcher->arm(view);
    }
}

QCoro::Task<> ViewController::Private::runEntry(Private *d, std::weak_ptr<int> alive, EntryRoutine entry)
{
    bool failed = false;
    QString failure;
    try {
        co_await entry();
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        failure = QStringLiteral("unknown error");
    }
    if (failed)
        qCCritical(lcEngine).noquote() << "Unhandled error in the app's main:" << failure;
    if (alive.expired())
        co_return;   // the host shut the engine down while main was still starting
    if (failed && !d->rootShown) {
        d->showErrorPage(failure);
    } else if (!d->rootShown) {
        qCCritical(lcEngine) << "The app's main finished without showing a root widget";
        d->showErrorPage(QStringLiteral("The app finished its start-up without showing a window."));
    }
}

ViewController::ViewController(int width, int height, std::unique_ptr<Engine> engine)
    : d(std::make_unique<Private>())
{
    d->engine = std::move(engine);
    if (!d->engine)
        return;
    d->engine->d->controller = this;
    if (!d->loadApp())
        return;

    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("engineView"));
    view->resize(width, height);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->view = view;
    d->engine->d->view = view;
#if defined(Q_OS_WIN)
    // The view's window is a child window from the start (no frame or caption of its own), which
    // Qt takes for embedded in a native window of another toolkit: it places popups by the real
    // parent's position on screen and gives dialogs the host's window as owner.
    d->parking = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (d->parking)
        view->setProperty("_q_embedded_native_parent_handle", QVariant::fromValue(WId(d->parking)));
    view->winId();
#endif
    d->watcher = std::make_unique<FrameWatcher>([p = d.get()] { p->paintSeen(); });

    d->binding.messenger = d->engine->messenger();
    d->binding.arguments = d->engine->settings().entrypointArguments;
    d->binding.view = view;
    d->binding.attachRoot = [p = d.get()](QWidget *root) {
        p->binding.root = root;
        p->rootShown = true;
        p->setContent(root);
    };
    d->previousBinding = g_binding;
    g_binding = &d->binding;

    // The app's main runs once the loop turns, so the host can register its plug-ins first.
    QTimer::singleShot(0, view, [p = d.get()] { Private::runEntry(p, p->alive, p->entry); });
}

ViewController::~ViewController()
{
    if (g_binding == &d->binding)
        g_binding = d->previousBinding;
    d->alive.reset();
    if (d->engine)
        d->engine->d->controller = nullptr;
    delete d->view.data();
#if defined(Q_OS_WIN)
    if (d->parking)
        DestroyWindow(d->parking);
#endif
    // The app library stays loaded: objects and coroutines of the app may outlive us until exit.
}

Engine *ViewController::engine() const
{
    return d->engine.get();
}

QWidget *ViewController::view() const
{
    return d->view.data();
}

void ViewController::setNextFrameCallback(std::function<void()> callback)
{
    d->nextFrame = std::move(callback);
    ++d->nextFrameGeneration;
}

void ViewController::forceRedraw()
{
    d->presentFrame();
}

// ---- binding -------------------------------------------------------------------------------

Binding &Binding::ensureInitialized()
{
    static Binding binding;
    if (!g_binding) {
        // Standalone (tests): lives until the process ends, like the engine's own would.
        auto *state = new BindingState;
        state->messenger = new Messenger;
        state->messenger->setObjectName(QStringLiteral("standaloneMessenger"));
        g_binding = state;
    }
    return binding;
}

bool Binding::isInitialized()
{
    return g_binding != nullptr;
}

Messenger *Binding::messenger() const
{
    return g_binding ? g_binding->messenger : nullptr;
}

QStringList Binding::entrypointArguments() const
{
    return g_binding ? g_binding->arguments : QStringList();
}

void Binding::runApp(QWidget *root)
{
    if (!root)
        return;
    ensureInitialized();
    BindingState &state = *g_binding;
    if (state.attachRoot) {
        state.attachRoot(root);
        return;
    }
    if (state.root && state.root != root)
        state.root->deleteLater();
    state.root = root;
    root->show();
}

QWidget *Binding::view() const
{
    return g_binding ? g_binding->view.data() : nullptr;
}

QWidget *Binding::rootWidget() const
{
    return g_binding ? g_binding->root.data() : nullptr;
}

} // namespace engine
