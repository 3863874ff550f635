// Tests of the native plug-ins through their channels, as the app calls them.
#include "plugins/deep_links/deep_links_plugin.h"
#include "plugins/file_selector/file_selector_plugin.h"
#include "plugins/permissions/permissions_plugin.h"
#include "plugins/timezone/timezone_plugin.h"
#include "plugins/url_launcher/url_launcher_plugin.h"

#include "engine/engine.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Awaits a call inside a coroutine and leaves the outcome in plain variables, so that answer() can
// wait for it without being a coroutine itself.
QCoro::Task<> collect(QCoro::Task<QVariant> task, std::optional<QVariant> *value, std::exception_ptr *error,
                      bool *done)
{
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// The call's answer, running the event loop meanwhile.
QVariant answer(QCoro::Task<QVariant> task, int timeoutMs = 5000)
{
    std::optional<QVariant> value;
    std::exception_ptr error;
    bool done = false;
    // A QCoro task starts at once and runs on without its Task object, so the result can be
    // dropped here. A call that answers without suspending has already set done when the wait
    // begins.
    collect(std::move(task), &value, &error, &done);
    // done is set after an exception as well as after a value, so a plug-in that throws ends the
    // wait early and does not use up the timeout.
    if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
        throw std::runtime_error("the call did not answer");
    // Rethrown with its own type, so that tests can tell a PlatformException from a
    // MissingPluginException.
    if (error)
        std::rethrow_exception(error);
    return *value;
}

// What one run of the helper left behind. A run that does not end within 20 seconds gives the
// default values.
struct HelperRun
{
    // -1 also stands for a crash. The helper itself ends with 0, 1, 2 or 3, so a comparison with a
    // real code fails for -1.
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs the helper as a second start of the app would (or as a start in another session); its exit
// code and output.
HelperRun runHelper(const QStringList &arguments, const QByteArray &mode = "forward", const QString &session = {})
{
    QProcess helper;
    // Read afresh for each run, so the helper inherits the XDG_RUNTIME_DIR that initTestCase or
    // the current test has set, and so finds the instance in this process. A given session
    // replaces only that variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KIVO_HELPER_MODE"), QString::fromLatin1(mode));
    if (!session.isEmpty())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), session);
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(KIVO_DEEP_LINKS_HELPER), arguments);
    // The running instance answers from this process's event loop: keep it turning.
    if (!QTest::qWaitFor([&] { return helper.state() == QProcess::NotRunning; }, 20000))
        return {};
    // trimmed() takes off the line end that the helper prints after the link, so tests can compare
    // the output with the link itself.
    return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1,
            QString::fromUtf8(helper.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(helper.readAllStandardError()).trimmed()};
}

} // namespace

// The tests share one messenger, one window and one registration of the plug-ins, made in
// initTestCase. Qt Test runs the slots in the order declared here, and runs a slot once for each
// row of the table built by the slot of the same name ending in _data. Tests that need a session
// of their own point XDG_RUNTIME_DIR elsewhere and set it back at their end.
class PluginsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void launchLink_fromArguments_data();
    void launchLink_fromArguments();
    void initialLink_normalStartHasNone_linkStartHasIt();
    void handOver_secondStartWithLink_reachesStreamAndExitsZero();
    void handOver_secondStartWithoutGoodLink_bringsWindowToFrontAndEnds_data();
    void handOver_secondStartWithoutGoodLink_bringsWindowToFrontAndEnds();
    void handOver_secondInstanceDoesNotStealSocket();
    void handOver_badInput_rejectedOrDropped();
    void handOver_staleSocketOfCrashedInstance_isReplaced();
    void claim_leftoverLockNamingThisProcess_isTakenOver();

    void timezone_followsTz_data();
    void timezone_followsTz();

    void urlLauncher_canLaunch_data();
    void urlLauncher_canLaunch();
    void urlLauncher_refusedAddress_notLaunched();

    void permissions_grantedOrBadArguments();

    void fileSelector_acceptOrCancel_data();
    void fileSelector_acceptOrCancel();
    void fileSelector_save_data();
    void fileSelector_save();

