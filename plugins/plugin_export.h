// Marks the entry points that the host calls in the plug-in libraries.
#pragma once

#if defined(_WIN32)
#if defined(KIVO_PLUGIN_BUILD)
#define KIVO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define KIVO_PLUGIN_EXPORT __declspec(dllimport)
#endif
#else
#define KIVO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
