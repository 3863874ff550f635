#pragma once

#include <QFrame>
#include <QJsonObject>

#include <optional>

class QLabel;
class QToolButton;

namespace toolkit {
class NetworkImage;
}

// One pet of the home screen's list: a round photo (the Storage picture of `image_path`, or a
// pet icon when there is none), the name and the age line, and an info button at the end that
// asks for the pet's details; a click anywhere on the card asks the same. The list (PetList)
// reuses a card for another pet as it scrolls: setPet() shows another row in the same widgets.
// The info button sits alone in the grid cell of "infoArea", so that a badge can later share
// that cell over the button's top-right corner without moving anything.
// A lost pet carries a "Lost" badge beside its name (colour and text); a pet with unread finder
// messages carries a badge with their number before the info button, which opens the pet's inbox.
// Children: "petPhoto" (toolkit::NetworkImage), "petName", "lostBadge", "petAge", "infoArea",
// "infoButton", "reminderDot" (over the info button, hidden unless set), "inboxBadge".
class PetCard : public QFrame
{
    Q_OBJECT
public:
    explicit PetCard(const QJsonObject &pet, QWidget *parent = nullptr);

    // Shows another pet (a `pets` row): name, age, photo, badges and names read aloud follow;
    // the unread count and the reminder dot are the list's to set.
    void setPet(const QJsonObject &pet);
    QString petId() const { return m_petId; }
    // A pet whose wizard was left before its final save: the card says "Draft" ("draftBadge"),
    // and opening it continues the wizard.
    bool isDraft() const { return m_draft; }

    // The blinking dot of a pet with active reminders: a red circle 12 pixels across, 5 pixels in
    // from the top and right edges of the info button ("reminderDot"). The home screen drives its
    // opacity.
    void setReminderDotVisible(bool visible);
    bool hasReminderDot() const;
    void setReminderDotOpacity(qreal opacity);

    bool isLost() const { return m_lost; }
    // The badge of unread finder messages; hidden at 0.
    void setUnreadCount(int count);
    int unreadCount() const { return m_unread; }
    // The card's Tab stops in reading order: the unread badge (while shown), then the info button.
    QList<QWidget *> tabStops() const;

Q_SIGNALS:
    void detailsRequested(const QString &petId);
    void inboxRequested(const QString &petId);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void retranslate();
    void alignTexts();

    QString m_petId;
    std::optional<QString> m_name;
    std::optional<QString> m_birthDate;
    bool m_draft = false;
    QLabel *m_draftBadge = nullptr;
    toolkit::NetworkImage *m_photo = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_ageLabel = nullptr;
    QToolButton *m_infoButton = nullptr;
    QLabel *m_lostBadge = nullptr;
    QToolButton *m_inboxBadge = nullptr;
    bool m_lost = false;
    int m_unread = 0;
    class ReminderDot *m_dot = nullptr;
};