private:
    engine::Messenger *messenger() { return m_messenger.get(); }
    // Members are destroyed from the last to the first: the registrar goes before the window and
    // the messenger whose pointers it was given, and the directory that holds the socket goes
    // last.
    QTemporaryDir m_runtimeDir;
    std::unique_ptr<engine::Messenger> m_messenger;
    std::unique_ptr<QWidget> m_view;
    std::unique_ptr<engine::PluginRegistrar> m_registrar;
};

// Runs once before the other slots; if a check fails here, Qt Test runs none of them. The variable
// must be set before the plug-ins are registered, because the deep-links plug-in makes its socket
// during registration, in the directory the variable names.
void PluginsTest::initTestCase()
{
    QVERIFY(m_runtimeDir.isValid());
    // A private session of our own: the running instance and the helpers meet here.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtimeDir.path()));
    m_messenger = std::make_unique<engine::Messenger>();
    m_view = std::make_unique<QWidget>();
    // The window has two uses in the tests: a hand-over must bring it to the front, and the file
    // dialogs are looked up among its children.
    m_registrar = std::make_unique<engine::PluginRegistrar>(QStringLiteral("plugins"), m_messenger.get(), m_view.get());
    DeepLinksPluginRegisterWithRegistrar(m_registrar->handle());
    FileSelectorPluginRegisterWithRegistrar(m_registrar->handle());
    TimezonePluginRegisterWithRegistrar(m_registrar->handle());
    PermissionsPluginRegisterWithRegistrar(m_registrar->handle());
    UrlLauncherPluginRegisterWithRegistrar(m_registrar->handle());
    // Shows that the socket is in the private directory. Without it a helper would find no running
    // instance, and would end with 1 where the tests expect 0.
    QVERIFY(QFile::exists(m_runtimeDir.filePath(QStringLiteral("kivo-deep-links"))));
}

void PluginsTest::launchLink_fromArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("link");
    QTest::newRow("none") << QStringList{} << QString();
    QTest::newRow("options only") << QStringList{QStringLiteral("--verbose")} << QString();
    QTest::newRow("first kivo link wins")
        << QStringList{QStringLiteral("-x"), QStringLiteral("kivo://login"), QStringLiteral("kivo://confirm-email")}
        << QStringLiteral("kivo://login");
    // The scheme is matched without regard to case, but the link comes back exactly as it was
    // written.
    QTest::newRow("scheme in capitals") << QStringList{QStringLiteral("KIVO://reset-password?code=abc")}
                                        << QStringLiteral("KIVO://reset-password?code=abc");
    // Holds the text "kivo:" at its end, so a search anywhere in the argument would wrongly accept
    // it.
    QTest::newRow("other scheme") << QStringList{QStringLiteral("https://example.com/kivo:")} << QString();
    // The space makes the first host invalid. The search must go on to the next argument and not
    // give up there.
    QTest::newRow("malformed skipped")
        << QStringList{QStringLiteral("kivo://bad host"), QStringLiteral("kivo://set-password#access_token=t")}
        << QStringLiteral("kivo://set-password#access_token=t");
    // 15 characters and 9000 more make 9015, above the 8 KB (8192) limit.
    QTest::newRow("far too long") << QStringList{QStringLiteral("kivo://login?c=") + QString(9000, QLatin1Char('a'))}
                                  << QString();
}

void PluginsTest::launchLink_fromArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, link);
    QCOMPARE(deepLinksLaunchLink(arguments), link);
}

