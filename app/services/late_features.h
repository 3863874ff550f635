#pragma once

#include "late_features/late_features_api.h"

// The app's way to the library of late features (data/app_late.so, late_features_api.h): loaded
// the first time a feature is used, from the data folder beside the program (or, for programs of
// the build tree such as tests, from the build's own data folder), and kept for the rest of the
// process. Safe to call from any thread.
namespace latefeatures {

// The library's features; null (said once in the log) when it cannot be loaded.
const LateFeaturesApi *api();

} // namespace latefeatures
