/*
 * Hosts the engine's view in a Win32 window: creation passes the engine to a view controller and
 * attaches its view, messages go to that controller before the base class, and teardown destroys
 * it.
 */
#include "host_window.h"

#include "plugins/plugin_entries.h"

#include <cstdio>
#include <utility>

HostWindow::HostWindow(KivoEngineRef engine)
    : m_engine(engine)
{
}

HostWindow::~HostWindow()
{
    // The base's destructor can no longer reach our onDestroying().
    onDestroying();
    if (m_engine)
        kivo_engine_destroy(m_engine);   // the window was never made: the engine never started
}

bool HostWindow::onCreated()
{
    if (!Win32Window::onCreated())
        return false;

    const RECT area = clientArea();
    // The exchange nulls m_engine before the call, so the destructor cannot destroy an engine the
    // controller has taken.
    m_viewController = kivo_view_controller_create(area.right - area.left, area.bottom - area.top,
                                                   std::exchange(m_engine, nullptr));
    if (!m_viewController) {
        std::fputs("Failed to create view controller.\n", stderr);
        std::fflush(stderr);
        return false;
    }
    KivoEngineRef engine = kivo_view_controller_get_engine(m_viewController);
    KivoViewRef view = kivo_view_controller_get_view(m_viewController);
    // The controller stays set on this failure; onDestroying() releases it, at the latest from the
    // destructor.
    if (!engine || !view)
        return false;

    registerKivoPlugins(engine);
    attachContent(static_cast<HWND>(kivo_view_get_native_window(view)));
    // Shown only once the app has drawn: no empty frame flashes up at start.
    kivo_engine_set_next_frame_callback(
        engine, [](void *window) { static_cast<HostWindow *>(window)->show(); }, this);
    // Requested after the callback is set, because show() here depends on a further frame being
    // drawn.
    kivo_view_controller_force_redraw(m_viewController);
    return true;
}

void HostWindow::onDestroying()
{
    if (m_viewController) {
        kivo_view_controller_destroy(m_viewController);
        // Null makes a repeated call skip the destroy and sends later messages straight to the
        // base.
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
    // Reached only when the controller did not claim the message; the base still receives it
    // afterwards.
    if (message == WM_FONTCHANGE && m_viewController)
        kivo_engine_reload_system_fonts(kivo_view_controller_get_engine(m_viewController));
    return Win32Window::handleMessage(window, message, wparam, lparam);
}