void PluginsTest::initialLink_normalStartHasNone_linkStartHasIt()
{
    // Asked in this process, whose own command line has to be free of kivo: links for the answer
    // to be null.
    const QVariant mine = answer(messenger()->invokeMethod(QString::fromLatin1(deepLinksChannel),
                                                           QStringLiteral("getInitialLink")));
    QVERIFY(mine.isNull());

    // This process still holds the shared session, but "initial" makes no claim, so the helper
    // goes on to register and reads the link from its own arguments. The leading option must be
    // passed over.
    const HelperRun withLink = runHelper({QStringLiteral("--x"), QStringLiteral("kivo://confirm-email?code=42")}, "initial");
    QCOMPARE(withLink.exitCode, 0);
    QCOMPARE(withLink.output, QStringLiteral("kivo://confirm-email?code=42"));

    const HelperRun plain = runHelper({}, "initial");
    QCOMPARE(plain.exitCode, 0);
    QCOMPARE(plain.output, QStringLiteral("<null>"));

    // Handed only to the claim, as on Windows, where the application object is made without the
    // command line; a session of its own, where it is the first start.
    QTemporaryDir session;
    QVERIFY(session.isValid());
    // In the shared session the claim would find this process running, and the helper would end
    // with 3 before it registered anything.
    const HelperRun claimed = runHelper({QStringLiteral("--x"), QStringLiteral("kivo://reset-password?code=7")}, "claimed",
                                        session.path());
    QCOMPARE(claimed.exitCode, 0);
    QCOMPARE(claimed.output, QStringLiteral("kivo://reset-password?code=7"));
}

void PluginsTest::handOver_secondStartWithLink_reachesStreamAndExitsZero()
{
    // The spy has to be connected before the helper starts, because the link can arrive while
    // runHelper() is still turning the event loop.
    QSignalSpy links(messenger()->eventStream(QString::fromLatin1(deepLinksEventChannel)), &engine::EventStream::event);
    // Mixed case, a hyphen, an underscore and an ampersand must come through unchanged.
    const QString link = QStringLiteral("kivo://reset-password?code=Ab-9_x&type=recovery");
    QCOMPARE(runHelper({link}).exitCode, 0);
    // Retried, because the helper can end before the event has been emitted in this process.
    QTRY_COMPARE(links.size(), 1);
    QCOMPARE(links.at(0).at(0).toString(), link);

    // A second hand-over shows that the instance goes on listening after it has served a
    // connection.
    QCOMPARE(runHelper({QStringLiteral("kivo://login")}).exitCode, 0);
    QTRY_COMPARE(links.size(), 2);
    QCOMPARE(links.at(1).at(0).toString(), QStringLiteral("kivo://login"));
}

void PluginsTest::handOver_secondStartWithoutGoodLink_bringsWindowToFrontAndEnds_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Only the beginning of the text expected on standard error: the port row stops inside the
    // parentheses, so the rest of the reason is not compared.
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("told");   // the running window reports a link it could not open
    QTest::newRow("no arguments") << QStringList{} << 0 << QString() << false;
    QTest::newRow("another scheme") << QStringList{QStringLiteral("https://kivo.example/login")} << 0 << QString()
                                    << false;
    // 99999 is above the highest port, 65535. The word "secret" in the query is there for the test
    // to look for in the message.
    QTest::newRow("bad port") << QStringList{QStringLiteral("kivo://login:99999/?code=secret-1")} << 2
                              << QStringLiteral("kivo: The link was not opened: it is not a valid address (Invalid port")
                              << true;
    // 18 characters and 9000 more make 9018, above 8192.
    QTest::newRow("over 8 KB") << QStringList{QStringLiteral("kivo://login?code=") + QString(9000, QLatin1Char('a'))}
                               << 2 << QStringLiteral("kivo: The link was not opened: it is longer than 8 KB.") << true;
}

