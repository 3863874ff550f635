#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;
class PetCard;

// The home screen's pets as cards, with cards made only for what can be seen: a column as tall
// as every card would make it, inside a vertical scroll area ("petList", scrollArea()), holding
// PetCard widgets for the rows in view and one more at each end, the row that holds the keyboard
// focus with its neighbours, and the first and the last row (so that Tab and Shift+Tab enter the
// list where the whole list begins and ends). Cards that leave the view show the rows that come
// into it. A row's height is measured when its card is laid out; rows not seen yet count as high
// as the plainest card seen. The Tab order runs from tabBefore through the cards in list order to
// tabAfter. The home screen keeps the data; the list only shows it.
// Made with its scroll area, which the caller places and which owns the list.
// Names: "petList" (the area), "petListColumn" (this list); PetCard "petCard" for each card.
class PetList : public QWidget
{
    Q_OBJECT
public:
    PetList();
    ~PetList() override;

    QScrollArea *scrollArea() const { return m_area; }

    // The pets (`pets` rows) in the order shown. A card of a pet that is still listed stays
    // that pet's card.
    void setPets(const QList<QJsonObject> &pets);
    int count() const { return int(m_rows.size()); }
    // Whether the listed pet is lost; none for a pet not listed.
    std::optional<bool> isLost(const QString &petId) const;

    // The pets whose cards carry the reminder dot, and the dots' opacity.
    void setReminderPets(const QSet<QString> &petIds);
    void setReminderDotOpacity(qreal opacity);
    // Whether a card with a dot has some part on screen.
    bool reminderDotInView() const;

    // Where a pet's unread finder messages are counted; asked for each card as it is shown.
    void setUnreadCounts(std::function<int(const QString &)> unreadOf);
    // The counts changed: the cards shown ask again.
    void refreshUnreadCounts();

    // The Tab stops just before the first card and just after the last.
    void setTabNeighbours(QWidget *before, QWidget *after);

Q_SIGNALS:
    // A card asked for its pet (a click on it or its info button); `draft` says it is one.
    void detailsRequested(const QString &petId, bool draft);
    void inboxRequested(const QString &petId);
    // The cards were laid out again (scrolled, resized, another list): what is on screen may
    // have changed.
    void cardsPlaced();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row
    {
        QJsonObject pet;
        QString petId;
        bool lost = false;
        int height = -1;   // measured at m_measuredWidth; -1 until then
    };

    // Makes, reuses and places the cards for what is in view now.
    void placeCards();
    void schedulePlacing();
    void forgetHeights();
    void computeTops();
    int heightOf(int row) const;
    int cardWidth() const;
    QList<int> rowsWanted() const;
    PetCard *makeCard(int row);
    void bind(PetCard *card, int row);
    void decorate(PetCard *card);   // the dot and the unread count of the pet it shows
    void retire(PetCard *card);
    void chainTabOrder();

    QScrollArea *m_area = nullptr;
    std::vector<Row> m_rows;
    QHash<QString, int> m_rowOf;               // pet id -> row
    std::vector<int> m_tops;                   // each row's top in this column; valid unless m_topsDirty
    int m_total = 0;                           // the column's height
    bool m_topsDirty = true;
    int m_estimate = 0;                        // a row not measured yet; 0: nothing measured
    int m_measuredWidth = -1;
    QMap<int, PetCard *> m_cards;              // row -> its card, in list order
    QList<PetCard *> m_spare;                  // cards whose pet left the list, reused next
    QList<PetCard *> m_chained;                // the cards in the Tab order as last chained
    QSet<QString> m_reminderPets;
    qreal m_dotOpacity = 1.0;
    std::function<int(const QString &)> m_unreadOf;
    QPointer<QWidget> m_tabBefore;
    QPointer<QWidget> m_tabAfter;
    bool m_placing = false;
    bool m_placingQueued = false;
};
