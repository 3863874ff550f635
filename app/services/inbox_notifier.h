#pragma once

#include "models/inbox_message.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AppStrings;
class Preferences;
namespace platform {
class LocalNotifications;
struct LocalNotification;
}
namespace supabase {
class Client;
class RealtimeChannel;
struct PostgresChangePayload;
struct Session;
enum class AuthChangeEvent;
}

// Lets the signed-in owner hear a finder wherever they are in the app. It keeps the unread
// messages and positions of each of the owner's pets (the server's `is_read`, so two devices
// agree), which the home screen shows as a badge per pet, and hands a desktop notification to the
// notification service for every new one: titled with the pet's name, the message's first line as
// body; activating it opens the pet's Inbox tab. It follows the auth state like ReminderNotifier:
// a full read at sign-in and after every (re)join of its Realtime channel, changes in between.
// Nothing is notified twice (what was shown is remembered in the preferences), nothing that was
// already read, and on a device's first start nothing older than that start. Process-wide
// (NotificationService::inboxNotifier()).
class InboxNotifier : public QObject
{
    Q_OBJECT
public:
    // Payloads of its notifications: this prefix and the pet's id.
    static inline const QString payloadPrefix = QStringLiteral("inbox:");
    // "<msg_id>" = the message's time, for messages already notified.
    static inline const QString shownGroup = QStringLiteral("shown_inbox");
    // "<user id>" = the time up to which this device has handled the user's inbox.
    static inline const QString handledGroup = QStringLiteral("inbox_handled_until");

    InboxNotifier(supabase::Client &client, Preferences &preferences, platform::LocalNotifications &notifications,
                  QObject *parent = nullptr);
    ~InboxNotifier() override;

    // Follows the auth state from now on, starting at once when a session exists.
    void start();
    bool isRunning() const { return !m_userId.isEmpty(); }

    // Unread finder messages of the pet; 0 for a pet without any (or not known).
    int unreadCount(const QString &petId) const;

    // The notification of `message` for the pet `petName`, in the language of `strings`.
    static platform::LocalNotification notificationFor(const QString &petName, const InboxMessage &message,
                                                       const AppStrings &strings);

Q_SIGNALS:
    // The unread counts changed (a full read, or a change from the channel).
    void unreadChanged();
    // A full read was applied.
    void loaded();
    // The notification of this message was handed to the desktop.
    void notified(const QString &msgId);
    // The owner clicked a finder's notification: the pet's inbox is wanted on screen (the app's
    // start-up connects this to the window, see kivo::showPetOnClick).
    void inboxRequested(const QString &petId);

private:
    struct PetRef
    {
        QString petId;
        QString name;
    };

    void onAuthStateChanged(supabase::AuthChangeEvent event, const std::optional<supabase::Session> &session);
    void begin(const QString &userId);
    void stop();
    void requestReload();
    QCoro::Task<> reload();
    void applyChange(const supabase::PostgresChangePayload &change);
    void setUnread(const QString &msgId, const QString &petId, bool unread);
    void notifyOnce(const InboxMessage &message);
    bool wasShown(const QString &msgId) const;
    std::optional<QDateTime> handledUntil() const;
    void setHandledUntil(const QDateTime &time);
    void pruneShown(const QDateTime &before);
    void onActivated(const QString &payload);

    supabase::Client &m_client;
    Preferences &m_preferences;
    platform::LocalNotifications &m_notifications;
    QString m_userId;                          // empty while stopped
    QPointer<supabase::RealtimeChannel> m_channel;
    QHash<QString, PetRef> m_pets;             // by public_id: the owner's pets with a profile
    QHash<QString, QString> m_unread;          // msg_id -> pet_id
    quint64 m_generation = 0;
    bool m_reading = false;
    bool m_readAgain = false;
    bool m_started = false;
};
