#pragma once

#include <QString>

class QDialog;
class QImage;
class QPageSize;
class QPagedPaintDevice;
class QWidget;

// What the library of late features (late_features.cpp, data/app_late.so) offers the app: the
// features no first screen needs, whose libraries (zxing-cpp, Qt Print Support) would otherwise be
// loaded, and paid for, at every start. The app reaches it through latefeatures::api()
// (services/late_features.h), which loads the library when a feature is first used.
struct LateFeaturesApi
{
    // Bumped whenever a member changes, so that an app never calls into a stale library.
    static constexpr int currentVersion = 1;
    int version = currentVersion;

    // The text of the first QR code found in `picture`; false when there is none.
    bool (*readQrCode)(const QImage &picture, QString *text) = nullptr;
    // A print dialog (not yet shown) for a printer at high resolution with `pageSize` that prints
    // on the whole page as `documentName`; the printer lives as long as the dialog.
    QDialog *(*newPrintDialog)(QWidget *parent, const QPageSize &pageSize, const QString &documentName) = nullptr;
    // The printer a dialog of newPrintDialog() prints to, once the user accepted it.
    QPagedPaintDevice *(*printerOf)(QDialog *dialog) = nullptr;
};

// The library's one export.
using LateFeaturesEntry = const LateFeaturesApi *(*)();
inline constexpr char lateFeaturesEntryName[] = "kivo_late_features";
