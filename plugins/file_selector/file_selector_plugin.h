// File selection: the native dialog for opening one file.
//
// Channel "kivo/file_selector", method:
//   "openFile"  arguments: a QVariantMap with
//                 "label"      (QString, optional) the filter's name, e.g. "Images"
//                 "extensions" (QStringList, optional) e.g. {"jpg", "jpeg", "png"}; without a
//                              usable one every file is offered
//                 "title"      (QString, optional) the dialog's title
//               -> the chosen file's absolute path (QString), or a null QVariant when cancelled.
//               The dialog is window-modal over the app's view and does not block the event loop.
#pragma once

#include "plugins/plugin_entries.h"

inline constexpr char fileSelectorChannel[] = "kivo/file_selector";

