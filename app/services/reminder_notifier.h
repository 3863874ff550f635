#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AppStrings;
struct Reminder;
class Preferences;
namespace platform {
class LocalNotifications;
struct LocalNotification;
}
namespace supabase {
class Client;
struct PostgresChangePayload;
struct Session;
enum class AuthChangeEvent;
}

// The time source of ReminderNotifier and its single wake-up. The system clock also looks once a
// minute whether the wall clock jumped against the monotonic one (the computer slept, the clock
// was set) or the time zone changed, and says so; tests put in a clock they move by hand.
class NotifierClock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QDateTime now() const = 0;
    // One wake-up at `when` (at once when it has passed); replaces the one armed before.
    virtual void wakeAt(const QDateTime &when) = 0;
    virtual void cancel() = 0;
    // The computer's clock.
    static NotifierClock *system(QObject *parent = nullptr);

Q_SIGNALS:
    void woke();
    void jumped();
};

// Tells the signed-in owner through the desktop's notifications when each of their pets' active
// reminders with notify_enabled comes within notify_before_minutes of its due time. It follows the
// auth state: reads the reminders at sign-in (or at start with a stored session), keeps them
// current through the owner's reminder feed (ReminderFeed), reads them again after every (re)join and when
// the clock jumps, and stops at sign-out. Only the next notification has a timer. What was shown
// is remembered per reminder and due time in the preferences, so a restart shows nothing twice;
// a notify time missed while the app was closed is shown once at the next start, unless the
// reminder has been due for more than a day. Lives as long as the process (one per app).
class ReminderNotifier : public QObject
{
    Q_OBJECT
public:
    // The preferences group holding "<rem_id>" = the due time that was notified (UTC ISO-8601).
    static inline const QString shownGroup = QStringLiteral("shown_reminders");

    // Takes ownership of `clock` (the system clock when null).
    ReminderNotifier(supabase::Client &client, Preferences &preferences,
                     platform::LocalNotifications &notifications, NotifierClock *clock = nullptr,
                     QObject *parent = nullptr);
    ~ReminderNotifier() override;

    // Follows the auth state from now on, starting at once when a session exists.
    void start();

    bool isRunning() const { return !m_userId.isEmpty(); }
    int reminderCount() const { return int(m_reminders.size()); }
    // When the armed wake-up is due; none when nothing is left to notify.
    std::optional<QDateTime> nextNotifyAt() const { return m_nextAt; }

    // The texts of a reminder's notification in the language of `strings`, its due time in
    // local time (no payload).
    static platform::LocalNotification notificationFor(const QString &petName, const QString &title,
                                                       const QDateTime &dueAt, const AppStrings &strings);

Q_SIGNALS:
    // A full read of the owner's reminders was applied (at start, after a rejoin or a jump).
    void remindersLoaded();
    // A change from the reminder feed was applied.
    void changeApplied();
    // The notification of this reminder was handed to the desktop.
    void notified(const QString &remId);
    // The owner clicked a reminder's notification: the pet's reminders are wanted on screen (the
    // app's start-up connects this to the window, see kivo::showPetOnClick).
    void remindersRequested(const QString &petId);

private:
    struct Reminder
    {
        QString remId;
        QString petId;
        QString petName;
        QString title;
        QDateTime dueAt;            // UTC
        int notifyBeforeMinutes = 0;
        QDateTime notifyAt() const { return dueAt.addSecs(-60LL * notifyBeforeMinutes); }
    };

    void onAuthStateChanged(supabase::AuthChangeEvent event, const std::optional<supabase::Session> &session);
    void begin(const QString &userId);
    void stop();
    void requestReload();
    QCoro::Task<> reload();
    void applyChange(const supabase::PostgresChangePayload &change);
    static std::optional<Reminder> reminderFrom(const ::Reminder &stored, const QString &petName);
    // Shows what is due, forgets old memories and arms the wake-up for the next one.
    void check();
    void notify(const Reminder &reminder);
    bool wasShown(const Reminder &reminder) const;
    void pruneShown();
    void onActivated(const QString &petId);

    supabase::Client &m_client;
    Preferences &m_preferences;
    platform::LocalNotifications &m_notifications;
    NotifierClock *m_clock;
    QString m_userId;                        // empty while stopped
    QList<QMetaObject::Connection> m_feedConnections;   // to the reminder feed, while running
    QHash<QString, Reminder> m_reminders;    // by rem_id
    QHash<QString, QString> m_petNames;      // the owner's pets with reminders: pet_id -> name
    std::optional<QDateTime> m_nextAt;
    quint64 m_generation = 0;                // bumped by every read and stop; older answers are dropped
    bool m_reading = false;
    bool m_readAgain = false;                // a change arrived while a read was on its way
    bool m_started = false;
};
