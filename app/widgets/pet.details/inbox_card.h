#pragma once

#include "models/inbox_message.h"
#include "services/pet_repository.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;
class SectionCard;
class QVBoxLayout;

// One message of the inbox: tinted while unread (or unread when this visit of the inbox began);
// when it was sent, in the reader's language and calendar ("12 minutes ago" today); "💬 Message"
// with its text, or "📍 Shared a location" with the finder's note, the coordinates (selectable),
// a button that opens them in the web map and one that copies them. Clicking a position (or Enter
// on it) opens the map too (tapped()). Every entry has a delete button (deleteRequested()).
// Children: "inboxItemTitle", "inboxItemTime", "inboxItemText", "deleteMessageButton"; for a
// position "coordinatesText", "mapButton", "copyCoordinatesButton".
class InboxItem : public QFrame
{
    Q_OBJECT
public:
    explicit InboxItem(const InboxMessage &message, bool tinted, QWidget *parent = nullptr);

    const InboxMessage &message() const { return m_message; }
    bool isLocation() const { return m_message.isLocation(); }
    bool isUnread() const { return m_tinted; }
    // Writes "when" again against the current time ("just now" becomes "3 minutes ago").
    void refreshTime() { retranslate(); }
    // While its deletion is on its way, the delete button rests.
    void setDeleting(bool deleting);

Q_SIGNALS:
    void tapped();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    QString coordinates() const;

    InboxMessage m_message;
    bool m_tinted;
    QLabel *m_title = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_coordinates = nullptr;
    QToolButton *m_mapButton = nullptr;
    QToolButton *m_copyButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
};

// The pet's inbox: the five newest messages and positions that finders left on its public
// profile, live, newest first, and how often the profile was opened ("Profile opened 3 times,
// last 2 hours ago"). While the card is on screen, what it shows unread is marked read on the
// server (so the home badges and a second device agree); those entries keep their tint until the
// owner leaves. A position opens in the web map (marked read first); coordinates that do not read
// as numbers are refused with a message. The owner deletes an entry after a confirmation.
// Children: a SectionCard titled "🐾 " and the encouragement (its "sectionTitle"),
// "profileScansText", "inboxBody" (a stack of "noMessagesText" and "inboxList" with the
// "inboxItem"s; each has the properties "msgId", "unread", "location").
class InboxCard : public QWidget
{
    Q_OBJECT
public:
    using OpenInMaps = std::function<QCoro::Task<>(double latitude, double longitude)>;

    InboxCard(QString publicId, PetRepository repository, QWidget *parent = nullptr);

    QString publicId() const { return m_publicId; }
    void setOpenInMaps(OpenInMaps openInMaps) { m_openInMaps = std::move(openInMaps); }
    const QList<InboxMessage> &messages() const { return m_messages; }

    // What a click on a position does: read its coordinates (refused with a message when they
    // are not numbers), mark the message read, then open the map.
    QCoro::Task<> openPosition(InboxMessage message);
    // Asks, then deletes the message.
    QCoro::Task<> deleteMessage(InboxMessage message);

Q_SIGNALS:
    // After each redraw from a delivery (or an error).
    void redrawn();
    // A position's handling ended (opened, refused or failed), for tests.
    void positionHandled(const QString &messageId);
    // The shown unread messages were marked read on the server (or the marking failed).
    void markedRead();
    // The scan summary was read and shown.
    void scansShown();
    // A deletion ended (deleted, declined or failed).
    void deleteHandled(const QString &messageId);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showRows();
    void retranslate();
    void markShownRead();
    void showDeleting();
    QCoro::Task<> markRead(QStringList messageIds);
    QCoro::Task<> loadScans();
    void showScans();

    QString m_publicId;
    PetRepository m_repository;
    OpenInMaps m_openInMaps;
    RowListStream *m_stream = nullptr;
    QList<InboxMessage> m_messages;
    QSet<QString> m_opening;          // positions whose tap is being handled
    QSet<QString> m_tinted;           // unread when this visit began
    QSet<QString> m_marking;          // asked to be marked read
    QSet<QString> m_deleting;         // deletions on their way
    QSet<QString> m_deleted;          // gone here; a filtered live stream is not told of deletions
    std::optional<ProfileScans> m_scans;

    SectionCard *m_card = nullptr;
    QLabel *m_scansText = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_items = nullptr;
};
