// The entries of the native plug-ins, as the hosts call them: a registration entry per plug-in
// library, called once with the engine's registrar for that plug-in (five on every platform, and
// on Windows a sixth for notifications), and the deep-links plug-in's start-up claim. Needs
// nothing but the engine's C interface, so the Windows host can include it too.
#pragma once

#include "engine/kivo_engine.h"
#include "plugins/plugin_export.h"

// What a start of the app does, as DeepLinksPluginClaimInstance decides it.
enum DeepLinksClaim : int {
    DeepLinksClaimRun = 0,        // the first instance of the user's session: start the app
    DeepLinksClaimExit = 1,       // a running instance took the link, or came to the front: exit with 0
    DeepLinksClaimExitFailed = 2  // a malformed link, or a running instance that does not answer: exit with 2
};

extern "C" {
// One instance per user session. Called by the host once, right after the Qt application exists
// and before any window, with the arguments after the program path (UTF-8). A later start hands
// its kivo: link over to the running instance (or only brings its window to the front) and is
// told to end; what the user should know is written to standard error as "kivo: <message>". The
// arguments are kept: the registration takes the launch link from them.
KIVO_PLUGIN_EXPORT DeepLinksClaim DeepLinksPluginClaimInstance(int argc, const char *const *argv);

KIVO_PLUGIN_EXPORT void DeepLinksPluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
KIVO_PLUGIN_EXPORT void FileSelectorPluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
KIVO_PLUGIN_EXPORT void TimezonePluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
KIVO_PLUGIN_EXPORT void PermissionsPluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
KIVO_PLUGIN_EXPORT void UrlLauncherPluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
#if defined(_WIN32)
KIVO_PLUGIN_EXPORT void NotificationsPluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
#endif
}

// Registers every plug-in with the engine, in the order the app's start-up relies on (links
// first), each under its own registrar name.
inline void registerKivoPlugins(KivoEngineRef engine)
{
    DeepLinksPluginRegisterWithRegistrar(kivo_engine_get_plugin_registrar(engine, "DeepLinksPlugin"));
    FileSelectorPluginRegisterWithRegistrar(kivo_engine_get_plugin_registrar(engine, "FileSelectorPlugin"));
    TimezonePluginRegisterWithRegistrar(kivo_engine_get_plugin_registrar(engine, "TimezonePlugin"));
    PermissionsPluginRegisterWithRegistrar(kivo_engine_get_plugin_registrar(engine, "PermissionsPlugin"));
    UrlLauncherPluginRegisterWithRegistrar(kivo_engine_get_plugin_registrar(engine, "UrlLauncherPlugin"));
#if defined(_WIN32)
    NotificationsPluginRegisterWithRegistrar(kivo_engine_get_plugin_registrar(engine, "NotificationsPlugin"));
#endif
}