void PluginsTest::handOver_secondStartWithoutGoodLink_bringsWindowToFrontAndEnds()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, told);
    QSignalSpy links(messenger()->eventStream(QString::fromLatin1(deepLinksEventChannel)), &engine::EventStream::event);
    QSignalSpy problems(messenger()->eventStream(QString::fromLatin1(deepLinksEventChannel)), &engine::EventStream::error);
    // Starts minimised, so that the later check can pass only if the helper's start has restored
    // the window.
    m_view->showMinimized();
    QVERIFY(m_view->isMinimized());

    const HelperRun second = runHelper(arguments);
    QCOMPARE(second.exitCode, exitCode);
    QVERIFY2(second.errors.startsWith(message), qPrintable(second.errors));
    QVERIFY(!second.errors.contains(QLatin1String("secret")));   // the link's code stays out of the message
    QTRY_VERIFY(!m_view->isMinimized());
    // Hidden again, so that the next row minimises it from the same state.
    m_view->hide();
    // Rows that end with 0 must put no error on the stream; a malformed link must put exactly one
    // there.
    QCOMPARE(problems.size(), told ? 1 : 0);
    if (told)
        QCOMPARE(problems.at(0).at(0).toString(), QStringLiteral("malformed-link"));

    // A good link after it is the first and only one that arrives.
    QCOMPARE(runHelper({QStringLiteral("kivo://login")}).exitCode, 0);
    QTRY_COMPARE(links.size(), 1);
    QCOMPARE(links.at(0).at(0).toString(), QStringLiteral("kivo://login"));
}

void PluginsTest::handOver_secondInstanceDoesNotStealSocket()
{
    // A second registration in the same process does not take the socket over from the first.
    engine::Messenger secondMessenger;
    engine::PluginRegistrar second(QStringLiteral("deep_links"), &secondMessenger, nullptr);
    DeepLinksPluginRegisterWithRegistrar(second.handle());

    QSignalSpy first(messenger()->eventStream(QString::fromLatin1(deepLinksEventChannel)), &engine::EventStream::event);
    QSignalSpy other(secondMessenger.eventStream(QString::fromLatin1(deepLinksEventChannel)), &engine::EventStream::event);
    QCOMPARE(runHelper({QStringLiteral("kivo://login")}).exitCode, 0);
    QTRY_COMPARE(first.size(), 1);
    // Means something only after the line before it has seen the link arrive at the first
    // registration.
    QCOMPARE(other.size(), 0);
}

// Speaks to the socket directly, without the helper, whose claim already refuses a malformed link.
// This shows that the receiving side checks what it reads. A request is one line, and so is the
// reply.
void PluginsTest::handOver_badInput_rejectedOrDropped()
{
    QSignalSpy links(messenger()->eventStream(QString::fromLatin1(deepLinksEventChannel)), &engine::EventStream::event);

    QLocalSocket socket;
    socket.connectToServer(m_runtimeDir.filePath(QStringLiteral("kivo-deep-links")));
    // May block without the event loop: the system completes a connection to a listening socket
    // before the server accepts it.
    QVERIFY(socket.waitForConnected(1000));
    socket.write("https://evil.example/\n");
    // The server runs in this process's event loop, so the reply can come only while the loop
    // turns, which QTRY_VERIFY sees to. A blocking wait would hold up the server too.
    QTRY_VERIFY(socket.canReadLine());
    QCOMPARE(socket.readLine(), QByteArray("rejected\n"));

    // 9000 bytes exceed the 8192 allowed for a link, so the server must not go on collecting input
    // until a line end comes.
    socket.write(QByteArray(9000, 'k'));   // no line end in sight: the connection is dropped
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(links.size(), 0);

    QCOMPARE(runHelper({QStringLiteral("kivo://login")}).exitCode, 0);   // still serving
    QTRY_COMPARE(links.size(), 1);
}

