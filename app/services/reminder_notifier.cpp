/*
 * Shows a desktop notification for a signed-in owner's pet reminders when their time comes. Auth
 * changes start and stop the watch; the feed's joins and the clock's jumps cause a full read,
 * while single feed changes are applied to the list in memory. Both paths lead to check(), which
 * shows what is due and sets one wake-up for the earliest of the rest. The preferences remember
 * the due time last shown for a reminder, so restarts do not repeat it. A generation counter
 * discards reads that outlive the session they were started for.
 */
#include "services/reminder_notifier.h"

#include "models/reminder.h"
#include "services/reminder_feed.h"

#include "l10n/app_strings.h"
#include "services/inbox_notifier.h"
#include "services/local_notifications.h"
#include "services/pet_repository.h"
#include "services/preferences.h"
#include "supabase/client.h"
#include "toolkit/spawn.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimeZone>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcReminderNotifier, "kivo.notifications.reminders")

namespace {

constexpr qint64 oneDaySecs = 24 * 60 * 60;
// Memories of notified due times are kept a little longer than a missed notification may be
// shown late, then dropped.
constexpr qint64 memoryDays = 2;

// UTC with milliseconds gives one instant one spelling, whatever time zone it came in, so
// wasShown() can compare texts and pruneShown() can parse them back.
QString instantText(const QDateTime &instant)
{
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

QString shownKey(const QString &remId)
{
    return ReminderNotifier::shownGroup + u'/' + remId;
}

// The system clock: a precise single-shot for the wake-up, never longer than a minute, and a
// minute watch comparing the wall clock with the monotonic one.
class SystemClock final : public NotifierClock
{
public:
    explicit SystemClock(QObject *parent)
        : NotifierClock(parent)
    {
        m_wake.setSingleShot(true);
        m_wake.setTimerType(Qt::PreciseTimer);
        connect(&m_wake, &QTimer::timeout, this, &SystemClock::wakeTimeout);
        m_watch.setInterval(watchIntervalMs);
        connect(&m_watch, &QTimer::timeout, this, &SystemClock::watch);
        m_watch.start();
        resetWatch();
    }

    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    void wakeAt(const QDateTime &when) override
    {
        m_target = when;
        schedule();
    }

    void cancel() override
    {
        m_target.reset();
        m_wake.stop();
    }

private:
    static constexpr int watchIntervalMs = 60'000;
    static constexpr qint64 jumpToleranceMs = 30'000;

    void schedule()
    {
        if (!m_target)
            return;
        const qint64 left = now().msecsTo(*m_target);
        // A target 150 s away is approached in steps of 60, 60 and 30 s, reading the wall clock
        // afresh each time, so a changed clock is noticed within about a minute. A past target
        // gives 0 and fires from the event loop, not inside wakeAt(). The clamp also keeps the
        // cast to int in range.
        m_wake.start(int(std::clamp<qint64>(left, 0, watchIntervalMs)));
    }

    void wakeTimeout()
    {
        if (m_target && now() >= *m_target) {
            // Cleared before the signal, since the slot may call wakeAt() with a new target that
            // must survive.
            m_target.reset();
            Q_EMIT woke();
        } else {
            schedule();
        }
    }

    void watch()
    {
        // Both clocks cover the same stretch, so a late timer alone does not count as a jump. If
        // the wall clock is set an hour ahead, wallMs is about 3,660,000 against 60,000 monotonic,
        // and the gap of 3,600,000 exceeds the 30,000 allowed.
        const qint64 wallMs = m_wallAtReset.msecsTo(now());
        const qint64 monotonicMs = m_monotonic.elapsed();
        const QByteArray zone = QTimeZone::systemTimeZoneId();
        const bool jumped = std::abs(wallMs - monotonicMs) > jumpToleranceMs || zone != m_zone;
        // The new baseline is taken before the signal, so one jump is reported once.
        resetWatch();
        if (jumped) {
            qCInfo(lcReminderNotifier) << "Clock or time zone changed ->" << (wallMs - monotonicMs) / 1000
                                       << "s," << zone;
            Q_EMIT this->jumped();
        }
    }

    void resetWatch()
    {
        m_wallAtReset = now();
        m_monotonic.start();
        m_zone = QTimeZone::systemTimeZoneId();
    }

    QTimer m_wake;
    QTimer m_watch;
    std::optional<QDateTime> m_target;
    QDateTime m_wallAtReset;
    QElapsedTimer m_monotonic;
    QByteArray m_zone;
};

} // namespace

NotifierClock *NotifierClock::system(QObject *parent)
{
    return new SystemClock(parent);
}

ReminderNotifier::ReminderNotifier(supabase::Client &client, Preferences &preferences,
                                   platform::LocalNotifications &notifications, NotifierClock *clock,
                                   QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_preferences(preferences)
    , m_notifications(notifications)
    , m_clock(clock ? clock : NotifierClock::system())
{
    // Takes ownership, also of a clock passed in by the caller.
    m_clock->setParent(this);
    connect(m_clock, &NotifierClock::woke, this, &ReminderNotifier::check);
    // A jump asks for a fresh read, and once that succeeds reload() runs check(), which sets the
    // wake-up anew.
    connect(m_clock, &NotifierClock::jumped, this, &ReminderNotifier::requestReload);
    connect(&m_notifications, &platform::LocalNotifications::activated, this, &ReminderNotifier::onActivated);
}

ReminderNotifier::~ReminderNotifier() = default;

void ReminderNotifier::start()
{
    if (m_started)
        return;
    m_started = true;
    // Connected before the current user is looked at, so a sign-in that follows is not missed. One
    // reported twice is harmless, as onAuthStateChanged() ignores the user already watched.
    connect(&m_client.auth(), &supabase::AuthClient::authStateChanged, this,
            &ReminderNotifier::onAuthStateChanged);
    if (const auto user = m_client.auth().currentUser(); user && !user->id.isEmpty())
        begin(user->id);
}

void ReminderNotifier::onAuthStateChanged(supabase::AuthChangeEvent event,
                                          const std::optional<supabase::Session> &session)
{
    if (event == supabase::AuthChangeEvent::SignedOut || !session || session->user.id.isEmpty()) {
        stop();
        return;
    }
    // Another user's session without a sign-out in between still passes through stop(), so the
    // former user's reminders and notifications are cleared first.
    if (session->user.id != m_userId) {
        stop();
        begin(session->user.id);
    }
}

void ReminderNotifier::begin(const QString &userId)
{
    m_userId = userId;
    qCInfo(lcReminderNotifier) << "Watching the reminders of" << userId;
    ReminderFeed &feed = ReminderFeed::of(m_client);
    // Kept so that stop() can cut just these; the auth, clock and notification connections stay
    // for the next user.
    m_feedConnections = {connect(&feed, &ReminderFeed::changed, this, &ReminderNotifier::applyChange),
                         // Every (re)join reads the list again: changes made while the socket was
                         // down never arrive.
                         connect(&feed, &ReminderFeed::joined, this, &ReminderNotifier::requestReload)};
    requestReload();
}

void ReminderNotifier::stop()
{
    if (!isRunning())
        return;
    qCInfo(lcReminderNotifier) << "Stopped watching the reminders of" << m_userId;
    m_userId.clear();
    for (const QMetaObject::Connection &connection : std::as_const(m_feedConnections))
        disconnect(connection);
    m_feedConnections.clear();
    m_reminders.clear();
    m_petNames.clear();
    m_nextAt.reset();
    m_clock->cancel();
    // A read still under way now holds an old generation and will drop its rows. It leaves
    // m_reading alone on that path, so the flag has to be cleared here for the next begin() to
    // read.
    ++m_generation;
    m_reading = false;
    m_readAgain = false;
    // The next person at this computer should not find the last owner's pets on screen.
    m_notifications.closeAll();
}

void ReminderNotifier::requestReload()
{
    if (!isRunning())
        return;
    if (m_reading) {
        // Requests during a read fold into one follow-up read, however many arrive.
        m_readAgain = true;
        return;
    }
    toolkit::spawn(reload());
}

QCoro::Task<> ReminderNotifier::reload()
{
    // This object can be destroyed while the read is awaited; the guard must be tested before
    // members are touched afterwards.
    QPointer self(this);
    const quint64 generation = ++m_generation;
    const QString userId = m_userId;
    m_reading = true;
    m_readAgain = false;
    QList<RowMap> rows;
    bool ok = true;
    try {
        PetRepository repository(m_client);
        rows = co_await repository.getNotifiableReminders(userId);
    } catch (const std::exception &e) {
        qCWarning(lcReminderNotifier) << "Reading the reminders failed ->" << e.what();
        ok = false;
    }
    if (!self || generation != m_generation)
        co_return;
    m_reading = false;
    // The list is replaced only after a successful read; a failure keeps the earlier reminders and
    // their wake-up.
    if (ok) {
        m_reminders.clear();
        m_petNames.clear();
        for (const RowMap &row : std::as_const(rows)) {
            const ::Reminder stored = ::Reminder::fromRow(row);
            if (const auto reminder = reminderFrom(stored, stored.petName)) {
                m_reminders.insert(reminder->remId, *reminder);
                m_petNames.insert(reminder->petId, stored.petName);
            }
        }
        qCInfo(lcReminderNotifier) << "Reminders with notifications ->" << m_reminders.size();
        pruneShown();
        check();
        Q_EMIT remindersLoaded();
    }
    if (m_readAgain)
        requestReload();
}

std::optional<ReminderNotifier::Reminder> ReminderNotifier::reminderFrom(const ::Reminder &stored,
                                                                         const QString &petName)
{
    Reminder reminder;
    reminder.remId = stored.remId;
    reminder.petId = stored.petId;
    reminder.petName = petName;
    reminder.title = stored.title;
    // A missing due time becomes an invalid QDateTime, which the check below rejects.
    reminder.dueAt = stored.dueAt.value_or(QDateTime()).toUTC();
    reminder.notifyBeforeMinutes = stored.notifyBeforeMinutes;
    const bool wanted = stored.isActive() && stored.notifyEnabled;
    if (!wanted || reminder.remId.isEmpty() || reminder.petId.isEmpty() || !reminder.dueAt.isValid())
        return std::nullopt;
    return reminder;
}

void ReminderNotifier::applyChange(const supabase::PostgresChangePayload &change)
{
    if (!isRunning())
        return;
    const QJsonObject &row = change.newRecord;
    // An empty new record is handled as a deletion, where only the old record can name the
    // reminder.
    if (row.isEmpty()) {
        m_reminders.remove(::Reminder::fromRow(change.oldRecord).remId);
    } else {
        const ::Reminder stored = ::Reminder::fromRow(row);
        const QString remId = stored.remId;
        const QString petId = stored.petId;
        // The names come from full reads, which makes this map also the test for whether the pet
        // is known to be this owner's.
        const auto known = m_petNames.constFind(petId);
        if (known == m_petNames.cend()) {
            // A pet this owner had no notified reminders for, or someone else's: only a read
            // knows whose it is and what it is called.
            m_reminders.remove(remId);
            if (stored.isActive() && stored.notifyEnabled)
                requestReload();
        } else if (const auto reminder = reminderFrom(stored, known.value())) {
            m_reminders.insert(remId, *reminder);
        } else {
            m_reminders.remove(remId);
        }
    }
    if (m_reading)
        m_readAgain = true;   // the read on its way may predate this change
    check();
    Q_EMIT changeApplied();
}

bool ReminderNotifier::wasShown(const Reminder &reminder) const
{
    try {
        // The due time is compared, not mere presence, so a reminder moved to a new time is
        // notified again. A failed read counts as not shown, which can repeat a notification but
        // not lose one.
        return m_preferences.string(shownKey(reminder.remId)) == instantText(reminder.dueAt);
    } catch (const PreferencesError &e) {
        qCWarning(lcReminderNotifier) << e.what();
        return false;
    }
}

void ReminderNotifier::check()
{
    if (!isRunning())
        return;
    const QDateTime now = m_clock->now();
    std::optional<QDateTime> next;
    QList<Reminder> due;
    for (const Reminder &reminder : std::as_const(m_reminders)) {
        // Due more than 24 hours ago is too late to show: a reminder due Monday 09:00 can still
        // appear until Tuesday 09:00. Those already shown are skipped too, so neither kind sets a
        // wake-up.
        if (reminder.dueAt.secsTo(now) > oneDaySecs || wasShown(reminder))
            continue;
        const QDateTime at = reminder.notifyAt();
        if (at <= now)
            due.append(reminder);
        else if (!next || at < *next)
            next = at;
    }
    std::sort(due.begin(), due.end(), [](const Reminder &a, const Reminder &b) { return a.notifyAt() < b.notifyAt(); });
    // Works on copies, so a slot on notified() that changes m_reminders cannot upset the loop.
    for (const Reminder &reminder : std::as_const(due))
        notify(reminder);
    m_nextAt = next;
    if (next)
        m_clock->wakeAt(*next);
    else
        m_clock->cancel();
}

void ReminderNotifier::notify(const Reminder &reminder)
{
    qCInfo(lcReminderNotifier) << "Notifying reminder" << reminder.remId << "due" << instantText(reminder.dueAt);
    platform::LocalNotification notification =
        notificationFor(reminder.petName, reminder.title, reminder.dueAt, AppStrings::of(nullptr));
    // onActivated() receives the payload and passes it on through remindersRequested().
    notification.payload = reminder.petId;
    m_notifications.show(notification);
    try {
        m_preferences.setString(shownKey(reminder.remId), instantText(reminder.dueAt));
    } catch (const PreferencesError &e) {
        qCWarning(lcReminderNotifier) << "Cannot remember the notification ->" << e.what();
    }
    Q_EMIT notified(reminder.remId);
}

void ReminderNotifier::pruneShown()
{
    try {
        // A reminder is shown at most one day after it is due and forgotten after two, so its
        // memory does not vanish while check() could still show it.
        const QDateTime oldest = m_clock->now().addDays(-memoryDays);
        const QStringList remIds = m_preferences.childKeys(shownGroup);
        for (const QString &remId : remIds) {
            const QDateTime dueAt = QDateTime::fromString(m_preferences.string(shownKey(remId)).value_or(QString()),
                                                          Qt::ISODateWithMs);
            // An entry whose text does not parse is dropped as well, since it could not match a
            // due time.
            if (!dueAt.isValid() || dueAt < oldest)
                m_preferences.remove(shownKey(remId));
        }
    } catch (const PreferencesError &e) {
        qCWarning(lcReminderNotifier) << e.what();
    }
}

platform::LocalNotification ReminderNotifier::notificationFor(const QString &petName, const QString &title,
                                                              const QDateTime &dueAt, const AppStrings &strings)
{
    platform::LocalNotification notification;
    // A title "Vaccine" for a pet "Rex" gives "Vaccine - Rex".
    notification.title = petName.isEmpty() ? title : title + u" - "_s + petName;
    // Due times are held in UTC, so they are converted for display.
    const QString when = strings.locale().toString(dueAt.toLocalTime(), u"ddd dd MMM - HH:mm"_s);
    notification.body = strings.due() + u": "_s + when;
    return notification;
}

void ReminderNotifier::onActivated(const QString &petId)
{
    // The finders' notifications share the facility; theirs carry InboxNotifier's prefix.
    if (!isRunning() || petId.isEmpty() || petId.startsWith(InboxNotifier::payloadPrefix))
        return;
    Q_EMIT remindersRequested(petId);
}
