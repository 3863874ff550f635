#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "routes.h"

class QAbstractButton;
class QSequentialAnimationGroup;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class EmptyPetsState;
class PetList;

namespace supabase {
class RealtimeChannel;
struct PostgresChangePayload;
}

// The screen of "/home": the signed-in owner's pets, newest first, as cards with photo, name and
// age; a top bar with the title, the language menu and logout; a floating add button that opens
// the add-pet wizard. The list is read when the screen opens, after the wizard returns and after
// the details screen returns true (the pet was deleted); nothing else reloads it. Whether a user
// is signed in is decided when the screen is built: without one it shows only a short notice.
// Children: "notSignedInText" (signed out only); "topBar" (a TopBar), "languageButton",
// "logoutButton", "petsBody" (a stack of "petsLoading", "emptyPetsState" and "petList", a PetList
// that makes PetCard "petCard" widgets only for the pets in view), "addPetButton".
// Reminder alerts: pets with an active reminder carry a blinking dot on their card, kept current
// by the owner's reminder feed (ReminderFeed) while the screen is open; the blink runs only
// while one of those dots is in view. Once shown, the
// screen lists the active reminders due today and tomorrow in a ReminderDialog.
// Lost pets come first, with a "Lost" badge; each card shows the pet's unread finder messages as
// the process-wide InboxNotifier counts them, and its badge opens the pet's inbox. A change of a
// pet's lost flag (here or on another device) reloads the list; the owner's pet feed (PetFeed)
// tells of it.
class HomeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HomeScreen(QWidget *parent = nullptr);
    ~HomeScreen() override;

    // Whether the current pet query is still running.
    bool isLoading() const { return m_loading; }
    // The pets that get the blinking dot.
    const QSet<QString> &activeReminderPetIds() const { return m_activeReminderPetIds; }
    // The current opacity of the dots, between 0.25 and 1.
    qreal reminderBlinkOpacity() const { return m_reminderBlinkAnimation; }
    // The channel of the owner's reminder feed; none without a signed-in user.
    supabase::RealtimeChannel *reminderChannel() const;

Q_SIGNALS:
    // True while a pet query runs (the body shows the progress indicator); false once the latest
    // query's rows or the empty state are shown.
    void loadingChanged(bool loading);
    // The set of pets with a dot changed (a full load or a channel event).
    void activeReminderPetIdsChanged();
    // A full load of the set has been applied (or failed).
    void activeReminderPetIdsLoaded();
    // A channel event for the pet has been handled to the end (its check included).
    void reminderEventHandled(const QString &petId);
    // The cards show the inbox notifier's current unread counts.
    void unreadCountsShown();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildSignedOut();
    void buildSignedIn();
    void retranslate();
    void placeAddButton();

    // Selects the owner's pets, newest first (no creation time last).
    static QCoro::Task<QList<QJsonObject>> loadPets(QString ownerId);
    void refreshPets();
    QCoro::Task<> showPets(QString ownerId, int generation);
    void setPets(const QList<QJsonObject> &pets);
    void setLoading(bool loading);
    // The wizard, for a new pet or (with its id) to continue a draft.
    QCoro::Task<> openAddPet(QString draftId = QString());
    QCoro::Task<> openDetails(QString petId, routes::PetTab tab);
    QCoro::Task<> logout();

    // Reminder alerts.
    void setUpBlink();
    void updateBlink();
    QCoro::Task<> loadActiveReminderPetIds();
    void reminderChanged(const supabase::PostgresChangePayload &change);
    QCoro::Task<> keepDotIfStillActive(QString petId, quint64 event);
    void setActiveReminderPetIds(QSet<QString> petIds);
    void showReminderDots();
    QCoro::Task<> showReminders();

    // Lost pets and finders' messages.
    void petChanged(const supabase::PostgresChangePayload &change);
    void showUnreadCounts();

    QLabel *m_notSignedIn = nullptr;
    QToolButton *m_logoutButton = nullptr;
    QStackedWidget *m_body = nullptr;
    EmptyPetsState *m_empty = nullptr;
    QScrollArea *m_list = nullptr;
    PetList *m_petList = nullptr;
    QAbstractButton *m_addButton = nullptr;
    int m_generation = 0;   // of the latest query; older answers are dropped
    bool m_loading = false;
    QSet<QString> m_activeReminderPetIds;
    QSequentialAnimationGroup *m_reminderBlinkController = nullptr;
    qreal m_reminderBlinkAnimation = 1.0;
    QHash<QString, quint64> m_reminderEvents;   // per pet, the latest channel event's number
    // The pet of each active reminder known here: a deletion's event carries only the reminder's
    // id when the backend publishes no more of the old row.
    QHash<QString, QString> m_reminderPets;
    quint64 m_reminderEventCount = 0;
    bool m_shownOnce = false;
};