void PluginsTest::handOver_staleSocketOfCrashedInstance_isReplaced()
{
    QTemporaryDir session;
    // The plug-in and the helper both find the session through this variable, so it is changed for
    // the whole process and set back at the end for the tests that follow.
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));

    // What a killed instance leaves behind: the socket file, with nobody listening.
    const QByteArray path = QFile::encodeName(session.filePath(QStringLiteral("kivo-deep-links")));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    // bind() creates the file, and without listen() a connection to it is refused. close() does
    // not remove the file, so it stays as it would after a kill.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    // sun_path is short and qstrncpy cuts a longer path to fit. The file would then have another
    // name, and this check would fail.
    QVERIFY(QFile::exists(session.filePath(QStringLiteral("kivo-deep-links"))));

    engine::Messenger restarted;
    engine::PluginRegistrar registrar(QStringLiteral("deep_links"), &restarted, nullptr);
    DeepLinksPluginRegisterWithRegistrar(registrar.handle());
    QSignalSpy links(restarted.eventStream(QString::fromLatin1(deepLinksEventChannel)), &engine::EventStream::event);
    // Exit code 0 needs an instance that answers at this path, so the registration must have
    // replaced the dead file with a socket of its own.
    QCOMPARE(runHelper({QStringLiteral("kivo://confirm-email")}).exitCode, 0);
    QTRY_COMPARE(links.size(), 1);

    qputenv("XDG_RUNTIME_DIR", previous);
}

// Lets QLockFile write a real lock file, copies its content while the lock is held, and puts the
// copy back once the lock is gone. The claim must then see that nobody holds it.
void PluginsTest::claim_leftoverLockNamingThisProcess_isTakenOver()
{
    QTemporaryDir session;
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));

    // What an instance that crashed leaves behind, when its process id has come round to this
    // start (wine numbers its processes afresh with every start of its server): a lock file that
    // names this very process, held by nobody. Qt alone takes it for a running instance's.
    const QString path = session.filePath(QStringLiteral("kivo-instance.lock"));
    QByteArray leftover;
    {
        // Unlocking removes the file, so it has to be read inside this block.
        QLockFile lock(path);
        QVERIFY(lock.tryLock(0));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        leftover = file.readAll();
    }
    QFile file(path);
    // NewOnly fails if the file exists, which proves that the block above really released the lock
    // and removed it.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    file.write(leftover);
    file.close();
    // The first line of a lock file is the process id, such as "4321" and a line end. If Qt wrote
    // it otherwise, the test would stop here and not go on to check something else.
    QVERIFY(leftover.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));

    // Without arguments there is no link to judge, so the lock alone decides.
    QCOMPARE(DeepLinksPluginClaimInstance(0, nullptr), DeepLinksClaimRun);
    // Taken for real: the file is locked again.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    // flock() locks belong to the opened file, not to the process, so a second open in this same
    // process meets the lock like a stranger. LOCK_NB makes it return -1 at once where it would
    // otherwise wait for ever.
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), -1);
    ::close(fd);

    qputenv("XDG_RUNTIME_DIR", previous);
}

void PluginsTest::timezone_followsTz_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QString>("expected");   // empty: the plug-in must refuse
    QTest::newRow("Istanbul") << QByteArray("Europe/Istanbul") << QStringLiteral("Europe/Istanbul");
    // The leading colon is the TZ form that names a zone file. It must not be part of the answer.
    QTest::newRow("Tehran, file form") << QByteArray(":Asia/Tehran") << QStringLiteral("Asia/Tehran");
    QTest::newRow("UTC") << QByteArray("UTC") << QStringLiteral("UTC");
    QTest::newRow("Etc/UTC, missing from zone.tab") << QByteArray("Etc/UTC") << QStringLiteral("Etc/UTC");
    QTest::newRow("legacy name") << QByteArray("EST5EDT") << QStringLiteral("EST5EDT");
    // A rule spells out offsets and names no zone, so there is no zone id to return, even though
    // it begins with letters like a name.
    QTest::newRow("POSIX rule with a name") << QByteArray("CET-1CEST") << QString();
    // Taken as a path below the zone directory, this would lead out of it to a file that exists,
    // so finding a file is not enough.
    QTest::newRow("escape attempt") << QByteArray("../../etc/passwd") << QString();
    QTest::newRow("POSIX rule") << QByteArray("<+0330>-3:30") << QString();
    QTest::newRow("unknown name") << QByteArray("Mars/Olympus_Mons") << QString();
}

