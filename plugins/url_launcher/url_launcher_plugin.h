// URL launching: opens web addresses and mail or phone links in the desktop's applications.
//
// Channel "kivo/url_launcher", methods (arguments: the address as QString):
//   "canLaunch"  -> bool: a well-formed absolute address with the scheme http or https (with a
//                   host), mailto or tel.
//   "launch"     -> bool: whether the desktop opened it; false without trying for an address
//                   that canLaunch refuses.
// Other schemes (file:, custom ones) are refused on purpose: addresses may come from what other
// people typed, and the desktop would run whatever program such a link names.
#pragma once

#include "plugins/plugin_entries.h"

inline constexpr char urlLauncherChannel[] = "kivo/url_launcher";

