/*
 * Combines full reads of the inbox with single row changes from a Realtime channel into one table
 * of unread messages, and turns new ones into desktop notifications. start() or a sign-in leads to
 * begin(), which opens the channel and asks for a read; reload() rebuilds the pet and unread
 * tables, and applyChange() edits them in between. Both hand candidates to notifyOnce(), which
 * checks and writes a memory per message in the preferences. A generation counter makes a read
 * that outlived its session drop its result, and stop() clears the user's tables but leaves the
 * preferences.
 */
#include "services/inbox_notifier.h"

#include "l10n/app_strings.h"
#include "models/pet.h"
#include "models/row_values.h"
#include "models/schema.h"
#include "services/local_notifications.h"
#include "services/pet_repository.h"
#include "services/preferences.h"
#include "supabase/client.h"
#include "supabase/realtime/realtime_channel.h"
#include "toolkit/spawn.h"

#include <QLoggingCategory>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcInboxNotifier, "kivo.notifications.inbox")

namespace {

// Memories of notified messages outlive the moment up to which the inbox was handled by this
// much, then go.
constexpr qint64 memoryDays = 7;
// The first line of a message, at most this long, is a notification's body.
constexpr qsizetype bodyLength = 200;

// UTC with milliseconds is the form handledUntil() and pruneShown() parse back. Changed here
// alone, stored times would no longer parse: the handled mark would count as absent and the
// memories would be pruned.
QString instantText(const QDateTime &instant)
{
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

InboxNotifier::InboxNotifier(supabase::Client &client, Preferences &preferences,
                             platform::LocalNotifications &notifications, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_preferences(preferences)
    , m_notifications(notifications)
{
    // Connected for the object's whole life; onActivated() itself filters out clicks that come
    // while no user is watched and payloads without this notifier's prefix.
    connect(&m_notifications, &platform::LocalNotifications::activated, this, &InboxNotifier::onActivated);
}

InboxNotifier::~InboxNotifier()
{
    if (m_channel)
        m_client.removeChannel(m_channel);
}

void InboxNotifier::start()
{
    // A second connection to authStateChanged would handle each event twice.
    if (m_started)
        return;
    m_started = true;
    connect(&m_client.auth(), &supabase::AuthClient::authStateChanged, this, &InboxNotifier::onAuthStateChanged);
    // A signal sent before the connection is not delivered, so a session that already exists is
    // picked up here. A later event for the same user finds the id unchanged and does nothing.
    if (const auto user = m_client.auth().currentUser(); user && !user->id.isEmpty())
        begin(user->id);
}

// The table is keyed by message, so the count scans its values: with m1 -> A, m2 -> B and m3 -> A,
// the answer for A is 2.
int InboxNotifier::unreadCount(const QString &petId) const
{
    int count = 0;
    for (const QString &pet : m_unread) {
        if (pet == petId)
            ++count;
    }
    return count;
}

void InboxNotifier::onAuthStateChanged(supabase::AuthChangeEvent event, const std::optional<supabase::Session> &session)
{
    if (event == supabase::AuthChangeEvent::SignedOut || !session || session->user.id.isEmpty()) {
        stop();
        return;
    }
    // Events that keep the user keep the channel and the tables. For another user stop() must come
    // first, because begin() overwrites m_userId and m_channel.
    if (session->user.id != m_userId) {
        stop();
        begin(session->user.id);
    }
}

void InboxNotifier::begin(const QString &userId)
{
    // Set before anything else: isRunning() and the preference key of the handled mark both depend
    // on it.
    m_userId = userId;
    qCInfo(lcInboxNotifier) << "Watching the inbox of" << userId;
    // A device that never watched this owner's inbox starts now: the messages before are in the
    // inbox and on the badges, but they are not news.
    if (!handledUntil())
        setHandledUntil(QDateTime::currentDateTimeUtc());
    m_channel = m_client.channel(u"inbox-notifier-"_s + userId, this);
    m_channel->onPostgresChanges(u"*"_s, u"public"_s, db::table::publicInboxMessages,
                                 [this](const supabase::PostgresChangePayload &change) { applyChange(change); });
    // Every (re)join reads again: what happened while the socket was down never arrives.
    m_channel->subscribe([this](supabase::RealtimeChannel::Status status, const QString &error) {
        if (status == supabase::RealtimeChannel::Status::Subscribed)
            requestReload();
        else
            qCInfo(lcInboxNotifier) << "Inbox channel ->" << supabase::RealtimeChannel::statusName(status) << error;
    });
    // Does not wait for the join, so the badges fill even when the channel cannot connect. A join
    // that completes during this read only marks one more.
    requestReload();
}

void InboxNotifier::stop()
{
    if (!isRunning())
        return;
    qCInfo(lcInboxNotifier) << "Stopped watching the inbox of" << m_userId;
    // Cleared before the channel is removed, so a channel callback that runs during the removal
    // finds isRunning() false and starts no read.
    m_userId.clear();
    if (m_channel)
        m_client.removeChannel(m_channel);
    m_channel = nullptr;
    m_pets.clear();
    // A read still under way sees a different generation and drops its result. It then no longer
    // resets m_reading, so that happens here; left true, it would hold back the next user's reads.
    ++m_generation;
    m_reading = false;
    m_readAgain = false;
    if (!m_unread.isEmpty()) {
        m_unread.clear();
        Q_EMIT unreadChanged();
    }
}

void InboxNotifier::requestReload()
{
    if (!isRunning())
        return;
    // Requests during a read collapse into one flag: three of them cause one further read, not
    // three.
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    toolkit::spawn(reload());
}

QCoro::Task<> InboxNotifier::reload()
{
    // The object may be destroyed, or the user changed, while the coroutine is suspended. What is
    // needed after the awaits is therefore kept in its own frame, and m_readAgain is cleared
    // before them so that a request made meanwhile survives.
    QPointer self(this);
    const quint64 generation = ++m_generation;
    const QString userId = m_userId;
    m_reading = true;
    m_readAgain = false;
    QList<Pet> pets;
    QList<InboxMessage> unread;
    bool ok = true;
    try {
        PetRepository repository(m_client);
        pets = co_await repository.getPetsWithPublicIds(userId);
        unread = co_await repository.getUnreadInbox();
    } catch (const std::exception &e) {
        qCWarning(lcInboxNotifier) << "Reading the inbox failed ->" << e.what();
        ok = false;
    }
    // The pointer is tested first, since m_generation is itself a member. A stale read leaves
    // m_reading alone because a newer read may own it.
    if (!self || generation != m_generation)
        co_return;
    m_reading = false;
    // A failed read keeps the previous tables and emits nothing, but a read marked meanwhile still
    // runs below.
    if (ok) {
        m_pets.clear();
        for (const Pet &pet : std::as_const(pets))
            m_pets.insert(*pet.publicId, PetRef{pet.petId, pet.name});
        const QHash<QString, QString> before = m_unread;
        m_unread.clear();
        // The mark stays fixed during the loop, so the order of the messages does not matter: with
        // a mark of 10:00, messages of 10:05 and 10:02 are both notified, and the mark then moves
        // to 10:05.
        const std::optional<QDateTime> handled = handledUntil();
        QDateTime newest = handled.value_or(QDateTime());
        for (const InboxMessage &message : std::as_const(unread)) {
            const auto pet = m_pets.constFind(message.publicId);
            if (pet == m_pets.cend())
                continue;
            m_unread.insert(message.msgId, pet->petId);
            if (!handled || message.createdAt > *handled)
                notifyOnce(message);
            if (!newest.isValid() || message.createdAt > newest)
                newest = message.createdAt;
        }
        // Moved only after the loop has offered its messages to notifyOnce(). With a new mark of
        // 20 March, memories of messages from before 13 March go.
        if (newest.isValid() && newest != handled) {
            setHandledUntil(newest);
            pruneShown(newest.addDays(-memoryDays));
        }
        qCInfo(lcInboxNotifier) << "Unread finder messages ->" << m_unread.size();
        if (m_unread != before)
            Q_EMIT unreadChanged();
        Q_EMIT loaded();
    }
    if (m_readAgain)
        requestReload();
}

void InboxNotifier::applyChange(const supabase::PostgresChangePayload &change)
{
    if (!isRunning())
        return;
    if (change.newRecord.isEmpty()) {
        // A deletion: with row-level security only the key is told.
        setUnread(rowvalues::text(change.oldRecord.value(db::column::msgId)), QString(), false);
        return;
    }
    InboxMessage message;
    try {
        message = InboxMessage::fromRow(change.newRecord);
    } catch (const InboxMessage::BadRow &e) {
        qCWarning(lcInboxNotifier) << "Ignoring an inbox change ->" << e.what();
        return;
    }
    const auto pet = m_pets.constFind(message.publicId);
    if (pet == m_pets.cend()) {
        // A profile made since the last read (or renamed by a tag claim): only a read knows whose.
        if (!message.isRead)
            requestReload();
        return;
    }
    // Only an insert notifies; an update back to unread changes just the badge. The handled mark
    // is not moved here, so the next read meets the message again and the memory in the
    // preferences keeps it silent.
    setUnread(message.msgId, pet->petId, !message.isRead);
    if (!message.isRead && change.eventType == u"INSERT")
        notifyOnce(message);
    if (m_reading)
        m_readAgain = true;   // the read on its way may predate this change
}

void InboxNotifier::setUnread(const QString &msgId, const QString &petId, bool unread)
{
    if (msgId.isEmpty())
        return;
    // A missing key yields an empty string, which differs from a real pet id and so counts as a
    // change. Repeated changes emit nothing.
    const bool changed = unread ? m_unread.value(msgId) != petId : m_unread.contains(msgId);
    if (!changed)
        return;
    if (unread)
        m_unread.insert(msgId, petId);
    else
        m_unread.remove(msgId);
    Q_EMIT unreadChanged();
}

bool InboxNotifier::wasShown(const QString &msgId) const
{
    // When the preferences cannot be read the message counts as not shown: a repeated notification
    // is preferred to a lost one.
    try {
        return m_preferences.string(shownGroup + u'/' + msgId).has_value();
    } catch (const PreferencesError &e) {
        qCWarning(lcInboxNotifier) << e.what();
        return false;
    }
}

void InboxNotifier::notifyOnce(const InboxMessage &message)
{
    if (wasShown(message.msgId))
        return;
    const auto pet = m_pets.constFind(message.publicId);
    if (pet == m_pets.cend())
        return;
    qCInfo(lcInboxNotifier) << "Notifying finder message" << message.msgId;
    platform::LocalNotification notification = notificationFor(pet->name, message, AppStrings::of(nullptr));
    notification.payload = payloadPrefix + pet->petId;
    m_notifications.show(notification);
    try {
        m_preferences.setString(shownGroup + u'/' + message.msgId, instantText(message.createdAt));
    } catch (const PreferencesError &e) {
        qCWarning(lcInboxNotifier) << "Cannot remember the notification ->" << e.what();
    }
    Q_EMIT notified(message.msgId);
}

std::optional<QDateTime> InboxNotifier::handledUntil() const
{
    try {
        const std::optional<QString> text = m_preferences.string(handledGroup + u'/' + m_userId);
        if (!text)
            return std::nullopt;
        const QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
        // Text that does not parse counts as no mark, so begin() starts again from the present.
        return time.isValid() ? std::optional(time) : std::nullopt;
    } catch (const PreferencesError &e) {
        qCWarning(lcInboxNotifier) << e.what();
        return std::nullopt;
    }
}

void InboxNotifier::setHandledUntil(const QDateTime &time)
{
    try {
        m_preferences.setString(handledGroup + u'/' + m_userId, instantText(time));
    } catch (const PreferencesError &e) {
        qCWarning(lcInboxNotifier) << e.what();
    }
}

void InboxNotifier::pruneShown(const QDateTime &before)
{
    try {
        const QStringList ids = m_preferences.childKeys(shownGroup);
        for (const QString &id : ids) {
            const QString key = shownGroup + u'/' + id;
            const QDateTime at = QDateTime::fromString(m_preferences.string(key).value_or(QString()), Qt::ISODateWithMs);
            if (!at.isValid() || at < before)
                m_preferences.remove(key);
        }
    } catch (const PreferencesError &e) {
        qCWarning(lcInboxNotifier) << e.what();
    }
}

platform::LocalNotification InboxNotifier::notificationFor(const QString &petName, const InboxMessage &message,
                                                           const AppStrings &strings)
{
    platform::LocalNotification notification;
    notification.title = petName.isEmpty() ? strings.unnamed() : petName;
    // Trimming first drops leading blank lines, so "\n\nHello\nBye" gives "Hello". A line of 250
    // characters becomes 199 and an ellipsis, 200 in all.
    QString firstLine = message.text.trimmed().section(u'\n', 0, 0).trimmed();
    if (firstLine.size() > bodyLength)
        firstLine = firstLine.left(bodyLength - 1) + u'…';
    if (message.isLocation())
        notification.body = firstLine.isEmpty() ? strings.sharedLocation() : strings.sharedLocation() + u": "_s + firstLine;
    else
        notification.body = firstLine;
    return notification;
}

void InboxNotifier::onActivated(const QString &payload)
{
    if (!isRunning() || !payload.startsWith(payloadPrefix))
        return;
    // "inbox:42" gives "42"; a bare prefix gives an empty id and no signal.
    const QString petId = payload.mid(payloadPrefix.size());
    if (!petId.isEmpty())
        Q_EMIT inboxRequested(petId);
}