// TZ stays changed until answer() has returned, so the test does not depend on when during the
// call the plug-in reads it.
void PluginsTest::timezone_followsTz()
{
    QFETCH(QByteArray, tz);
    QFETCH(QString, expected);
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", tz);
    auto call = messenger()->invokeMethod(QString::fromLatin1(timezoneChannel), QStringLiteral("getLocalTimezone"));
    if (expected.isEmpty()) {
        try {
            const QVariant id = answer(std::move(call));
            // Set back first, because QFAIL returns from the test at once.
            qputenv("TZ", previous);
            QFAIL(qPrintable(QStringLiteral("answered ") + id.toString()));
        } catch (const engine::PlatformException &e) {
            // The refusal has to arrive as a PlatformException; another type would leave this
            // handler untouched and fail the test.
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
        }
    } else {
        QCOMPARE(answer(std::move(call)).toString(), expected);
    }
    qputenv("TZ", previous);
}

void PluginsTest::urlLauncher_canLaunch_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("launchable");
    // The accepted rows cover the schemes https, http, mailto and tel.
    QTest::newRow("map search") << QStringLiteral("https://www.google.com/maps/search/?api=1&query=41.0,29.0") << true;
    QTest::newRow("chat with start") << QStringLiteral("https://t.me/kivo_tags_bot?start=abc123") << true;
    QTest::newRow("plain http") << QStringLiteral("http://127.0.0.1:54321/p/x") << true;
    QTest::newRow("surrounding blanks") << QStringLiteral("  https://example.com  ") << true;
    QTest::newRow("mail") << QStringLiteral("mailto:owner@example.com") << true;
    QTest::newRow("phone") << QStringLiteral("tel:+905551112233") << true;
    QTest::newRow("empty") << QString() << false;
    // Without a scheme this is a local path, not a web address.
    QTest::newRow("relative") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("file") << QStringLiteral("file:///usr/bin/xterm") << false;
    QTest::newRow("own scheme") << QStringLiteral("kivo://login") << false;
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
    // Three slashes leave the host empty: the scheme is right, but there is no server to go to.
    // The mailto row below lacks its recipient in the same way.
    QTest::newRow("https without host") << QStringLiteral("https:///path") << false;
    QTest::newRow("malformed") << QStringLiteral("https://exa mple.com") << false;
    QTest::newRow("mail without address") << QStringLiteral("mailto:") << false;
}

void PluginsTest::urlLauncher_canLaunch()
{
    QFETCH(QString, address);
    QFETCH(bool, launchable);
    // Only asks whether the address could be opened, so the accepted rows start no browser or mail
    // program.
    QCOMPARE(answer(messenger()->invokeMethod(QString::fromLatin1(urlLauncherChannel), QStringLiteral("canLaunch"),
                                              address))
                 .toBool(),
             launchable);
}

void PluginsTest::urlLauncher_refusedAddress_notLaunched()
{
    // Does more than silence the warning: Qt Test fails the test if no matching message comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refused")));
    // A refused address is answered with false and not with an exception, unlike the unknown
    // method below.
    QCOMPARE(answer(messenger()->invokeMethod(QString::fromLatin1(urlLauncherChannel), QStringLiteral("launch"),
                                              QStringLiteral("file:///usr/bin/xterm")))
                 .toBool(),
             false);
    QVERIFY_THROWS_EXCEPTION(engine::MissingPluginException,
                             answer(messenger()->invokeMethod(QString::fromLatin1(urlLauncherChannel),
                                                              QStringLiteral("openInBrowser"))));
}

