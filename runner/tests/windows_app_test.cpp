// KiVo for Windows, cross-built against the Windows SDK and laid out by the install rules
// (<build>/windows-app/KiVo), run for real under wine on a virtual X display with a window
// manager, against a local backend with the demo account on the loopback address the build
// points at (127.0.0.1:54321). It is driven as a user would: keys typed into its window
// (xdotool), pictures of the screen taken (ImageMagick's import), and the app's own log lines
// (Qt logs to standard error when asked to) read back. Skips, saying how to get it, where the
// Windows SDK has not been built: the SDK takes hours and CI never builds it.
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "kivo/build_settings.h"

#include <memory>
#include <tuple>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int startTimeout = 240000;   // wine and Qt's first start on a busy 2-core machine
constexpr int stepTimeout = 90000;
const QString demoEmail = u"demo@kivo.app"_s;
const QString demoPassword = u"kivo-demo-2024"_s;
const QString lunaId = u"de000000-0000-4000-8000-000000000001"_s;   // a demo pet with a photo
// The demo account's pets, each with a photo.
const QStringList demoPetIds{lunaId, u"de000000-0000-4000-8000-000000000002"_s, u"de000000-0000-4000-8000-000000000003"_s};

// One start of kivo.exe under wine; its standard error (Qt's log) is collected as it comes.
class WineApp
{
public:
    ~WineApp()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    QString log() const { return QString::fromUtf8(output); }
    bool logged(const QRegularExpression &pattern) const { return pattern.match(log()).hasMatch(); }

    QProcess process;
    QByteArray output;
};

} // namespace

class WindowsAppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void folder_holdsTheProgramItsLibrariesAndNothingElse();
    void signIn_homeWithPhotos_openPet_closedExitsZero();
    void rememberMe_secondStartLandsOnHome_fromCredentialStore();
    void link_secondStartHandsItToTheRunningInstance();
    void persian_drawnWithTheShippedFont();
    void reminder_toastRefusedUnderWine_reportedAsSuch();

private:
    std::unique_ptr<WineApp> start(const QStringList &arguments = {});
    void waitForLog(WineApp &app, const QRegularExpression &pattern, int timeout = stepTimeout);
    QStringList windowsNamed(const QString &pattern);
    QStringList kivoWindows();
    QString waitForWindow();
    QString waitForWindowNamed(const QString &pattern);
    void xdotool(const QStringList &arguments);
    void typeInto(const QString &window, const QStringList &steps);
    QImage screenshot(const QString &name);
    void signInThroughTheUi(WineApp &app);
    void closeAndExpectExitZero(WineApp &app);
    void startBackend();
    QJsonDocument backendCall(const QByteArray &method, const QString &path, const QJsonDocument &body,
                              const QString &token);
    QProcessEnvironment environment() const;
    int runWine(const QStringList &arguments, int timeout = startTimeout);

    QString m_folder = QStringLiteral(KIVO_WINDOWS_APP_DIR "/KiVo");
    QString m_wine, m_wineserver, m_xdotool, m_import;
    QProcess m_display, m_windowManager, m_backend;
    QString m_displayName;
    QTemporaryDir m_backendData;
    QString m_screenshots = QStringLiteral(KIVO_WINDOWS_APP_DIR "/screenshots");
};

