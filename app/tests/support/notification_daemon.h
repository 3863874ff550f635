/*
 * Starts a D-Bus session bus, an X server and dunst as child processes, then reads back what dunst
 * received by running dunstctl. start() comes first, and before this process opens its session
 * bus, because it sets the bus address in the environment that Qt's shared connection and the
 * child processes pick up. takeNew() remembers the highest id it has handed out, so a later call
 * returns newer notifications only. The X display found by start() is kept for display() and the
 * screenshots.
 */
#pragma once

// A real notification daemon for tests: dunst on a private X server and session bus.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// dunst on its own X server and session bus; this process's session bus becomes that one.
class NotificationDaemon
{
public:
    ~NotificationDaemon()
    {
        // dunst goes first because it is a client of the other two. Each process gets up to 3
        // seconds to exit.
        for (QProcess *process : {&m_dunst, &m_x, &m_bus}) {
            process->terminate();
            process->waitForFinished(3000);
        }
    }

    // Returns an empty string on success, otherwise the reason, which a test can print. m_display
    // is filled in at the very end, so display() stays empty after a failed start.
    QString start()
    {
        for (const char *program : {"dbus-daemon", "Xvfb", "dunst", "dunstctl"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(program));
        }
        // --nofork keeps the bus a direct child, so the destructor can end it, and
        // --print-address=1 writes its address to the standard output read below.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForReadyRead(10000))
            return QStringLiteral("dbus-daemon did not start");
        const QByteArray address = m_bus.readLine().trimmed();
        // With -displayfd the server picks a free display number itself and prints it once it is
        // ready: "99" becomes ":99" below.
        m_x.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_x.waitForReadyRead(15000))
            return QStringLiteral("Xvfb did not start");
        const QString display = QStringLiteral(":") + QString::fromLatin1(m_x.readLine().trimmed());
        // Before anything in this process opens the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (!m_config.isValid())
            return QStringLiteral("no temporary folder");
        QFile config(m_config.filePath(QStringLiteral("dunstrc")));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the dunst configuration");
        // Notifications stay on screen until closed, so the test reads them back at leisure.
        config.write("[global]\n    font = Inter 11\n[urgency_normal]\n    timeout = 0\n");
        // Closing flushes the file, so dunst reads it whole.
        config.close();
        // Copied after qputenv, so dunst inherits the private bus address; DISPLAY is set for
        // dunst alone and not for this process.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        m_dunst.setProcessEnvironment(environment);
        m_dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config.fileName()});
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        if (!bus)
            return QStringLiteral("cannot reach the private session bus");
        // A running process is not enough: once the name is owned on the bus, notifications have a
        // receiver.
        if (!QTest::qWaitFor([&] { return bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value(); }, 15000))
            return QStringLiteral("dunst did not take the notification service");
        m_display = display;
        return {};
    }

    QString display() const { return m_display; }

    // Notifications dunst received since the last call, oldest first: closes what is on screen
    // and reads its history (summary, body, appname).
    QList<QJsonObject> takeNew()
    {
        // dunst moves a notification into its history when it closes, so the history is read after
        // the displayed count has dropped to 0.
        dunstctl({QStringLiteral("close-all")});
        (void)QTest::qWaitFor([&] { return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed() == "0"; }, 5000);
        const QJsonArray history = QJsonDocument::fromJson(dunstctl({QStringLiteral("history")}))[QStringLiteral("data")][0].toArray();
        QList<QJsonObject> fresh;
        // Kept apart from m_lastId while looping: with m_lastId 3 and history 5, 4, 3, raising
        // m_lastId at 5 would drop 4. As written, the result is 4, 5 and m_lastId ends at 5.
        int newest = m_lastId;
        for (const QJsonValue &entry : history) {
            const int id = entry[QStringLiteral("id")][QStringLiteral("data")].toInt();
            if (id <= m_lastId)
                continue;
            QJsonObject notification;
            for (const QString &field : {QStringLiteral("summary"), QStringLiteral("body"), QStringLiteral("appname"), QStringLiteral("default_action_name")})
                notification.insert(field, entry[field][QStringLiteral("data")]);
            notification.insert(QStringLiteral("id"), id);
            fresh.prepend(notification);   // history lists the newest first
            newest = std::max(newest, id);
        }
        m_lastId = newest;
        return fresh;
    }

    // What a click on the newest notification does.
    void activateNewest() { dunstctl({QStringLiteral("action"), QStringLiteral("0")}); }
    // Only when KIVO_SCREENSHOT_DIR is set: the daemon's screen as <dir>/<name>.png.
    void saveScreenshot(const QString &name) const
    {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-display"), m_display, QStringLiteral("-window"), QStringLiteral("root"), dir + u'/' + name + QStringLiteral(".png")});
    }
    // Output that is not a number, such as none at all, also gives 0.
    int displayed() const { return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed().toInt(); }

private:
    static QByteArray dunstctl(const QStringList &arguments)
    {
        // Runs one command and blocks for up to 10 seconds. The child inherits this process's
        // environment, and so finds dunst on the private bus.
        QProcess process;
        process.start(QStringLiteral("dunstctl"), arguments);
        process.waitForFinished(10000);
        return process.readAllStandardOutput();
    }

    QProcess m_bus;
    QProcess m_x;
    QProcess m_dunst;
    // Removed with its contents after the destructor body has run, when dunst has already been
    // told to stop.
    QTemporaryDir m_config;
    QString m_display;
    int m_lastId = 0;
};

