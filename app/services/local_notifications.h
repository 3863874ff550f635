#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

namespace platform {

// Settings of the local-notification facility for each desktop platform.
struct NotificationSettings
{
    QString appName;
    QString appUserModelId;      // Windows
    QString activatorGuid;       // Windows
    QString defaultActionName;   // Linux desktop notifications
};

// One notification: its texts, and the payload handed back when the user activates it.
struct LocalNotification
{
    QString title;
    QString body;     // plain text; markup is escaped where the desktop would interpret it
    QString payload;
};

// The local-notification facility. On Linux it speaks the desktop's notification service
// (org.freedesktop.Notifications on the session bus) with a default action; on Windows the host
// shows toasts under the app user model id and activator GUID and reports activations back over
// the engine's notification channel. Process-wide (NotificationService::notifications()).
class LocalNotifications : public QObject
{
    Q_OBJECT
public:
    explicit LocalNotifications(QObject *parent = nullptr);
    ~LocalNotifications() override;

    QCoro::Task<bool> initialize(NotificationSettings settings);
    bool isInitialized() const { return m_initialized; }
    const NotificationSettings &settings() const { return m_settings; }

    // Hands the notification to the desktop and returns at once; a desktop that cannot be
    // reached is logged and otherwise ignored (the app works on without notifications).
    void show(const LocalNotification &notification);
    // Withdraws every notification this process showed that is still on screen.
    void closeAll();

Q_SIGNALS:
    // The user activated a notification (clicked it, or chose its default action).
    void activated(const QString &payload);
    // The desktop accepted a notification; `id` is its own number for it.
    void shown(uint id);

private Q_SLOTS:
    // Signals of the desktop's notification service.
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);

private:
    void listen();

    NotificationSettings m_settings;
    bool m_initialized = false;
    bool m_listening = false;
    QHash<uint, QString> m_payloads;   // notifications on screen: desktop id -> payload
};

} // namespace platform
