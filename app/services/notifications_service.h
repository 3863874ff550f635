#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

class InboxNotifier;
class ReminderNotifier;
namespace platform {
class LocalNotifications;
}

// The IANA time-zone database as the system ships it (every zone and alias), loaded once.
class TimeZoneDatabase
{
public:
    // Throws std::runtime_error when no zone data can be found.
    static TimeZoneDatabase load();
    bool contains(const QString &ianaId) const { return m_ids.contains(ianaId); }
    qsizetype size() const { return m_ids.size(); }

private:
    QSet<QString> m_ids;
};

// Sets up the local-notification facility at start-up (checking that the device's time zone is a
// known one) and starts the reminder notifications.
class NotificationService
{
public:
    // Loads the time-zone database, asks the platform for the device's zone, looks it up and
    // initialises the facility. Catches nothing: any failure stops the start-up.
    static QCoro::Task<> init();
    // `_notifications`: the process-wide facility, created on first use and never freed.
    static platform::LocalNotifications &notifications();
    // The process-wide reminder notifier over the backend client, the preferences store and the
    // facility; created and started by the first call (after init()), never freed.
    static ReminderNotifier &reminderNotifier();
    // The process-wide notifier of finders' messages, made and started like reminderNotifier().
    static InboxNotifier &inboxNotifier();
    // That notifier once something made it; none before (screens show no unread counts then).
    static InboxNotifier *inboxNotifierIfMade();
};
