/*
 * Shows desktop notifications and reports the one the user activates, with two builds of the same
 * methods: calls to the desktop's D-Bus service, or messages to the engine's host. show() first
 * lets listen() subscribe, then sends without waiting for the answer. In the D-Bus build the reply
 * brings the desktop's id, which m_payloads ties to the payload until the notification is closed
 * or withdrawn. In the host build the payload travels with the request and comes back in the
 * event, so no ids are needed.
 */
#include "services/local_notifications.h"

#include "engine/engine.h"
#include "services/platform_facilities.h"
#include "toolkit/spawn.h"

#include <QLoggingCategory>
#include <QVariantMap>

#ifdef KIVO_HAS_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcLocalNotifications, "kivo.notifications.local")

namespace platform {

namespace {

#ifdef KIVO_HAS_DBUS
const QString desktopService = u"org.freedesktop.Notifications"_s;
const QString desktopPath = u"/org/freedesktop/Notifications"_s;
const QString desktopInterface = u"org.freedesktop.Notifications"_s;
const QString defaultActionKey = u"default"_s;

QDBusMessage desktopCall(const QString &method)
{
    return QDBusMessage::createMethodCall(desktopService, desktopPath, desktopInterface, method);
}
#else
engine::Messenger &messenger()
{
    return *engine::Binding::ensureInitialized().messenger();
}

// The request is taken by value so that it lives in the coroutine's frame while the host's answer
// is awaited.
QCoro::Task<> showOnHost(QVariantMap request)
{
    const QVariant id = co_await messenger().invokeMethod(QString(channels::notifications), u"show"_s, request);
    qCDebug(lcLocalNotifications) << "Host notification ->" << id;
}
#endif

} // namespace

LocalNotifications::LocalNotifications(QObject *parent)
    : QObject(parent)
{
}

LocalNotifications::~LocalNotifications() = default;

QCoro::Task<bool> LocalNotifications::initialize(NotificationSettings settings)
{
    // Only stores the settings; the connection to the desktop or host is made by listen() at the
    // first show().
    m_settings = std::move(settings);
    m_initialized = true;
    co_return true;
}

#ifdef KIVO_HAS_DBUS

void LocalNotifications::listen()
{
    if (m_listening)
        return;
    // Naming the service makes the bus deliver only signals its current owner sent, so another
    // program on the session bus cannot fake an activation.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool invoked = bus.connect(desktopService, desktopPath, desktopInterface, u"ActionInvoked"_s,
                                     this, SLOT(onActionInvoked(uint,QString)));
    const bool closed = bus.connect(desktopService, desktopPath, desktopInterface, u"NotificationClosed"_s,
                                    this, SLOT(onClosed(uint,uint)));
    // Both subscriptions are needed, one to report clicks and one to forget closed notifications.
    // After a failure the flag stays false and the next show() tries again; the notification
    // itself is sent either way.
    m_listening = invoked && closed;
    if (!m_listening)
        qCWarning(lcLocalNotifications) << "Cannot listen to the desktop's notifications ->"
                                        << bus.lastError().message();
}

void LocalNotifications::show(const LocalNotification &notification)
{
    listen();
    // The arguments must keep the order and D-Bus types of Notify: id 0 asks for a new
    // notification instead of replacing one, the actions are pairs of key and label, and -1 leaves
    // the display time to the desktop.
    QDBusMessage call = desktopCall(u"Notify"_s);
    const QString actionName = m_settings.defaultActionName.isEmpty() ? u"Open"_s : m_settings.defaultActionName;
    QVariantMap hints;
    hints.insert(u"desktop-entry"_s, u"kivo"_s);
    hints.insert(u"category"_s, u"reminder"_s);
    // Notification daemons may read the body as markup; a reminder's title is the owner's own text
    // and stays text.
    call << (m_settings.appName.isEmpty() ? u"KiVo"_s : m_settings.appName) << uint(0) << QString()
         << notification.title << notification.body.toHtmlEscaped()
         << QStringList{defaultActionKey, actionName} << hints << int(-1);
    // The watcher is a child of this object, which is also the context of the connection, so the
    // callback cannot run after destruction. The payload is copied because the caller's
    // notification may be gone when the reply arrives.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    const QString payload = notification.payload;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, payload](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) {
            qCWarning(lcLocalNotifications) << "The desktop did not take the notification ->"
                                            << reply.error().message();
            return;
        }
        // The id is known only from this reply, so an activation can be matched from here on.
        m_payloads.insert(reply.value(), payload);
        Q_EMIT shown(reply.value());
    });
}

void LocalNotifications::closeAll()
{
    for (auto it = m_payloads.cbegin(); it != m_payloads.cend(); ++it) {
        QDBusMessage call = desktopCall(u"CloseNotification"_s);
        call << it.key();
        // Sent without waiting for replies. The table is emptied at once, so later signals for
        // these ids are ignored.
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    }
    m_payloads.clear();
}

void LocalNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    const auto it = m_payloads.constFind(id);
    if (it == m_payloads.cend() || actionKey != defaultActionKey)
        return;   // another program's notification, or an action we never offered
    // Copied before emitting: a receiver that calls closeAll() would clear the table and leave the
    // iterator dangling.
    const QString payload = it.value();
    Q_EMIT activated(payload);
}

void LocalNotifications::onClosed(uint id, uint)
{
    m_payloads.remove(id);
}

#else

// The host's native plug-in shows the toast under the app user model id and activator GUID it
// registered, and sends the payload of an activated toast back as an event.
void LocalNotifications::listen()
{
    if (m_listening)
        return;
    m_listening = true;
    engine::EventStream *events = messenger().eventStream(QString(channels::notificationEvents));
    // The event carries the payload itself, so it is passed on without a lookup; receivers tell
    // their own by its prefix.
    connect(events, &engine::EventStream::event, this, [this](const QVariant &payload) {
        Q_EMIT activated(payload.toString());
    });
}

void LocalNotifications::show(const LocalNotification &notification)
{
    listen();
    QVariantMap request;
    request.insert(u"appName"_s, m_settings.appName);
    request.insert(u"appUserModelId"_s, m_settings.appUserModelId);
    request.insert(u"activatorGuid"_s, m_settings.activatorGuid);
    request.insert(u"title"_s, notification.title);
    request.insert(u"body"_s, notification.body);
    request.insert(u"payload"_s, notification.payload);
    toolkit::spawn(showOnHost(request));
}

void LocalNotifications::closeAll()
{
    toolkit::spawn([]() -> QCoro::Task<> {
        co_await messenger().invokeMethod(QString(channels::notifications), u"cancelAll"_s);
    }());
}

// The header declares these slots for both builds and moc's code refers to them, so this build has
// to define them too.
void LocalNotifications::onActionInvoked(uint, const QString &) {}
void LocalNotifications::onClosed(uint id, uint) { m_payloads.remove(id); }

#endif

} // namespace platform
