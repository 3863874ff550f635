// Permissions: on the desktop every permission the app asks about is granted.
//
// Channel "kivo/permissions", methods:
//   "checkPermissionStatus"  arguments: the permission's name (QString, e.g. "camera")
//                            -> "granted"
//   "requestPermissions"     arguments: the names (QStringList)
//                            -> QVariantMap name -> "granted"
// Arguments of another type throw engine::PlatformException with code "bad-arguments".
#pragma once

#include "plugins/plugin_entries.h"

inline constexpr char permissionsChannel[] = "kivo/permissions";

