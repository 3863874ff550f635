#pragma once

#include "app_context.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
namespace toolkit {
class BusyButton;
}

// Scanning a physical tag. There is no camera scanner on the desktop: the screen explains that
// tags are scanned with the mobile app, and lets the owner link a tag here instead, by typing the
// serial printed on it or by opening a picture of its QR code. Either way the screen closes with
// the tag's code as its result, as a camera scan would; closed with the back control it gives
// nothing. A code is checked with the server before the screen closes: one that cannot be linked
// (to the pet in the route's "pet_id", when given) keeps the owner here with what they typed and
// says why.
class QrTagScannerScreen : public QWidget
{
    Q_OBJECT
public:
    explicit QrTagScannerScreen(AppContext context, QString petId = {}, QWidget *parent = nullptr);

    // The notice's English texts; the screen shows them in the UI language.
    static inline const QString title = QStringLiteral("Scan KiVo QR Tag");
    static inline const QString heading = QStringLiteral("Scan with the KiVo mobile app");
    static inline const QString explanation =
        QStringLiteral("To scan a physical KiVo QR tag, please use the KiVo mobile app on your Android or iPhone.");
    static inline const QString windowsNote =
        QStringLiteral("The Windows version is designed for managing your pets, tags, messages, and settings.");

    bool isReadingPicture() const { return m_readingPicture; }
    bool isChecking() const { return m_checking; }
    // The message shown under the linking controls ("" when none).
    QString errorText() const;

Q_SIGNALS:
    void readingPictureChanged(bool reading);
    void checkingChanged(bool checking);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildWindowsMessage(QWidget *parent);
    QWidget *buildDesktopLinking(QWidget *parent);
    void useTypedSerial();
    QCoro::Task<> openPicture();
    // Closes the screen with `code` as its result once the server says it can be linked.
    QCoro::Task<> checkAndFinish(QString code);
    void finishWith(const QString &code);
    void setChecking(bool checking);
    void showError(const QString &message);
    void setReadingPicture(bool reading);
    QString text(const QString &fa, const QString &en, const QString &tr) const;
    void retranslate();
    QString m_langCode;   // the language the texts are in

    AppContext m_context;
    QString m_petId;   // the pet the tag is for; empty: any of the owner's pets
    bool m_readingPicture = false;
    bool m_checking = false;
    QLabel *m_linkTitle = nullptr;
    QLabel *m_linkHint = nullptr;
    QLabel *m_serialLabel = nullptr;
    QLineEdit *m_serialField = nullptr;
    toolkit::BusyButton *m_useSerialButton = nullptr;
    toolkit::BusyButton *m_pictureButton = nullptr;
    QLabel *m_error = nullptr;
};
