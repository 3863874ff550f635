// Time zone: the device's IANA time-zone id.
//
// Channel "kivo/timezone", method:
//   "getLocalTimezone"  no arguments -> the IANA id (QString), e.g. "Europe/Istanbul"; the TZ
//                       environment variable wins over the system setting. Throws
//                       engine::PlatformException with code "unavailable" when the device
//                       names no zone that the time-zone database knows (e.g. a POSIX rule).
#pragma once

#include "plugins/plugin_entries.h"

inline constexpr char timezoneChannel[] = "kivo/timezone";

