#pragma once

#include "services/pet_repository.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;
class SectionCard;
class QVBoxLayout;

// One message of the inbox, drawn from its row: tinted while unread (only the boolean true counts
// as read); "📍 Location" with "lat: …, lng: …" and the note for a position, which reacts to a
// click or Enter (tapped()) and shows a map icon; "💬 Message" with the text for anything else.
class InboxItem : public QFrame
{
    Q_OBJECT
public:
    explicit InboxItem(const RowMap &row, QWidget *parent = nullptr);

    const RowMap &row() const { return m_row; }
    bool isLocation() const { return m_location; }
    bool isUnread() const { return m_unread; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    RowMap m_row;
    bool m_location;
    bool m_unread;
    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
};

// The pet's inbox: the five newest messages and positions that finders left on its public
// profile, live, newest first; unread ones tinted. Clicking a position (or Enter on it) marks it
// read and then opens it in the web map; a position whose coordinates do not read as numbers is
// refused with a message. By default the card converts and opens positions with MapsAddress; the
// details screen may hand in its own operations. It does not scroll: put it in a scrolling page.
// Children: a SectionCard titled "🐾 " and the encouragement (its "sectionTitle"), "inboxBody" (a stack of "noMessagesText" and "inboxList" with the
// "inboxItem"s). Each item (properties "msgId", "unread", "location") holds "inboxItemTitle",
// "inboxItemText" and, for a position, "mapIcon".
class InboxCard : public QWidget
{
    Q_OBJECT
public:
    using ToDouble = std::function<std::optional<double>(const QJsonValue &value)>;
    using OpenInMaps = std::function<QCoro::Task<>(double latitude, double longitude)>;

    InboxCard(QString publicId, PetRepository repository, QWidget *parent = nullptr);

    QString publicId() const { return m_publicId; }
    void setToDouble(ToDouble toDouble) { m_toDouble = std::move(toDouble); }
    void setOpenInMaps(OpenInMaps openInMaps) { m_openInMaps = std::move(openInMaps); }
    const QList<RowMap> &rows() const { return m_rows; }

    // What a click on a position does: read its coordinates (refused with a message when they
    // are not numbers), mark the message read, then open the map.
    QCoro::Task<> openPosition(RowMap row);

Q_SIGNALS:
    // After each redraw from a delivery (or an error).
    void redrawn();
    // A position's handling ended (opened, refused or failed), for tests.
    void positionHandled(const QString &messageId);

protected:
    void changeEvent(QEvent *event) override;

private:
    void showRows();
    void retranslate();

    QString m_publicId;
    PetRepository m_repository;
    ToDouble m_toDouble;
    OpenInMaps m_openInMaps;
    RowListStream *m_stream = nullptr;
    QList<RowMap> m_rows;
    QSet<QString> m_opening;   // positions whose tap is being handled

    SectionCard *m_card = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_items = nullptr;
};
