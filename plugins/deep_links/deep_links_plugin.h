// Deep links: the receiver of kivo:// links.
//
// Channel "kivo/deep_links", methods:
//   "getInitialLink"  no arguments -> the link that started this process (QString: the first
//                     well-formed argument with the scheme "kivo:", of the arguments the host
//                     handed to DeepLinksPluginClaimInstance, or of the application's command line
//                     when it made no claim), or a null QVariant when it was started normally.
// Event stream "kivo/deep_links/events": every link handed over while the app runs, as a QString.
//   The launch link is not repeated on the stream.
//
// One instance per user session: the first start holds the session's instance lock and listens
// on a local socket private to the user. Every later start ends before opening a window: it hands
// its kivo: link over (the running window comes to the front), or only brings that window to the
// front when it has no link, or ends with a message when its link is malformed. The host asks with
// DeepLinksPluginClaimInstance (plugins/plugin_entries.h).
#pragma once

#include "plugins/plugin_entries.h"

#include <QString>
#include <QStringList>

inline constexpr char deepLinksChannel[] = "kivo/deep_links";
inline constexpr char deepLinksEventChannel[] = "kivo/deep_links/events";

// The first argument that is a well-formed kivo: link, or an empty string.
KIVO_PLUGIN_EXPORT QString deepLinksLaunchLink(const QStringList &arguments);

// Why `link` (a text that starts with "kivo:") is not a well-formed link, in words for the user,
// without the link's own text; empty when it is well-formed.
KIVO_PLUGIN_EXPORT QString deepLinksLinkProblem(const QString &link);
