#pragma once

#include <windows.h>

#include <string>

// A top-level window bound to one object of this class: created hidden and scaled by the DPI of
// its monitor, with one child window as its content, and a title bar that follows the system's
// light or dark setting. Subclasses set themselves up in onCreated() and answer messages in
// handleMessage(); all windows of the process share one window class.
class Win32Window
{
public:
    struct Point
    {
        int x;
        int y;
    };
    struct Size
    {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window, not yet visible, with origin and size in logical pixels (scaled by the
    // DPI of the monitor nearest to the origin), then sets it up: false when either fails.
    bool create(const std::wstring &title, Point origin, Size size);
    // Shows the window in its normal state (neither minimised nor maximised).
    bool show();
    // Makes `content` the child that fills the client area and has the keyboard focus.
    void attachContent(HWND content);
    // When true, destroying the window ends the thread's message loop.
    void setQuitOnClose(bool quitOnClose) { m_quitOnClose = quitOnClose; }
    RECT clientArea() const;
    HWND handle() const { return m_window; }

protected:
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // The window exists; false stops its creation. The base has nothing to set up.
    virtual bool onCreated();
    // Called before the window is destroyed.
    virtual void onDestroying();

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void destroy();

    HWND m_window = nullptr;
    HWND m_content = nullptr;
    bool m_quitOnClose = false;
};
