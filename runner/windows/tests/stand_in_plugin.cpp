// A plug-in library standing in for one of the five: its registration entry only tells which
// registrar it was given. The deep-links stand-in also has the start-up claim, which tells what it
// was handed and decides as KIVO_TEST_CLAIM asks: "run" (default), "exit" or "failed".
#include "plugins/plugin_entries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void KIVO_STAND_IN_ENTRY(KivoPluginRegistrarRef registrar)
{
    std::printf("plugin %s %p\n", KIVO_STAND_IN_NAME, static_cast<void *>(registrar));
    std::fflush(stdout);
}

#if defined(KIVO_STAND_IN_CLAIM)
DeepLinksClaim DeepLinksPluginClaimInstance(int argc, const char *const *argv)
{
    std::printf("claim %d", argc);
    for (int i = 0; i < argc; ++i) {
        std::printf(" [");
        for (const unsigned char *c = reinterpret_cast<const unsigned char *>(argv[i]); *c; ++c)
            std::printf("%02x", *c);
        std::printf("]");
    }
    std::printf("\n");
    std::fflush(stdout);

    const char *asked = std::getenv("KIVO_TEST_CLAIM");
    if (asked && std::strcmp(asked, "exit") == 0)
        return DeepLinksClaimExit;
    if (asked && std::strcmp(asked, "failed") == 0) {
        std::fputs("kivo: The link was not opened: it is not a valid address.\n", stderr);
        std::fflush(stderr);
        return DeepLinksClaimExitFailed;
    }
    return DeepLinksClaimRun;
}
#endif