void WindowsAppTest::initTestCase()
{
    // Mirrors scripts/windows-sdk.sh: one stamp per component.
    const QStringList components{u"qtbase"_s, u"qtimageformats"_s, u"qtsvg"_s, u"qtwebsockets"_s,
                                 u"qcoro"_s, u"qtkeychain"_s, u"zxing"_s, u"qrcodegen"_s};
    const QString sdk = QStringLiteral(KIVO_WINDOWS_SDK);
    for (const QString &component : components) {
        if (!QFile::exists(sdk + u"/share/kivo-sdk/"_s + component + u".done"_s))
            QSKIP(qPrintable(u"The Windows SDK is not complete in %1 (no %2): `scripts/kivo.sh windows-sdk` "
                             "builds it (hours on two cores), then build again to cross-build KiVo for Windows"_s
                                 .arg(sdk, component)));
    }
    if (!KIVO_WINDOWS_APP_CONFIGURED)
        QSKIP("KiVo is not cross-built for Windows in this build: configure it with -DKIVO_CROSS_BUILD_WINDOWS_APP=ON "
              "(or again, if the Windows SDK was completed after it was configured)");
    QVERIFY2(QFile::exists(m_folder + u"/kivo.exe"_s), "The Windows build did not lay out its folder");

    const QStringList wineFolders{u"/usr/lib/wine"_s};
    m_wine = QStandardPaths::findExecutable(u"wine64"_s, wineFolders);
    if (m_wine.isEmpty())
        m_wine = QStandardPaths::findExecutable(u"wine"_s);
    m_wineserver = QStandardPaths::findExecutable(u"wineserver"_s, wineFolders);
    if (m_wineserver.isEmpty())
        m_wineserver = QStandardPaths::findExecutable(u"wineserver"_s);
    m_xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
    m_import = QStandardPaths::findExecutable(u"import"_s);
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
    if (m_wine.isEmpty() || m_wineserver.isEmpty() || xvfb.isEmpty() || openbox.isEmpty() || m_xdotool.isEmpty()
        || m_import.isEmpty())
        QSKIP("wine, Xvfb, openbox, xdotool or ImageMagick is missing (scripts/kivo.sh deps installs them)");

    m_display.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s, u"tcp"_s});
    QVERIFY(m_display.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_display.canReadLine(), 30000);
    m_displayName = QLatin1Char(':') + QString::fromLatin1(m_display.readLine().trimmed());
    // A window manager gives the window the keyboard focus as a desktop does.
    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.start(openbox, {});
    QVERIFY(m_windowManager.waitForStarted());

    startBackend();

    QFile noFonts(QStringLiteral(KIVO_WINDOWS_APP_DIR "/no-fonts.conf"));
    QVERIFY(noFonts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    noFonts.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig></fontconfig>\n");
    noFonts.close();

    // A fresh prefix: no session, preference or credential left from an earlier run.
    QDir prefix(QStringLiteral(KIVO_WINDOWS_APP_DIR "/wine-prefix"));
    QVERIFY(prefix.removeRecursively());
    QVERIFY(prefix.mkpath(u"."_s));
    QVERIFY(QDir(m_screenshots).removeRecursively());
    QVERIFY(QDir().mkpath(m_screenshots));
    QProcess server;
    server.setProcessEnvironment(environment());
    server.start(m_wineserver, {u"-p"_s});
    QVERIFY(server.waitForFinished(30000));
    QCOMPARE(runWine({u"wineboot"_s, u"--init"_s}), 0);
}

void WindowsAppTest::cleanupTestCase()
{
    if (!m_wineserver.isEmpty() && m_display.state() == QProcess::Running) {
        QProcess kill;
        kill.setProcessEnvironment(environment());
        kill.start(m_wineserver, {u"-k"_s});
        kill.waitForFinished(30000);
    }
    for (QProcess *process : {&m_backend, &m_windowManager, &m_display}) {
        if (process->state() == QProcess::Running) {
            process->terminate();
            if (!process->waitForFinished(30000))
                process->kill();
        }
    }
}

QProcessEnvironment WindowsAppTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"WINEPREFIX"_s, QStringLiteral(KIVO_WINDOWS_APP_DIR "/wine-prefix"));
    environment.insert(u"DISPLAY"_s, m_displayName);
    environment.insert(u"WINEDEBUG"_s, u"-all"_s);
    // No downloads of wine's .NET and HTML engines.
    environment.insert(u"WINEDLLOVERRIDES"_s, u"mscoree,mshtml="_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.remove(u"QT_QPA_PLATFORM"_s);   // CTest's offscreen is for the Linux tests
    // Wine offers the Linux fonts (fontconfig's) to Windows programs; a Windows desktop has none
    // of the app's faces, so they are hidden here: what the app draws comes from its own files.
    environment.insert(u"FONTCONFIG_FILE"_s, QStringLiteral(KIVO_WINDOWS_APP_DIR "/no-fonts.conf"));
    // Qt logs to the debugger on Windows unless told otherwise; the lines read here. Wine hands
    // the Linux side's QT_* variables to no Windows program (they are meant for the Linux Qt it
    // may use itself): it passes WINEQT_* on as QT_*.
    environment.insert(u"WINEQT_FORCE_STDERR_LOGGING"_s, u"1"_s);
    environment.insert(u"WINEQT_LOGGING_RULES"_s,
                       u"kivo.*.info=true;kivo.supabase.http.debug=true"_s);
    return environment;
}

