/*
 * Checks at start-up that the device's time zone is one the system knows, then initialises local
 * notifications and hands out the process-wide notifiers. init() has to finish first: it loads the
 * zone names, looks up the zone the platform reports and throws when a step fails. The notifiers
 * are made on first request and share the single facility from notifications(), which init() has
 * configured by then. The zone names serve only that check and are dropped when init() ends.
 */
#include "services/notifications_service.h"

#include "engine/engine.h"
#include "kivo/build_settings.h"
#include "app_context.h"
#include "services/inbox_notifier.h"
#include "services/local_notifications.h"
#include "services/preferences.h"
#include "services/reminder_notifier.h"
#include "services/platform_facilities.h"

#include <QDirIterator>
#include <QLoggingCategory>
#include <QTimeZone>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcNotifications, "kivo.notifications")

namespace {

// Where the system keeps its compiled zone files; TZDIR overrides it as in the C library.
QString zoneInfoDir()
{
    const QByteArray tzdir = qgetenv("TZDIR");
    return tzdir.isEmpty() ? QStringLiteral("/usr/share/zoneinfo") : QString::fromLocal8Bit(tzdir);
}

bool isZoneFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Compiled zone files start with these four bytes, so plain-text files in the same folder,
    // such as leapseconds, are turned away. A shorter file is not a zone either.
    return file.read(4) == "TZif";
}

// The compact source form of the whole database that tzdata ships beside the zone files: one
// "Z <zone> ..." line per zone and one "L <target> <alias>" line per alias.
bool readZic(const QString &path, QSet<QString> &ids)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith("Z ")) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 1)
                ids.insert(QString::fromUtf8(fields.at(1)));
        } else if (line.startsWith("L ")) {
            // From "L Asia/Kolkata Asia/Calcutta" field 2, the alias, is taken. simplified() also
            // drops the line end, which would otherwise stick to the name.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 2)
                ids.insert(QString::fromUtf8(fields.at(2)));
        }
    }
    return !ids.isEmpty();
}

// Without the compact form: every compiled zone file below the folder.
void readZoneFiles(const QString &root, QSet<QString> &ids)
{
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        // What follows the root and its slash is the zone's name: /usr/share/zoneinfo/Europe/Paris
        // gives Europe/Paris. posix/ and right/ repeat the zones under a prefix, and names with a
        // dot are tables, not zones.
        const QString id = path.mid(root.size() + 1);
        if (id.startsWith(QLatin1String("posix/")) || id.startsWith(QLatin1String("right/")) || id.contains(u'.'))
            continue;
        if (isZoneFile(path))
            ids.insert(id);
    }
}

} // namespace

TimeZoneDatabase TimeZoneDatabase::load()
{
    TimeZoneDatabase db;
    // Qt's own list covers the canonical zones; the system's data adds every alias it knows
    // ("Asia/Calcutta", "US/Eastern", ...), which is what a device may report.
    const auto available = QTimeZone::availableTimeZoneIds();
    for (const QByteArray &id : available)
        db.m_ids.insert(QString::fromUtf8(id));
    const QString root = zoneInfoDir();
    if (!readZic(root + u"/tzdata.zi"_s, db.m_ids))
        readZoneFiles(root, db.m_ids);
    // A missing zone folder alone is no failure, as Qt's list may already have filled the set.
    if (db.m_ids.isEmpty())
        throw std::runtime_error("the time-zone database could not be loaded");
    return db;
}

platform::LocalNotifications &NotificationService::notifications()
{
    static auto *facility = new platform::LocalNotifications;
    return *facility;
}

ReminderNotifier &NotificationService::reminderNotifier()
{
    // start() runs inside the initialiser, so callers only get a started notifier; if it throws,
    // the static stays unset and the next call tries again.
    static auto *notifier = [] {
        auto *created = new ReminderNotifier(kivo::supabase(), preferences(), notifications());
        created->start();
        return created;
    }();
    return *notifier;
}

namespace {
// Held outside inboxNotifier() so that inboxNotifierIfMade() can look at it without creating one.
InboxNotifier *g_inboxNotifier = nullptr;
}

InboxNotifier &NotificationService::inboxNotifier()
{
    if (!g_inboxNotifier) {
        g_inboxNotifier = new InboxNotifier(kivo::supabase(), preferences(), notifications());
        g_inboxNotifier->start();
    }
    return *g_inboxNotifier;
}

InboxNotifier *NotificationService::inboxNotifierIfMade()
{
    return g_inboxNotifier;
}

QCoro::Task<> NotificationService::init()
{
    const TimeZoneDatabase db = TimeZoneDatabase::load();
    const QString zone = co_await platform::localTimeZone(*engine::Binding::ensureInitialized().messenger());
    qCInfo(lcNotifications) << "Device time zone ->" << zone;
    if (zone.isEmpty() || !db.contains(zone))
        throw std::runtime_error("unknown time zone: " + zone.toStdString());

    platform::NotificationSettings settings;
    settings.appName = u"KiVo"_s;
    settings.appUserModelId = QString::fromLatin1(kivo::settings::notificationAppId);
    settings.activatorGuid = QString::fromLatin1(kivo::settings::notificationActivatorGuid);
    settings.defaultActionName = u"Open notification"_s;
    if (!co_await notifications().initialize(settings))
        throw std::runtime_error("the notification facility could not be initialised");
}
