/*
 * Creates a top-level window, keeps one content window filling its client area, and fits its frame
 * to the DPI and the light or dark setting. create() passes the object along to CreateWindowExW;
 * windowProcedure() stores it with the window at WM_NCCREATE and hands later messages to
 * handleMessage(). destroy() is reached from create(), from the destructor and from WM_DESTROY, so
 * it has to stand repeated calls. The objects share one window class and a count without a lock,
 * so they belong on one thread.
 */
#include "win32_window.h"

#include "engine/kivo_engine.h"
#include "resources/resource.h"

#include <dwmapi.h>

#include <utility>

namespace {

constexpr wchar_t windowClassName[] = L"MAIN_HOST_WINDOW";

// The desktop window manager's attribute for a dark title bar (Windows 10 20H1 and later).
constexpr DWORD immersiveDarkModeAttribute = 20;

// Live Win32Window objects, and whether our window class is registered: the class goes with the
// last window object.
int g_liveWindows = 0;
bool g_classRegistered = false;

void registerWindowClass(WNDPROC procedure)
{
    // The class outlives a single window, so a second create() finds it in place. The procedure
    // given then is ignored.
    if (g_classRegistered)
        return;
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = nullptr;   // the engine's view paints everything
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = windowClassName;
    RegisterClassW(&windowClass);
    g_classRegistered = true;
}

void unregisterWindowClass()
{
    UnregisterClassW(windowClassName, GetModuleHandleW(nullptr));
    g_classRegistered = false;
}

// Title bar and borders follow the window's DPI. Looked up at run time: Windows versions before
// 10 (1607) do not have it.
void enableNonClientDpiScaling(HWND window)
{
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI *)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
    // Gives back only the reference taken by LoadLibraryW above.
    FreeLibrary(user32);
}

// Only the frame follows the system's light or dark mode; the content keeps the app's theme.
void applyTitleBarTheme(HWND window)
{
    DWORD appsUseLightTheme = 1;
    DWORD size = sizeof appsUseLightTheme;
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &appsUseLightTheme, &size);
    // With the value missing or of another type, the frame keeps the look it has.
    if (status != ERROR_SUCCESS)
        return;
    // The setting is stored the other way round: 0 gives TRUE, a dark bar, and 1 gives FALSE.
    // Passing FALSE matters too, as it turns a dark bar light again.
    const BOOL dark = appsUseLightTheme == 0;
    DwmSetWindowAttribute(window, immersiveDarkModeAttribute, &dark, sizeof dark);
}

} // namespace

Win32Window::Win32Window()
{
    ++g_liveWindows;
}

Win32Window::~Win32Window()
{
    // Lowered first, so that destroy() finds 0 when this is the last object. In a destructor,
    // onDestroying() runs as this class defines it, not as a derived class does, so a derived
    // class that needs its own version must call destroy() in its own destructor.
    --g_liveWindows;
    destroy();
}

// Replaces any window the object already has. The new one stays hidden until show(). False means
// that there is no window or that onCreated() refused.
bool Win32Window::create(const std::wstring &title, Point origin, Size size)
{
    destroy();
    registerWindowClass(&Win32Window::windowProcedure);

    const double scale = kivo_get_dpi_for_monitor_nearest(origin.x, origin.y) / 96.0;
    // Sizes are given for 96 DPI and fractions are cut off. At 120 DPI the scale is 1.25, so 390
    // by 844 becomes 487 by 1055.
    const auto scaled = [scale](int logical) { return static_cast<int>(logical * scale); };
    HWND window = CreateWindowExW(0, windowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x),
                                  scaled(origin.y), scaled(size.width), scaled(size.height), nullptr, nullptr,
                                  GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    applyTitleBarTheme(window);
    return onCreated();
}

bool Win32Window::show()
{
    // ShowWindow tells whether the window was visible before, not whether it worked, so the first
    // call gives false.
    return ShowWindow(m_window, SW_SHOWNORMAL);
}

void Win32Window::attachContent(HWND content)
{
    m_content = content;
    // The parent comes first, because MoveWindow then takes the position in this window's client
    // coordinates.
    SetParent(content, m_window);
    const RECT area = clientArea();
    MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::clientArea() const
{
    RECT area{};
    GetClientRect(m_window, &area);
    return area;
}

bool Win32Window::onCreated()
{
    return true;
}

void Win32Window::onDestroying()
{
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A few messages come before this one; they find no object and get the default handling.
    // Setting m_window here lets handlers use it while CreateWindowExW is still running.
    if (message == WM_NCCREATE) {
        auto *self = static_cast<Win32Window *>(reinterpret_cast<CREATESTRUCTW *>(lparam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->m_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->handleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // The window is already going, so destroy() must not find it and destroy it again. When
        // destroy() itself started this, onDestroying() runs a second time, so an override must
        // allow for that.
        m_window = nullptr;
        destroy();
        if (m_quitOnClose)
            PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        if (m_content) {
            const RECT area = clientArea();
            MoveWindow(m_content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
        }
        return 0;
    // The default handling would give the keyboard focus to this window instead of the content.
    case WM_ACTIVATE:
        if (m_content)
            SetFocus(m_content);
        return 0;
    case WM_DPICHANGED: {
        // Windows supplies a rectangle already scaled for the new DPI. Taking it changes the size,
        // and WM_SIZE then fits the content.
        const RECT *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void Win32Window::destroy()
{
    onDestroying();
    // Forgotten first: destroying it sends WM_DESTROY, which comes back here.
    if (HWND window = std::exchange(m_window, nullptr))
        DestroyWindow(window);
    // The count covers objects without a window too, so the class stays registered while create()
    // replaces one.
    if (g_liveWindows == 0 && g_classRegistered)
        unregisterWindowClass();
}
