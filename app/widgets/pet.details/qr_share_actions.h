#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QMenu;
namespace toolkit {
class BusyButton;
}

// The QR tab's print-and-share actions beside the QR code: the code as a picture file (PNG at
// print resolution or SVG) and a lost-pet poster, saved as PDF or printed. Shown only while the
// pet has a public id; owned by the tab that shows it.
class QrShareActions : public QWidget
{
    Q_OBJECT
public:
    // Physical width of a saved QR picture, quiet zone included.
    static constexpr double savedCodeMillimetres = 60.0;
    static constexpr int printDotsPerInch = 300;

    explicit QrShareActions(QWidget *parent = nullptr);

    // The pet the actions are for; hidden while `publicId` is empty.
    void setPet(const QString &petId, const QString &publicId);
    bool isBusy() const { return m_busy; }
    // Opens the poster's menu (save as PDF, print) under its button, as a click on it does.
    void offerPoster();

Q_SIGNALS:
    void busyChanged(bool busy);

private:
    QCoro::Task<> saveQrCode();
    QCoro::Task<> makePoster(bool print);
    void setBusy(bool busy, toolkit::BusyButton *button);

    toolkit::BusyButton *m_saveQrButton = nullptr;
    toolkit::BusyButton *m_posterButton = nullptr;
    QMenu *m_posterMenu = nullptr;
    QString m_petId;
    QString m_publicId;
    bool m_busy = false;
};
