// Marks the entry points that the host calls in the plug-in libraries.
#pragma once

#define KIVO_PLUGIN_EXPORT __attribute__((visibility("default")))