int WindowsAppTest::runWine(const QStringList &arguments, int timeout)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(m_wine, arguments);
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A fresh backend with the demo account on the address the Windows build was made for.
void WindowsAppTest::startBackend()
{
    const QUrl address(QString::fromLatin1(kivo::settings::backendUrl));
    QVERIFY(m_backendData.isValid());
    // As root, PostgreSQL runs as the postgres user, which must be able to enter the folder.
    QFile::setPermissions(m_backendData.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString portFile = m_backendData.filePath(u"port"_s);
    m_backend.setProcessChannelMode(QProcess::MergedChannels);
    m_backend.setStandardOutputFile(m_backendData.filePath(u"backend.log"_s));
    m_backend.start(QStringLiteral(KIVO_BACKEND_EXECUTABLE),
                    {u"--data"_s, m_backendData.filePath(u"data"_s), u"--port"_s, QString::number(address.port()),
                     // The app needs no mailbox: any free port, none that tests beside this one may use.
                     u"--mailbox-port"_s, u"0"_s, u"--port-file"_s, portFile});
    QVERIFY(m_backend.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(portFile) || m_backend.state() == QProcess::NotRunning,
                              "the local backend did not start", 180000);
    if (m_backend.state() == QProcess::NotRunning) {
        QFile log(m_backendData.filePath(u"backend.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QFAIL(qPrintable(u"The local backend could not listen on %1 (is another one running there?):\n"_s
                             .arg(address.port())
                         + QString::fromUtf8(log.readAll().right(2000))));
    }
}

QJsonDocument WindowsAppTest::backendCall(const QByteArray &method, const QString &path, const QJsonDocument &body,
                                          const QString &token)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QString::fromLatin1(kivo::settings::backendUrl) + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("apikey", kivo::settings::backendAnonKey);
    request.setRawHeader("Authorization", "Bearer " + (token.isEmpty() ? QByteArray(kivo::settings::backendAnonKey)
                                                                       : token.toLatin1()));
    request.setRawHeader("Prefer", "return=representation");
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body.toJson()));
    std::ignore = QTest::qWaitFor([&] { return reply->isFinished(); }, 30000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    if (status < 200 || status >= 300)
        qWarning() << method << path << status << answer;
    return status >= 200 && status < 300 ? QJsonDocument::fromJson(answer) : QJsonDocument();
}

std::unique_ptr<WineApp> WindowsAppTest::start(const QStringList &arguments)
{
    auto app = std::make_unique<WineApp>();
    app->process.setProcessEnvironment(environment());
    app->process.setWorkingDirectory(m_folder);
    WineApp *raw = app.get();
    QObject::connect(&app->process, &QProcess::readyReadStandardError, &app->process,
                     [raw] { raw->output += raw->process.readAllStandardError(); });
    app->process.setStandardOutputFile(QProcess::nullDevice());
    app->process.start(m_wine, QStringList{m_folder + u"/kivo.exe"_s} + arguments);
    return app;
}

void WindowsAppTest::waitForLog(WineApp &app, const QRegularExpression &pattern, int timeout)
{
    QTRY_VERIFY2_WITH_TIMEOUT(app.logged(pattern) || app.process.state() == QProcess::NotRunning,
                              qPrintable(u"no line matching %1 in:\n%2"_s.arg(pattern.pattern(), app.log().right(4000))),
                              timeout);
    QVERIFY2(app.logged(pattern), qPrintable(u"kivo.exe ended (exit code %1) before a line matching %2:\n%3"_s.arg(
                                      QString::number(app.process.exitCode()), pattern.pattern(), app.log().right(4000))));
}

void WindowsAppTest::xdotool(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(m_xdotool, arguments);
    QVERIFY(process.waitForFinished(30000));
    QVERIFY2(process.exitCode() == 0, qPrintable(arguments.join(u' ') + u": "_s + process.readAllStandardError()));
}

// The ids of the visible top-level windows whose title matches `pattern`.
QStringList WindowsAppTest::windowsNamed(const QString &pattern)
{
    QProcess search;
    search.setProcessEnvironment(environment());
    search.start(m_xdotool, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, pattern});
    search.waitForFinished(10000);
    return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The host's window ("KiVo").
