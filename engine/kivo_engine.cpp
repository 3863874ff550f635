// The C interface of engine/kivo_engine.h over the engine's C++ classes. The handles are the C++
// objects themselves; the wrappers only convert.
#include "engine/engine.h"
#include "engine/host_close.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <limits>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#include <shellscalingapi.h>
#endif

namespace {

engine::Engine *toEngine(KivoEngineRef engine)
{
    return reinterpret_cast<engine::Engine *>(engine);
}

KivoEngineRef toHandle(engine::Engine *engine)
{
    return reinterpret_cast<KivoEngineRef>(engine);
}

engine::ViewController *toController(KivoViewControllerRef controller)
{
    return reinterpret_cast<engine::ViewController *>(controller);
}

QString text(const char *utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// A host without Qt of its own (the Windows one) leaves the application object to us. It lives
// until the process ends: the app's objects may outlive the engine.
void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "kivo";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

} // namespace

extern "C" {

KivoEngineRef kivo_engine_create(const KivoEngineSettings *settings)
{
    if (!settings || !settings->app_library_path || !*settings->app_library_path)
        return nullptr;
    ensureApplication();
    engine::ProjectSettings project;
    project.assetsPath = text(settings->assets_path);
    project.icuDataPath = text(settings->icu_data_path);
    project.appLibraryPath = text(settings->app_library_path);
    project.entrypoint = text(settings->entrypoint);
    for (int i = 0; i < settings->entrypoint_argc; ++i)
        project.entrypointArguments.append(text(settings->entrypoint_argv[i]));
    return toHandle(new engine::Engine(std::move(project)));
}

void kivo_engine_destroy(KivoEngineRef engine)
{
    delete toEngine(engine);
}

KivoMessengerRef kivo_engine_get_messenger(KivoEngineRef engine)
{
    return reinterpret_cast<KivoMessengerRef>(toEngine(engine)->messenger());
}

KivoPluginRegistrarRef kivo_engine_get_plugin_registrar(KivoEngineRef engine, const char *plugin_name)
{
    return toEngine(engine)->registrarForPlugin(text(plugin_name))->handle();
}

void kivo_engine_set_next_frame_callback(KivoEngineRef engine, KivoFrameCallback callback, void *user_data)
{
    engine::ViewController *controller = toEngine(engine)->viewController();
    if (!controller)
        return;   // nothing presents frames without a view
    if (!callback) {
        controller->setNextFrameCallback(nullptr);
        return;
    }
    controller->setNextFrameCallback([callback, user_data] { callback(user_data); });
}

void kivo_engine_reload_system_fonts(KivoEngineRef)
{
    // Qt re-resolves every widget's font when the application font is set, which lays the text
    // out again with what is installed now.
    QApplication::setFont(QApplication::font());
}

KivoViewControllerRef kivo_view_controller_create(int width, int height, KivoEngineRef engine)
{
    if (!engine)
        return nullptr;
    auto controller = std::make_unique<engine::ViewController>(width, height,
                                                               std::unique_ptr<engine::Engine>(toEngine(engine)));
    if (!controller->view())
        return nullptr;
    return reinterpret_cast<KivoViewControllerRef>(controller.release());
}

void kivo_view_controller_destroy(KivoViewControllerRef controller)
{
    delete toController(controller);
}

KivoEngineRef kivo_view_controller_get_engine(KivoViewControllerRef controller)
{
    return toHandle(toController(controller)->engine());
}

KivoViewRef kivo_view_controller_get_view(KivoViewControllerRef controller)
{
    return reinterpret_cast<KivoViewRef>(toController(controller)->view());
}

void kivo_view_controller_force_redraw(KivoViewControllerRef controller)
{
    toController(controller)->forceRedraw();
}

bool kivo_view_controller_handle_top_level_message([[maybe_unused]] KivoViewControllerRef controller,
                                                   [[maybe_unused]] KivoNativeWindow window,
                                                   [[maybe_unused]] uint32_t message, uintptr_t, intptr_t,
                                                   [[maybe_unused]] intptr_t *result)
{
    // Our view is a native window of its own and receives its messages directly. The one message
    // only the top-level window gets that the app must hear is its closing: the app may have
    // edits to ask about first.
#if defined(_WIN32)
    if (message != WM_CLOSE || !controller || !result)
        return false;
    QWidget *view = toController(controller)->view();
    if (!view)
        return false;
    const char *relayName = "_kivo_host_close";
    auto *relay = static_cast<engine::HostClose *>(view->property(relayName).value<QObject *>());
    if (!relay) {
        const HWND host = static_cast<HWND>(window);
        relay = new engine::HostClose(view, [host] { PostMessageW(host, WM_CLOSE, 0, 0); });
        view->setProperty(relayName, QVariant::fromValue<QObject *>(relay));
    }
    if (relay->mayHostClose())
        return false;
    *result = 0;
    return true;
#else
    return false;
#endif
}

KivoNativeWindow kivo_view_get_native_window(KivoViewRef view)
{
    auto *widget = reinterpret_cast<QWidget *>(view);
#if defined(_WIN32)
    return reinterpret_cast<KivoNativeWindow>(widget->winId());
#else
    return widget;
#endif
}

unsigned int kivo_get_dpi_for_monitor_nearest(int x, int y)
{
#if defined(_WIN32)
    UINT dpiX = 96;
    UINT dpiY = 96;
    HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return 96;
    return dpiX;
#else
    // The monitor's whole scale, Qt's device pixel ratio included: a Qt host sizing its window by
    // it divides that ratio out again.
    ensureApplication();
    const QPoint point(x, y);
    QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (QScreen *candidate : QGuiApplication::screens()) {
            const QRect area = candidate->geometry();
            const qint64 dx = qMax(0, qMax(area.left() - x, x - area.right()));
            const qint64 dy = qMax(0, qMax(area.top() - y, y - area.bottom()));
            if (dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                screen = candidate;
            }
        }
    }
    if (!screen)
        return 96;
    return unsigned(qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio()));
#endif
}

void kivo_resync_output_streams(void)
{
#if defined(_WIN32)
    // This library may have a C runtime of its own: its streams are reopened onto the console too.
    FILE *reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    std::ios::sync_with_stdio(true);
}

} // extern "C"
