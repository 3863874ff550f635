// Notifications on Windows, whose Qt reaches no notification service: toasts in the Windows
// notification centre (windows_toast_centre.h). Linux hosts have none of this plug-in: the app
// speaks to the desktop's notification service itself.
//
// Channel "kivo/notifications", methods:
//   "show"       a map: "appName", "appUserModelId", "activatorGuid" (the app's registration, made
//                with the first toast), "title", "body", "payload" (all QString) -> true. Throws
//                engine::PlatformException with code "unavailable" and the system's error when
//                Windows refuses the registration or the toast.
//   "cancelAll"  no arguments -> null; withdraws every toast of the app.
// Event stream "kivo/notifications/events": the payload of a toast the user clicked, as a QString,
//   after the window has come to the front.
#pragma once

#include "plugins/plugin_entries.h"

inline constexpr char notificationsChannel[] = "kivo/notifications";
inline constexpr char notificationsEventChannel[] = "kivo/notifications/events";
