// The UI engine: our small layer between the host executable and the app library.
//
// Hosts (runner/) reach it only through the C interface of engine/kivo_engine.h: an Engine from
// its start-up settings and a ViewController for it; the view controller loads the app library
// (data/app.so) and runs its entry routine on the UI thread once the event loop turns, so the
// host can register its plug-ins before the app asks for them. Plug-ins and the app use the C++
// classes below and talk only through named channels of the engine's Messenger.
#pragma once

#include "engine/kivo_engine.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stdexcept>

class QApplication;
class QWidget;

#define KIVO_ENGINE_EXPORT KIVO_ENGINE_API

namespace engine {

// What the host hands to the engine at start-up. Paths are relative to the executable's folder.
struct ProjectSettings
{
    QString assetsPath;          // "data/assets"
    QString icuDataPath;         // "data/icudtl.dat": kept for the host's step order; Qt brings ICU
    QString appLibraryPath;      // "data/app.so"
    QString entrypoint;          // empty: the app library's entry routine `main`
    QStringList entrypointArguments;
};

// A failure reported by the other side of a method channel.
class KIVO_ENGINE_EXPORT PlatformException : public std::runtime_error
{
public:
    PlatformException(QString code, QString message);
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

// No handler is registered for the channel (the plug-in is missing or failed to register).
class KIVO_ENGINE_EXPORT MissingPluginException : public std::runtime_error
{
public:
    explicit MissingPluginException(const QString &channel, const QString &method);
};

// A stream of events from a plug-in to the app (e.g. incoming links). Events sent before anyone
// listens are kept (up to a few hundred) and delivered, in order, once the first listener
// connects to event(): a plug-in may start sending before the app has subscribed.
class KIVO_ENGINE_EXPORT EventStream : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~EventStream() override;
    void emitEvent(const QVariant &value);
    void emitError(const QString &code, const QString &message) { Q_EMIT error(code, message); }
Q_SIGNALS:
    void event(const QVariant &value);
    void error(const QString &code, const QString &message);

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    void deliverPending();
    QList<QVariant> m_pending;
};

// Named method channels and event streams, one set per engine.
class KIVO_ENGINE_EXPORT Messenger : public QObject
{
    Q_OBJECT
public:
    // A handler answers one call; it may suspend (e.g. while a dialog is open) and may throw
    // PlatformException, or MissingPluginException for a method it does not know. The messenger
    // keeps its copy of the handler alive until the call has answered, so a capturing lambda
    // coroutine is safe.
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

    explicit Messenger(QObject *parent = nullptr);
    ~Messenger() override;

    void setMethodCallHandler(const QString &channel, Handler handler);   // empty handler removes
    bool hasHandler(const QString &channel) const;
    // Throws MissingPluginException when nobody handles the channel.
    QCoro::Task<QVariant> invokeMethod(QString channel, QString method, QVariant arguments = {});
    // The stream of a channel, created on first use and owned by the messenger.
    EventStream *eventStream(const QString &channel);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Given to each plug-in's registration entry.
class KIVO_ENGINE_EXPORT PluginRegistrar
{
public:
    PluginRegistrar(QString pluginName, Messenger *messenger, QWidget *view)
        : m_name(std::move(pluginName)), m_messenger(messenger), m_view(view) {}
    const QString &pluginName() const { return m_name; }
    Messenger *messenger() const { return m_messenger; }
    QWidget *view() const { return m_view; }   // parent for native dialogs

    // The same registrar as the hosts and the plug-in entries see it.
    KivoPluginRegistrarRef handle() { return reinterpret_cast<KivoPluginRegistrarRef>(this); }
    static PluginRegistrar *fromHandle(KivoPluginRegistrarRef handle)
    {
        return reinterpret_cast<PluginRegistrar *>(handle);
    }

private:
    QString m_name;
    Messenger *m_messenger;
    QWidget *m_view;
};

class Engine;

// The engine's view inside the host window, and its frame bookkeeping.
class KIVO_ENGINE_EXPORT ViewController
{
public:
    // Starts the engine: the app library is loaded at once; its entry routine runs when the
    // event loop next turns. view() is null when the app library cannot be loaded.
    ViewController(int width, int height, std::unique_ptr<Engine> engine);
    ~ViewController();   // deletes the view (and the app's root in it) unless it is gone already
    Engine *engine() const;
    QWidget *view() const;
    // Called once, at the next frame the engine presents: when the view shows content (the app's
    // root or the start-up error page) that is polished and laid out. If the view is visible that
    // is right after the content has been painted; if it is hidden (the host shows its window
    // only at this call) as soon as the content is ready to paint.
    void setNextFrameCallback(std::function<void()> callback);
    // Asks for a frame now; before the app has shown anything the frame follows its runApp().
    void forceRedraw();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class KIVO_ENGINE_EXPORT Engine
{
public:
    explicit Engine(ProjectSettings settings);
    ~Engine();
    const ProjectSettings &settings() const;
    Messenger *messenger() const;
    // A registrar for the named plug-in; valid while the engine lives.
    PluginRegistrar *registrarForPlugin(const QString &pluginName);
    // The view controller running this engine, if it has one.
    ViewController *viewController() const;

private:
    friend class ViewController;
    struct Private;
    std::unique_ptr<Private> d;
};

// The app library's side of the engine, reached from the app's entry routine.
class KIVO_ENGINE_EXPORT Binding
{
public:
    // The binding of the running engine. Without one (unit and widget tests) a standalone
    // binding is made: a messenger without host view, where runApp shows the root as its own
    // top-level window.
    static Binding &ensureInitialized();
    static bool isInitialized();
    Messenger *messenger() const;
    QStringList entrypointArguments() const;
    // Shows the app's root widget in the engine's view (filling it; the view owns it from now on)
    // and presents a frame. A second call replaces the root; the old one is deleted later.
    void runApp(QWidget *root);
    QWidget *view() const;
    QWidget *rootWidget() const;
};

// Signature of the app library's exported entry routine: `kivo_app_entry` returns the app's
// `main` as a coroutine factory. An exception escaping `main` is logged and, instead of the app,
// the view shows a short error page (the window must not stay invisible).
using EntryRoutine = QCoro::Task<> (*)();
using EntryLookup = EntryRoutine (*)();
inline constexpr char entrySymbol[] = "kivo_app_entry";

// Declares the app library's exported `kivo_app_entry`.
#if defined(_WIN32)
#define KIVO_APP_ENTRY extern "C" __declspec(dllexport)
#else
#define KIVO_APP_ENTRY extern "C" __attribute__((visibility("default")))
#endif

} // namespace engine