QStringList WindowsAppTest::kivoWindows()
{
    return windowsNamed(u"^KiVo$"_s);
}

// The id of kivo's window once it shows; empty if it never does.
QString WindowsAppTest::waitForWindow()
{
    QString id;
    std::ignore = QTest::qWaitFor([&] { return !(id = kivoWindows().value(0)).isEmpty(); }, startTimeout);
    return id;
}

// The id of the first visible window whose title matches `pattern` once it shows; empty if none
// does within a step's time.
QString WindowsAppTest::waitForWindowNamed(const QString &pattern)
{
    QString id;
    std::ignore = QTest::qWaitFor([&] { return !(id = windowsNamed(pattern).value(0)).isEmpty(); }, stepTimeout);
    return id;
}

// Each step is text to type or, in braces, a key (xdotool's names: {Return}, {Tab}, {space}).
void WindowsAppTest::typeInto(const QString &window, const QStringList &steps)
{
    xdotool({u"windowactivate"_s, u"--sync"_s, window});
    for (const QString &step : steps) {
        if (step.startsWith(u'{') && step.endsWith(u'}'))
            xdotool({u"key"_s, u"--clearmodifiers"_s, step.mid(1, step.size() - 2)});
        else
            xdotool({u"type"_s, u"--delay"_s, u"60"_s, step});
        QThread::msleep(150);   // wine hands each key over in its own time
    }
}

QImage WindowsAppTest::screenshot(const QString &name)
{
    const QString file = m_screenshots + u'/' + name + u".png"_s;
    QProcess import;
    import.setProcessEnvironment(environment());
    import.start(m_import, {u"-display"_s, m_displayName, u"-window"_s, u"root"_s, file});
    import.waitForFinished(60000);
    return QImage(file);
}

// The demo account typed into the login screen: e-mail, Enter moves to the password, Enter signs
// in (the first field has the focus as the form opens, "Remember me" is checked by default).
void WindowsAppTest::signInThroughTheUi(WineApp &app)
{
    const QString window = waitForWindow();
    QVERIFY2(!window.isEmpty(), qPrintable(u"no window:\n"_s + app.log().right(3000)));
    waitForLog(app, QRegularExpression(u"Stored session: false"_s), startTimeout);
    // The splash hands over to the login form with a fade.
    QTest::qWait(3000);
    screenshot(u"login"_s);
    typeInto(window, {demoEmail, u"{Return}"_s, demoPassword, u"{Return}"_s});
    waitForLog(app, QRegularExpression(u"POST\\W+/auth/v1/token\\W+-> 200"_s));
}

void WindowsAppTest::closeAndExpectExitZero(WineApp &app)
{
    // As a user closes it: the window manager's close (Alt+F4) reaches the host as WM_CLOSE.
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    typeInto(window, {u"{alt+F4}"_s});
    QVERIFY2(app.process.waitForFinished(stepTimeout), qPrintable(app.log().right(3000)));
    QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.process.exitCode(), 0);
}

void WindowsAppTest::folder_holdsTheProgramItsLibrariesAndNothingElse()
{
    QDir folder(m_folder);
    QStringList top = folder.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Ours, and the folders Qt looks for its plug-ins in beside the program.
    for (const QString &expected : {u"kivo.exe"_s, u"kivo_engine.dll"_s, u"kivo_deep_links.dll"_s,
                                    u"kivo_file_selector.dll"_s, u"kivo_timezone.dll"_s, u"kivo_permissions.dll"_s,
                                    u"kivo_url_launcher.dll"_s, u"kivo_notifications.dll"_s, u"data"_s,
                                    u"platforms"_s, u"styles"_s, u"imageformats"_s, u"tls"_s})
        QVERIFY2(top.removeOne(expected), qPrintable(expected));
    // The rest are the third-party DLLs: Qt's, QCoro's, QtKeychain's, zxing-cpp's and MinGW's.
    for (const QString &name : top)
        QVERIFY2(name.endsWith(u".dll"_s), qPrintable(name));
    for (const QString &dll : {u"Qt6Core.dll"_s, u"Qt6Gui.dll"_s, u"Qt6Widgets.dll"_s, u"Qt6Network.dll"_s,
                               u"Qt6WebSockets.dll"_s, u"libstdc++-6.dll"_s, u"libwinpthread-1.dll"_s})
        QVERIFY2(top.contains(dll), qPrintable(dll));
    QVERIFY(QFile::exists(m_folder + u"/data/app.so"_s));
    QVERIFY(QFile::exists(m_folder + u"/data/app_late.so"_s));
    QVERIFY(QFile::exists(m_folder + u"/platforms/qwindows.dll"_s));
    QVERIFY(QFile::exists(m_folder + u"/tls/qschannelbackend.dll"_s));
    QVERIFY(QFile::exists(m_folder + u"/imageformats/qjpeg.dll"_s));
    const QStringList fonts = QDir(m_folder + u"/data/fonts"_s).entryList(QDir::Files, QDir::Name);
    for (const QString &font : {u"Inter-Regular.otf"_s, u"NotoSansArabicUI-Regular.ttf"_s, u"MaterialIcons-Regular.ttf"_s})
        QVERIFY2(fonts.contains(font), qPrintable(font));
    // No import libraries, archives or debug files.
    QDirIterator all(m_folder, QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString file = all.next();
        QVERIFY2(!file.endsWith(u".a"_s) && !file.endsWith(u".lib"_s) && !file.endsWith(u".pdb"_s), qPrintable(file));
    }
}