void PluginsTest::permissions_grantedOrBadArguments()
{
    const QString channel = QString::fromLatin1(permissionsChannel);
    QCOMPARE(answer(messenger()->invokeMethod(channel, QStringLiteral("checkPermissionStatus"), QStringLiteral("camera")))
                 .toString(),
             QStringLiteral("granted"));
    const QVariantMap statuses =
        answer(messenger()->invokeMethod(channel, QStringLiteral("requestPermissions"),
                                         QStringList{QStringLiteral("camera"), QStringLiteral("notification")}))
            .toMap();
    // The inner parentheses keep the macro from taking the commas between the braces as separate
    // arguments.
    QCOMPARE(statuses, (QVariantMap{{QStringLiteral("camera"), QStringLiteral("granted")},
                                    {QStringLiteral("notification"), QStringLiteral("granted")}}));
    // Without an argument the handler gets an invalid QVariant, whose type is not QString.
    QVERIFY_THROWS_EXCEPTION(engine::PlatformException,
                             answer(messenger()->invokeMethod(channel, QStringLiteral("checkPermissionStatus"))));
    QVERIFY_THROWS_EXCEPTION(engine::PlatformException,
                             answer(messenger()->invokeMethod(channel, QStringLiteral("requestPermissions"), 5)));
    // An unknown method passes both name checks in the handler and ends at its last throw.
    QVERIFY_THROWS_EXCEPTION(engine::MissingPluginException,
                             answer(messenger()->invokeMethod(channel, QStringLiteral("openSettings"))));
}

void PluginsTest::fileSelector_acceptOrCancel_data()
{
    QTest::addColumn<QVariantMap>("arguments");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("accept");
    // Three spellings of an extension, bare, with a dot and with a star and a dot, which must all
    // give the same kind of pattern.
    const QVariantMap images{{QStringLiteral("label"), QStringLiteral("Images")},
                             {QStringLiteral("extensions"), QStringList{QStringLiteral("jpg"), QStringLiteral(".png"),
                                                                        QStringLiteral("*.jpeg")}}};
    QTest::newRow("image chosen") << images << QStringLiteral("Images (*.jpg *.png *.jpeg)") << true;
    QTest::newRow("cancelled") << images << QStringLiteral("Images (*.jpg *.png *.jpeg)") << false;
    // "jpg;*" and "*" would let any file through, so only gif remains. The label loses its
    // parentheses, because Qt reads the patterns of a filter from the parentheses.
    QTest::newRow("odd extensions dropped")
        << QVariantMap{{QStringLiteral("label"), QStringLiteral("Pics (x)")},
                       {QStringLiteral("extensions"), QStringList{QStringLiteral("jpg;*"), QStringLiteral("*"),
                                                                  QStringLiteral("gif")}}}
        << QStringLiteral("Pics x (*.gif)") << true;
    QTest::newRow("no arguments") << QVariantMap{} << QStringLiteral("Files (*)") << false;
}

void PluginsTest::fileSelector_acceptOrCancel()
{
    QFETCH(QVariantMap, arguments);
    QFETCH(QString, filter);
    QFETCH(bool, accept);
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("rex.jpg"));
    QFile file(picture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // The row without arguments stays empty, so that it tests the fallback filter.
    if (!arguments.isEmpty())
        arguments.insert(QStringLiteral("initialDirectory"), folder.path());   // where the app wants it to open
    auto call = messenger()->invokeMethod(QString::fromLatin1(fileSelectorChannel), QStringLiteral("openFile"), arguments);
    QFileDialog *dialog = nullptr;
    // The call has no result until the user acts, so the test finds the open dialog by its object
    // name among the window's children.
    QTRY_VERIFY((dialog = m_view->findChild<QFileDialog *>(QStringLiteral("openFileDialog"))));
    QVERIFY(dialog->isVisible());
    if (!arguments.isEmpty())
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
    QVERIFY(!call.isReady());   // waits for the user without blocking the loop
    QCOMPARE(dialog->nameFilters(), QStringList{filter});
    if (accept) {
        dialog->setDirectory(folder.path());
        dialog->selectFile(picture);
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();   // as the Open button does
    } else {
        dialog->reject();
    }
    const QVariant chosen = answer(std::move(call));
    if (accept)
        QCOMPARE(chosen.toString(), picture);
    else
        QVERIFY(chosen.isNull());
    // Retried, because the dialog may be deleted only after the answer. One left over would be
    // found by the next row in place of its own.
    QTRY_VERIFY(!m_view->findChild<QFileDialog *>(QStringLiteral("openFileDialog")));
}

