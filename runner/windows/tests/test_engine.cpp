// A Win32 engine for testing the Windows host under wine. It implements the engine's C interface
// without Qt: the view is a child window that presents frames (drawn into a bitmap, then painted),
// and every call from the host, and every frame, is told on standard output, one line each.
//
// KIVO_TEST_ENGINE_MODE chooses what happens:
//   "refuse"  the view controller is refused (the app library "cannot be loaded");
//   "close"   (default) at the first frame: the windows as the user would see them; then the host
//             is offered a font change, a message that the engine handles and a new size; then
//             the main window is closed, as by the user;
//   "theme"   at the first frame the value AppsUseLightTheme is set to KIVO_TEST_NEXT_THEME (or
//             deleted when that is empty), the colourisation notice is sent, and the window closed.
#include "engine/kivo_engine.h"

#include <windows.h>
#include <shellscalingapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct KivoPluginRegistrar
{
    std::string name;
};

struct KivoView
{
    HWND window = nullptr;
};

struct KivoEngine
{
    // Held by pointer and kept until the engine goes, so the address given out for a plug-in name
    // stays the same however often it is asked for.
    std::map<std::string, std::unique_ptr<KivoPluginRegistrar>> registrars;
    // Good for one frame: present() clears it before calling it, and the host must set it again to
    // hear of another.
    KivoFrameCallback nextFrame = nullptr;
    void *nextFrameData = nullptr;
    KivoViewController *controller = nullptr;
};

struct KivoViewController
{
    // The controller owns the engine, so deleting the controller deletes the engine too. The
    // engine's pointer back to the controller owns nothing.
    std::unique_ptr<KivoEngine> engine;
    KivoView view;
    // The last frame drawn, null until the first one. present() replaces it and
    // kivo_view_controller_destroy() deletes the last.
    HBITMAP frame = nullptr;
    int frames = 0;
};

namespace {

constexpr wchar_t viewClassName[] = L"KIVO_TEST_ENGINE_VIEW";
// Both private messages are posted to the view, never sent, so their work starts from the message
// loop and not inside the call that asked for it.
constexpr UINT presentMessage = WM_APP + 1;
constexpr UINT afterFirstFrameMessage = WM_APP + 2;
// A message of the main window that this engine claims, answering handledResult.
constexpr UINT claimedMessage = WM_APP + 7;
constexpr LRESULT handledResult = 4242;

// Each line is flushed at once. Into a pipe, stdout would otherwise be held back in a buffer, and
// lines could arrive late or out of order with what is written to stderr.
void say(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Read afresh at each call. Callers compare only with "refuse" and "theme", so an unset, empty or
// unknown value behaves as "close".
std::string mode()
{
    const char *value = std::getenv("KIVO_TEST_ENGINE_MODE");
    return value ? value : "close";
}

// Gives two digits a byte, so a space, bracket or line break in an argument cannot upset the
// one-line output. The bytes are read as unsigned, or those from 0x80 up could give a negative
// index. For example 0xc3 gives 12 and 3, hence "c3".
std::string hex(const char *text)
{
    static const char digits[] = "0123456789abcdef";
    std::string result;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c) {
        result.push_back(digits[*c >> 4]);
        result.push_back(digits[*c & 15]);
    }
    return result;
}

RECT clientOf(HWND window)
{
    RECT area{};
    GetClientRect(window, &area);
    return area;
}

// Where the content lies in its parent's client coordinates, and its size.
RECT placementOf(HWND content)
{
    RECT area{};
    GetWindowRect(content, &area);
    // A RECT is laid out as two POINTs, hence the cast and the count of 2. A view whose corner
    // lies exactly on its parent's client origin comes out at 0,0, wherever the main window is on
    // the screen.
    MapWindowPoints(HWND_DESKTOP, GetParent(content), reinterpret_cast<POINT *>(&area), 2);
    return area;
}

void reportWindows(const char *label, HWND view)
{
    // Climbs from the view to its top-level window, so the engine needs no handle from the host.
    // The outer size includes title bar and borders, the client size does not.
    HWND main = GetAncestor(view, GA_ROOT);
    RECT outer{};
    GetWindowRect(main, &outer);
    const RECT client = clientOf(main);
    const RECT content = placementOf(view);
    say("%s window=%p visible=%d outer=%ld,%ld %ldx%ld client=%ldx%ld content=%ld,%ld %ldx%ld focus=%s awareness=%d",
        label, static_cast<void *>(main), IsWindowVisible(main) ? 1 : 0, outer.left, outer.top,
        outer.right - outer.left, outer.bottom - outer.top, client.right, client.bottom, content.left, content.top,
        content.right - content.left, content.bottom - content.top, GetFocus() == view ? "content" : "elsewhere",
        static_cast<int>(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext())));
}

