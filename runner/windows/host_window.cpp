#include "host_window.h"

#include "plugins/plugin_entries.h"

#include <cstdio>

HostWindow::HostWindow(EngineStartupSettings settings)
    : m_settings(std::move(settings))
{
}

HostWindow::~HostWindow()
{
    // The base's destructor can no longer reach our onDestroying().
    onDestroying();
}

bool HostWindow::onCreated()
{
    if (!Win32Window::onCreated())
        return false;

    std::vector<const char *> arguments;
    for (const std::string &argument : m_settings.entrypointArguments)
        arguments.push_back(argument.c_str());
    KivoEngineSettings settings{};
    settings.assets_path = m_settings.assetsPath.c_str();
    settings.icu_data_path = m_settings.icuDataPath.c_str();
    settings.app_library_path = m_settings.appLibraryPath.c_str();
    settings.entrypoint = m_settings.entrypoint.c_str();
    settings.entrypoint_argc = static_cast<int>(arguments.size());
    settings.entrypoint_argv = arguments.data();

    const RECT area = clientArea();
    m_viewController = kivo_view_controller_create(area.right - area.left, area.bottom - area.top,
                                                   kivo_engine_create(&settings));
    if (!m_viewController) {
        std::fputs("Failed to create view controller.\n", stderr);
        std::fflush(stderr);
        return false;
    }
    KivoEngineRef engine = kivo_view_controller_get_engine(m_viewController);
    KivoViewRef view = kivo_view_controller_get_view(m_viewController);
    if (!engine || !view)
        return false;

    registerKivoPlugins(engine);
    attachContent(static_cast<HWND>(kivo_view_get_native_window(view)));
    // Shown only once the app has drawn: no empty frame flashes up at start.
    kivo_engine_set_next_frame_callback(
        engine, [](void *window) { static_cast<HostWindow *>(window)->show(); }, this);
    kivo_view_controller_force_redraw(m_viewController);
    return true;
}

void HostWindow::onDestroying()
{
    if (m_viewController) {
        kivo_view_controller_destroy(m_viewController);
        m_viewController = nullptr;
    }
    Win32Window::onDestroying();
}

LRESULT HostWindow::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_viewController) {
        intptr_t result = 0;
        if (kivo_view_controller_handle_top_level_message(m_viewController, window, message, wparam, lparam, &result))
            return result;
    }
    if (message == WM_FONTCHANGE && m_viewController)
        kivo_engine_reload_system_fonts(kivo_view_controller_get_engine(m_viewController));
    return Win32Window::handleMessage(window, message, wparam, lparam);
}
