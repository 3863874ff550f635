// Deep links: the receiver of kivo:// links.
//
// Channel "kivo/deep_links", methods:
//   "getInitialLink"  no arguments -> the link that started this process (QString: the first
//                     command-line argument with the scheme "kivo:"), or a null QVariant when it
//                     was started normally.
// Event stream "kivo/deep_links/events": every link handed over while the app runs, as a QString.
//   The launch link is not repeated on the stream.
//
// One instance per user session: the first instance listens on a local socket private to the
// user; a second start that carries a kivo: link hands the link over and exits at once. A second
// start without a link starts normally (it does not take over the socket, so links keep going to
// the first instance).
#pragma once

#include "plugins/plugin_entries.h"

#include <QString>
#include <QStringList>

inline constexpr char deepLinksChannel[] = "kivo/deep_links";
inline constexpr char deepLinksEventChannel[] = "kivo/deep_links/events";

// Called by the host right after the Qt application exists, with the arguments after the program
// path: true when they carry a kivo: link and a running instance took it over (the host then
// exits with 0 before opening any window).
KIVO_PLUGIN_EXPORT bool deepLinksForwardToRunningInstance(const QStringList &arguments);

// The first argument that is a well-formed kivo: link, or an empty string.
KIVO_PLUGIN_EXPORT QString deepLinksLaunchLink(const QStringList &arguments);
