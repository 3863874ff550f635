// The loadable app library's one export: the engine resolves it and runs the app's `main`.
#include "engine/engine.h"
#include "main.h"
#include "services/platform_facilities.h"

namespace {

QCoro::Task<> appEntry()
{
    // The app side of the native facilities comes first; each registration is guarded.
    platform::registerPlatformFacilities();
    co_await kivo::main();
}

} // namespace

KIVO_APP_ENTRY engine::EntryRoutine kivo_app_entry()
{
    return &appEntry;
}
