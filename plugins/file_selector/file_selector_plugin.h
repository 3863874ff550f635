// File selection: the native dialogs for opening one file and for saving one.
//
// Channel "kivo/file_selector", method:
//   "openFile"  arguments: a QVariantMap with
//                 "label"      (QString, optional) the filter's name, e.g. "Images"
//                 "extensions" (QStringList, optional) e.g. {"jpg", "jpeg", "png"}; without a
//                              usable one every file is offered
//                 "title"      (QString, optional) the dialog's title
//               -> the chosen file's absolute path (QString), or a null QVariant when cancelled.
//   "saveFile"  arguments: a QVariantMap with
//                 "title"         (QString, optional) the dialog's title
//                 "suggestedName" (QString, optional) the file name offered first
//                 "types"         (QVariantList) of QVariantMaps {"label": QString, "extension": QString},
//                                 e.g. {"PNG image", "png"}; the first is chosen first
//               -> the chosen absolute path (QString), ending in the extension of the type chosen
//               (added when the user typed a name without it), or a null QVariant when cancelled.
//               The dialogs are window-modal over the app's view and do not block the event loop.
#pragma once

#include "plugins/plugin_entries.h"

inline constexpr char fileSelectorChannel[] = "kivo/file_selector";