void PluginsTest::fileSelector_save_data()
{
    QTest::addColumn<QString>("typed");
    // Position in the dialog's list of name filters: 0 is PNG, 1 is SVG.
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<QString>("expected");   // "" when cancelled
    QTest::newRow("name with the chosen extension") << u"code.png"_s << 0 << u"code.png"_s;
    QTest::newRow("bare name, first type") << u"code"_s << 0 << u"code.png"_s;
    QTest::newRow("bare name, second type") << u"code"_s << 1 << u"code.svg"_s;
    // PNG is selected, but svg is also among the offered types, so the name must not become
    // "code.svg.png".
    QTest::newRow("other offered extension kept") << u"code.svg"_s << 0 << u"code.svg"_s;
    QTest::newRow("cancelled") << u"code.png"_s << 0 << QString();
}

void PluginsTest::fileSelector_save()
{
    QFETCH(QString, typed);
    QFETCH(int, typeIndex);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    QVariantList types;
    types.append(QVariantMap{{u"label"_s, u"PNG image"_s}, {u"extension"_s, u"png"_s}});
    // Given with a dot where the PNG entry has none; both must end up as a plain pattern.
    types.append(QVariantMap{{u"label"_s, u"SVG image"_s}, {u"extension"_s, u".svg"_s}});
    types.append(QVariantMap{{u"label"_s, u"Bad (*)"_s}, {u"extension"_s, u"*"_s}});   // not a plain extension
    const QVariantMap arguments{{u"title"_s, u"Save QR code"_s}, {u"suggestedName"_s, u"kivo-qr.png"_s},
                                {u"types"_s, types}};

    auto call = messenger()->invokeMethod(QString::fromLatin1(fileSelectorChannel), u"saveFile"_s, arguments);
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = m_view->findChild<QFileDialog *>(u"saveFileDialog"_s)));
    QVERIFY(!call.isReady());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    // Three types went in and two filters come out: the "*" entry is dropped, which also keeps
    // typeIndex in step with the list.
    QCOMPARE(dialog->nameFilters(), (QStringList{u"PNG image (*.png)"_s, u"SVG image (*.svg)"_s}));
    if (expected.isEmpty()) {
        dialog->reject();
        QVERIFY(answer(std::move(call)).isNull());
        return;
    }
    dialog->setDirectory(folder.path());
    dialog->selectNameFilter(dialog->nameFilters().at(typeIndex));
    // Qt emits this signal when the user picks a filter, not when code selects one, so the test
    // emits it for whatever listens to it.
    Q_EMIT dialog->filterSelected(dialog->nameFilters().at(typeIndex));
    // With "code" and index 1, the SVG filter is selected and the answer must be "code.svg" in
    // this folder.
    dialog->selectFile(folder.filePath(typed));
    static_cast<QDialog *>(dialog)->accept();
    QCOMPARE(answer(std::move(call)).toString(), folder.filePath(expected));
}

// With Qt Widgets in use this creates a QApplication, which the window and the dialogs need.
QTEST_MAIN(PluginsTest)
#include "plugins_test.moc"
