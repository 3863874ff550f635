// The registration entries of the five native plug-ins, as the hosts call them: one per plug-in
// library, called once with the engine's registrar for that plug-in. Needs nothing but the
// engine's C interface, so the Windows host can include it too.
#pragma once

#include "engine/kivo_engine.h"
#include "plugins/plugin_export.h"

extern "C" {
KIVO_PLUGIN_EXPORT void DeepLinksPluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
KIVO_PLUGIN_EXPORT void FileSelectorPluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
KIVO_PLUGIN_EXPORT void TimezonePluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
KIVO_PLUGIN_EXPORT void PermissionsPluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
KIVO_PLUGIN_EXPORT void UrlLauncherPluginRegisterWithRegistrar(KivoPluginRegistrarRef registrar);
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
}