void WindowsAppTest::signIn_homeWithPhotos_openPet_closedExitsZero()
{
    auto app = start();
    signInThroughTheUi(*app);
    // Home reads the pets, then each card its photo from storage.
    waitForLog(*app, QRegularExpression(u"GET\\W+/rest/v1/pets\\W+-> 200"_s));
    const QString window = waitForWindow();
    // The demo account has reminders due today: home lists them in a dialog first, which Esc
    // closes (from a late-evening seeding there may be none).
    QString reminders;
    std::ignore = QTest::qWaitFor([&] { return !(reminders = windowsNamed(u"KiVo Reminders"_s).value(0)).isEmpty(); }, 20000);
    if (!reminders.isEmpty()) {
        screenshot(u"home-reminders"_s);
        typeInto(reminders, {u"{Escape}"_s});
    }
    // Each pet card received its photo (loaded from storage and decoded, through Qt's JPEG plug-in
    // of the folder) for its picture. The screen cannot tell it: wine's text alone has as many
    // colours as the photos.
    for (const QString &pet : demoPetIds)
        waitForLog(*app, QRegularExpression(u"Picture received -> \"?\\S*/"_s + pet + u"\\S*\"? QSize\\([1-9]"_s));
    QTest::qWait(3000);
    QVERIFY(!screenshot(u"home"_s).isNull());

    // By keys, as on Linux: the language button, sign-out, then the first pet's details button.
    typeInto(window, {u"{Tab}"_s, u"{Tab}"_s, u"{Tab}"_s, u"{space}"_s});
    waitForLog(*app, QRegularExpression(u"GET\\W+/rest/v1/notify_settings\\W+-> 200"_s));
    QTest::qWait(2000);
    screenshot(u"pet"_s);
    closeAndExpectExitZero(*app);
}

void WindowsAppTest::rememberMe_secondStartLandsOnHome_fromCredentialStore()
{
    // The sign-in of the test before, remembered: the session was written to Windows' credential
    // store (wine keeps it under its Credential Manager key), not to a file.
    // wine writes its registry to user.reg a few seconds after the last program ended. The
    // session's key is the backend's (sb-<host>-auth-token), as QtKeychain names it there.
    const auto storedSession = [] {
        QFile registry(QStringLiteral(KIVO_WINDOWS_APP_DIR "/wine-prefix/user.reg"));
        return registry.open(QIODevice::ReadOnly) && registry.readAll().contains("Credential Manager\\\\Generic: sb-");
    };
    QTRY_VERIFY2_WITH_TIMEOUT(storedSession(), "no session in wine's credential store", 30000);

    auto app = start();
    waitForLog(*app, QRegularExpression(u"Stored session: true"_s), startTimeout);
    waitForLog(*app, QRegularExpression(u"GET\\W+/rest/v1/pets\\W+-> 200"_s));
    closeAndExpectExitZero(*app);
}

