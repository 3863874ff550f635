#pragma once

#include "win32_window.h"

#include "engine/kivo_engine.h"

// The main window: the engine's view fills it, and it is first shown when the engine has drawn
// its first frame. It owns the engine it is given until onCreated() starts it in a view
// controller, and then the view controller, with the running engine, until onDestroying().
class HostWindow : public Win32Window
{
public:
    explicit HostWindow(KivoEngineRef engine);
    ~HostWindow() override;

protected:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreated() override;
    void onDestroying() override;

private:
    KivoEngineRef m_engine = nullptr;   // not started yet
    KivoViewControllerRef m_viewController = nullptr;
};
