// A plug-in library standing in for one of the five: its registration entry only tells which
// registrar it was given.
#include "plugins/plugin_entries.h"

#include <cstdio>

void KIVO_STAND_IN_ENTRY(KivoPluginRegistrarRef registrar)
{
    std::printf("plugin %s %p\n", KIVO_STAND_IN_NAME, static_cast<void *>(registrar));
    std::fflush(stdout);
}