// A null or empty text deletes the value, which is a different case from "0": that writes a DWORD
// of 0, which the host's title bar code takes as dark. Text that is no number also becomes 0.
void setThemeValue(const char *next)
{
    constexpr wchar_t key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    if (!next || !*next) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
        return;
    }
    const DWORD value = std::strtoul(next, nullptr, 10);
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &value, sizeof value);
}

// The messages to the main window are sent, so the host has finished reacting to one before the
// next line is told. The close is posted, so it waits until this function has returned.
void afterFirstFrame(HWND view)
{
    HWND main = GetAncestor(view, GA_ROOT);
    if (mode() == "theme") {
        setThemeValue(std::getenv("KIVO_TEST_NEXT_THEME"));
        say("colourisation changed");
        SendMessageW(main, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    } else {
        SendMessageW(main, WM_FONTCHANGE, 0, 0);
        say("claimed message answered %lld", static_cast<long long>(SendMessageW(main, claimedMessage, 0, 0)));
        // SWP_NOMOVE makes the 0,0 meaningless. 640 by 900 is the outer size in pixels, so the
        // client area reported next is smaller. If the host resizes the view in answer, WM_SIZE
        // posts another frame, which is queued ahead of the WM_CLOSE below.
        SetWindowPos(main, nullptr, 0, 0, 640, 900, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        reportWindows("resized", view);
    }
    PostMessageW(main, WM_CLOSE, 0, 0);
}

// One frame: drawn into the bitmap, then the window is asked to paint it, then the host hears of it.
void present(KivoViewController *controller)
{
    HWND view = controller->view.window;
    const RECT area = clientOf(view);
    HDC screen = GetDC(view);
    HDC memory = CreateCompatibleDC(screen);
    if (controller->frame)
        DeleteObject(controller->frame);
    // Made from the screen's context, because a fresh memory context holds a monochrome bitmap and
    // would give another of that kind. Each side is at least 1: a view 0 wide and 600 high gets a
    // bitmap of 1 by 600.
    controller->frame = CreateCompatibleBitmap(screen, area.right > 0 ? area.right : 1, area.bottom > 0 ? area.bottom : 1);
    HGDIOBJ previous = SelectObject(memory, controller->frame);
    HBRUSH teal = CreateSolidBrush(RGB(0x2f, 0x7f, 0x84));
    FillRect(memory, &area, teal);
    DeleteObject(teal);
    // The bitmap must be out of this context before WM_PAINT selects it into another, since a
    // bitmap can be in only one at a time, and before a later frame deletes it.
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(view, screen);
    InvalidateRect(view, nullptr, FALSE);

    ++controller->frames;
    KivoEngine *engine = controller->engine.get();
    // Told before the callback runs, so visible shows the main window's state before the host has
    // reacted to the frame.
    say("frame %d presented visible=%d", controller->frames, IsWindowVisible(GetAncestor(view, GA_ROOT)) ? 1 : 0);
    if (KivoFrameCallback callback = engine->nextFrame) {
        // Cleared before the call, so that a callback which sets a new one for the following frame
        // does not have it wiped out on return.
        engine->nextFrame = nullptr;
        callback(engine->nextFrameData);
    }
    // Comes after the callback, so the report includes whatever the host did to its windows there.
    // Only frame 1 starts the scripted steps; later frames, such as those from a resize, must not
    // start them again.
    if (controller->frames == 1) {
        reportWindows("first frame", view);
        PostMessageW(view, afterFirstFrameMessage, 0, 0);
    }
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null for messages that arrive while CreateWindowExW is still running, because the controller
    // is stored only after it returns. Hence the checks below.
    auto *controller = reinterpret_cast<KivoViewController *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case presentMessage:
        if (controller)
            present(controller);
        return 0;
    case afterFirstFrameMessage:
        afterFirstFrame(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint run even when there is no frame yet: they mark the area as
        // painted, and without them WM_PAINT would keep coming.
        HDC target = BeginPaint(window, &paint);
        if (controller && controller->frame) {
            HDC memory = CreateCompatibleDC(target);
            HGDIOBJ previous = SelectObject(memory, controller->frame);
            const RECT area = clientOf(window);
            BitBlt(target, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
            SelectObject(memory, previous);
            DeleteDC(memory);
        }
        EndPaint(window, &paint);
        return 0;
    }
    // Sizes set before the first frame draw nothing, so the first frame comes only from
    // kivo_view_controller_force_redraw().
    case WM_SIZE:
        // A new size is a new frame, as with a real engine.
        if (controller && controller->frames > 0)
            PostMessageW(window, presentMessage, 0, 0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Found from an address in this code, so it is right in a DLL as well, where
// GetModuleHandleW(nullptr) would name the program. The reference count is left alone, so nobody
// has to release the handle.
HINSTANCE thisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&viewProcedure), &module);
    return module;
}

} // namespace

extern "C" {

// Without settings or an app library path there is no engine and nothing is told. The arguments
// are only printed, not kept, so their pointers need to last just for this call.
KivoEngineRef kivo_engine_create(const KivoEngineSettings *settings)
{
    if (!settings || !settings->app_library_path || !*settings->app_library_path)
        return nullptr;
    say("engine assets=%s icu=%s app=%s entrypoint=%s", settings->assets_path, settings->icu_data_path,
        settings->app_library_path, settings->entrypoint ? settings->entrypoint : "(null)");
    for (int i = 0; i < settings->entrypoint_argc; ++i)
        say("argument [%s]", hex(settings->entrypoint_argv[i]).c_str());
    return new KivoEngine;
}

// For an engine that no controller has taken over, as when the host ends early. Once a controller
// owns it, calling this would delete it twice.
void kivo_engine_destroy(KivoEngineRef engine)
{
    say("engine destroyed");
    delete engine;
}

KivoMessengerRef kivo_engine_get_messenger(KivoEngineRef engine)
{
    // The messenger is the engine's own address under another type, a token that can be compared
    // or passed on but has no messenger behind it.
    return reinterpret_cast<KivoMessengerRef>(engine);
}

KivoPluginRegistrarRef kivo_engine_get_plugin_registrar(KivoEngineRef engine, const char *pluginName)
{
    // Looking up a new name adds an empty slot, which is filled below. A second request for the
    // name finds the same registrar, and the line is told each time.
    std::unique_ptr<KivoPluginRegistrar> &registrar = engine->registrars[pluginName];
    if (!registrar)
        registrar = std::make_unique<KivoPluginRegistrar>(KivoPluginRegistrar{pluginName});
    say("registrar %s %p", pluginName, static_cast<void *>(registrar.get()));
    return registrar.get();
}

void kivo_engine_set_next_frame_callback(KivoEngineRef engine, KivoFrameCallback callback, void *userData)
{
    engine->nextFrame = callback;
    engine->nextFrameData = userData;
    say("next frame callback set");
}

void kivo_engine_reload_system_fonts(KivoEngineRef)
{
    say("system fonts reloaded");
}

// Takes the engine over. In "refuse" mode it is deleted here, so the host must not destroy it
// after the null result.
KivoViewControllerRef kivo_view_controller_create(int width, int height, KivoEngineRef engine)
{
    say("view controller %dx%d", width, height);
    if (!engine || mode() == "refuse") {
        delete engine;
        return nullptr;
    }
    // Runs once per process, since registering the same class name again would fail. Later
    // controllers reuse the outcome.
    static const bool registered = [] {
        WNDCLASSW viewClass{};
        viewClass.lpfnWndProc = &viewProcedure;
        viewClass.hInstance = thisModule();
        viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        viewClass.lpszClassName = viewClassName;
        return RegisterClassW(&viewClass) != 0;
    }();
    if (!registered)
        return nullptr;
    auto controller = std::make_unique<KivoViewController>();
    controller->engine.reset(engine);
    engine->controller = controller.get();
    // A child of the message-only window until the host takes it into its main window.
    controller->view.window = CreateWindowExW(0, viewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                              HWND_MESSAGE, nullptr, thisModule(), nullptr);
    // The engine already belongs to the controller here, so this return frees both.
    if (!controller->view.window)
        return nullptr;
    SetWindowLongPtrW(controller->view.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller.get()));
    return controller.release();
}

void kivo_view_controller_destroy(KivoViewControllerRef controller)
{
    say("view controller destroyed after %d frames", controller->frames);
    // The view is a child of the main window and dies with it, so it may be gone already. If not,
    // it has to go before the controller, which its window procedure still uses.
    if (IsWindow(controller->view.window))
        DestroyWindow(controller->view.window);
    if (controller->frame)
        DeleteObject(controller->frame);
    // Takes the engine along without the line "engine destroyed", which therefore appears only
    // when the host destroys an engine itself.
    delete controller;
}

KivoEngineRef kivo_view_controller_get_engine(KivoViewControllerRef controller)
{
    return controller->engine.get();
}

KivoViewRef kivo_view_controller_get_view(KivoViewControllerRef controller)
{
    // Points into the controller, so it is valid only until the controller is destroyed.
    return &controller->view;
}

void kivo_view_controller_force_redraw(KivoViewControllerRef controller)
{
    HWND view = controller->view.window;
    say("redraw requested visible=%d", IsWindowVisible(GetAncestor(view, GA_ROOT)) ? 1 : 0);
    // Only queued: the host can ask before its message loop runs, and the frame is drawn once the
    // loop gets to it.
    PostMessageW(view, presentMessage, 0, 0);
}

bool kivo_view_controller_handle_top_level_message(KivoViewControllerRef, KivoNativeWindow, uint32_t message,
                                                   uintptr_t, intptr_t, intptr_t *result)
{
    // These two are told but not claimed, so false is returned, the result is left untouched and
    // the host goes on handling them itself.
    if (message == WM_FONTCHANGE || message == WM_DWMCOLORIZATIONCOLORCHANGED)
        say("offered message 0x%x", message);
    if (message != claimedMessage)
        return false;
    say("offered message 0x%x: handled", message);
    *result = handledResult;
    return true;
}

KivoNativeWindow kivo_view_get_native_window(KivoViewRef view)
{
    return view->window;
}

unsigned int kivo_get_dpi_for_monitor_nearest(int x, int y)
{
    UINT dpiX = 96;
    UINT dpiY = 96;
    HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
    // A failed query counts as 96, which the host turns into a scale of 1. A DPI of 144 would give
    // 1.5.
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        dpiX = 96;
    say("dpi at %d,%d: %u", x, y, dpiX);
    return dpiX;
}

void kivo_resync_output_streams(void)
{
    say("output streams resynchronised");
}

} // extern "C"
