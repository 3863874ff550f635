#pragma once

#include "win32_window.h"

#include "engine/kivo_engine.h"

#include <string>
#include <vector>

// What the engine is started with; the paths are relative to the executable's folder.
struct EngineStartupSettings
{
    std::string assetsPath;
    std::string icuDataPath;
    std::string appLibraryPath;
    std::string entrypoint;   // empty: the app library's `main`
    std::vector<std::string> entrypointArguments;   // UTF-8
};

// The main window: the engine's view fills it, and it is first shown when the engine has drawn
// its first frame. It owns the view controller, and with it the running engine, from onCreated()
// to onDestroying().
class HostWindow : public Win32Window
{
public:
    explicit HostWindow(EngineStartupSettings settings);
    ~HostWindow() override;

protected:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreated() override;
    void onDestroying() override;

private:
    EngineStartupSettings m_settings;
    KivoViewControllerRef m_viewController = nullptr;
};
