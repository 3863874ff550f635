// The library of late features (late_features_api.h): QR codes read back from pictures with
// zxing-cpp, and printing through Qt Print Support.
#define ZX_USE_UTF8   // zxing-cpp's texts as UTF-8 std::string
#include "late_features/late_features_api.h"

#include <QImage>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>

#include <ZXing/ReadBarcode.h>

#if defined(_WIN32)
// C linkage keeps the symbol unmangled, so it matches lateFeaturesEntryName exactly.
#define KIVO_LATE_EXPORT extern "C" __declspec(dllexport)
#else
#define KIVO_LATE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

bool readQrCode(const QImage &picture, QString *text)
{
    if (picture.isNull())
        return false;
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    // The view borrows the pixels of `gray`, which must outlive the ReadBarcode() call. Rows may
    // be padded, so the stride is passed too: a converted picture 101 pixels wide takes 104 bytes
    // per line.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    // `text` is left untouched when nothing is found.
    if (!result.isValid())
        return false;
    *text = QString::fromStdString(result.text());
    return true;
}

QDialog *newPrintDialog(QWidget *parent, const QPageSize &pageSize, const QString &documentName)
{
    auto *printer = new QPrinter(QPrinter::HighResolution);
    printer->setPageSize(pageSize);
    // Puts the painter's origin at the paper's corner instead of inside the margins.
    printer->setFullPage(true);
    printer->setDocName(documentName);
    auto *dialog = new QPrintDialog(printer, parent);
    // The dialog only points at its printer; it goes with the dialog.
    QObject::connect(dialog, &QObject::destroyed, [printer] { delete printer; });
    return dialog;
}

QPagedPaintDevice *printerOf(QDialog *dialog)
{
    // A null dialog, or one that is no QPrintDialog, gives null.
    auto *printDialog = qobject_cast<QPrintDialog *>(dialog);
    return printDialog ? printDialog->printer() : nullptr;
}

} // namespace

KIVO_LATE_EXPORT const LateFeaturesApi *kivo_late_features()
{
    // Filled once, on the first call, and static, so the returned pointer stays valid while the
    // library is loaded. `version` keeps the default compiled into this library.
    static const LateFeaturesApi api = [] {
        LateFeaturesApi a;
        a.readQrCode = &readQrCode;
        a.newPrintDialog = &newPrintDialog;
        a.printerOf = &printerOf;
        return a;
    }();
    return &api;
}
