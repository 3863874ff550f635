// kivo.exe: makes the engine, lets the deep-links plug-in decide whether this start is the
// session's instance, then opens the main window, starts the engine with the app library in it
// and runs the Windows message loop until the window is closed.
#include "host_window.h"

#include "engine/kivo_engine.h"
#include "plugins/plugin_entries.h"

#include <windows.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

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

    const std::vector<std::string> arguments = commandLineArguments();
    std::vector<const char *> argumentPointers;
    for (const std::string &argument : arguments)
        argumentPointers.push_back(argument.c_str());
    const int argumentCount = static_cast<int>(argumentPointers.size());

    KivoEngineSettings settings{};
    settings.assets_path = "data\\assets";
    settings.icu_data_path = "data\\icudtl.dat";
    settings.app_library_path = "data\\app.so";
    settings.entrypoint = "";
    settings.entrypoint_argc = argumentCount;
    settings.entrypoint_argv = argumentPointers.data();
    // Not started yet; it brings the Qt application that the claim below needs.
    KivoEngineRef engine = kivo_engine_create(&settings);
    if (!engine) {
        std::fputs("Failed to create engine.\n", stderr);
        std::fflush(stderr);
        return 1;
    }

    // One instance per session: a later start hands its link over, or brings the running window
    // to the front, and ends before opening a window of its own.
    const DeepLinksClaim claim = DeepLinksPluginClaimInstance(argumentCount, argumentPointers.data());
    if (claim != DeepLinksClaimRun) {
        kivo_engine_destroy(engine);
        CoUninitialize();
        return claim == DeepLinksClaimExit ? 0 : 2;
    }

    auto window = std::make_unique<HostWindow>(engine);
    if (!window->create(L"KiVo", {10, 10}, {390, 844})) {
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