void WindowsAppTest::link_secondStartHandsItToTheRunningInstance()
{
    auto first = start();
    QVERIFY(!waitForWindow().isEmpty());
    waitForLog(*first, QRegularExpression(u"Stored session: true"_s), startTimeout);
    waitForLog(*first, QRegularExpression(u"GET\\W+/rest/v1/pets\\W+-> 200"_s));

    // An account e-mail's link, as a browser hands it to a new start: that start gives it to the
    // running instance and ends with 0 (the answer arrived).
    auto second = start({u"kivo://login"_s});
    QVERIFY(second->process.waitForFinished(startTimeout));
    QVERIFY2(second->process.exitCode() == 0, qPrintable(second->log().right(2000)));
    // The running instance has the owner signed in: following the link would sign them out, so it
    // asks first. Cancel keeps them signed in.
    const QString question = waitForWindowNamed(u"^Sign out\\?$"_s);
    QVERIFY2(!question.isEmpty(), qPrintable(first->log().right(3000)));
    screenshot(u"link-question"_s);
    typeInto(question, {u"{Escape}"_s});
    waitForLog(*first, QRegularExpression(u"Account link left unopened"_s));
    // One main window only: the later start opened none.
    QCOMPARE(kivoWindows().size(), 1);
    closeAndExpectExitZero(*first);
}

void WindowsAppTest::persian_drawnWithTheShippedFont()
{
    // Persian chosen earlier (the app's preference, in the registry as QSettings keeps it there).
    QCOMPARE(runWine({u"reg"_s, u"add"_s, u"HKCU\\Software\\KiVo\\kivo"_s, u"/v"_s, u"app_locale"_s, u"/t"_s,
                      u"REG_SZ"_s, u"/d"_s, u"fa"_s, u"/f"_s}),
             0);
    auto app = start();
    QVERIFY(!waitForWindow().isEmpty());
    waitForLog(*app, QRegularExpression(u"Stored session: true"_s), startTimeout);
    waitForLog(*app, QRegularExpression(u"GET\\W+/rest/v1/pets\\W+-> 200"_s));
    // The host's fonts are hidden from wine (environment()): the faces can only come from the
    // files beside the program.
    waitForLog(*app, QRegularExpression(u"Font file -> \"NotoSansArabicUI-Regular.ttf\" QList\\(\"Noto Sans Arabic UI\"\\)"_s));
    waitForLog(*app, QRegularExpression(u"Font file -> \"Inter-Regular.otf\" QList\\(\"Inter\"\\)"_s));
    QTest::qWait(5000);
    QVERIFY(!screenshot(u"home-fa"_s).isNull());
    closeAndExpectExitZero(*app);
    QCOMPARE(runWine({u"reg"_s, u"delete"_s, u"HKCU\\Software\\KiVo\\kivo"_s, u"/v"_s, u"app_locale"_s, u"/f"_s}), 0);
}

void WindowsAppTest::reminder_toastRefusedUnderWine_reportedAsSuch()
{
    // A reminder of the demo dog within its notify-before time, made through the backend's API.
    const QJsonDocument token = backendCall("POST", u"/auth/v1/token?grant_type=password"_s,
                                            QJsonDocument(QJsonObject{{u"email"_s, demoEmail}, {u"password"_s, demoPassword}}),
                                            QString());
    const QString accessToken = token.object().value(u"access_token"_s).toString();
    QVERIFY(!accessToken.isEmpty());
    const QString due = QDateTime::currentDateTimeUtc().addSecs(180).toString(Qt::ISODateWithMs);
    const QJsonDocument added = backendCall(
        "POST", u"/rest/v1/reminders"_s,
        QJsonDocument(QJsonObject{{u"pet_id"_s, lunaId}, {u"title"_s, u"Windows toast"_s}, {u"due_at"_s, due},
                                  {u"notify_enabled"_s, true}, {u"notify_before_minutes"_s, 10}}),
        accessToken);
    const QString reminderId = added.array().at(0)[u"rem_id"_s].toString();
    QVERIFY(!reminderId.isEmpty());

    auto app = start();
    waitForLog(*app, QRegularExpression(u"Stored session: true"_s), startTimeout);
    waitForLog(*app, QRegularExpression(u"Notifying reminder \"?"_s + reminderId));
    // Wine has no notification centre: the toast is refused, and the app says so.
    waitForLog(*app, QRegularExpression(u"Unhandled error in an action -> .*(The toast was not shown|"
                                        "Cannot register with the notification centre)"_s));
    closeAndExpectExitZero(*app);
}

QTEST_MAIN(WindowsAppTest)
#include "windows_app_test.moc"
