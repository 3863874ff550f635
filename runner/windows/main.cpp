// kivo.exe: opens the main window, starts the engine with the app library in it and runs the
// Windows message loop until the window is closed.
#include "host_window.h"

#include "engine/kivo_engine.h"

#include <windows.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

// Started from the desktop under a debugger: the diagnostic output gets a console of its own.
void createConsole()
{
    if (!AllocConsole())
        return;
    FILE *reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    kivo_resync_output_streams();
}

// Strict: text with invalid UTF-16 (a lone surrogate) gives an empty string, not a guess.
std::string toUtf8(const wchar_t *text)
{
    const int length = static_cast<int>(wcslen(text));
    if (length == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string converted(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, converted.data(), size, nullptr, nullptr) != size)
        return {};
    return converted;
}

// The command line split by the Windows rules, without the program path, in UTF-8.
std::vector<std::string> commandLineArguments()
{
    int count = 0;
    wchar_t **split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!split)
        return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(toUtf8(split[i]));
    LocalFree(split);
    return arguments;
}

} // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    // Output goes to the console we were started from, if any.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        createConsole();

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineStartupSettings settings;
    settings.assetsPath = "data\\assets";
    settings.icuDataPath = "data\\icudtl.dat";
    settings.appLibraryPath = "data\\app.so";
    settings.entrypointArguments = commandLineArguments();

    auto window = std::make_unique<HostWindow>(std::move(settings));
    if (!window->create(L"kivo", {10, 10}, {390, 844})) {
        window.reset();
        return 1;
    }
    window->setQuitOnClose(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    window.reset();
    return 0;
}
