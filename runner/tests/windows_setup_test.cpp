// KiVo's Windows setup program (CPack's NSIS generator on the cross-built app of
// <build>/windows-app, packaging/windows/NSIS.template.in), run for real under wine on a virtual
// X display in a fresh prefix, as an owner or an IT department would: `setup.exe /S` installs for
// the user without an administrator, the registry holds the kivo:// scheme and the uninstall
// entry, the installed kivo.exe starts against a local backend and signs in from its login
// screen, a kivo:// link opened through the registered command reaches it, and the uninstaller
// removes what was installed and keeps the owner's data unless asked. Skips, saying how to get
// it, where the Windows SDK has not been built (CI never builds it).
#include "pe_image.h"

#include "kivo/build_settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <tuple>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int startTimeout = 240000;   // wine and Qt's first start on a busy 2-core machine
constexpr int stepTimeout = 90000;
constexpr quint32 rtIcon = 3, rtGroupIcon = 14, rtVersion = 16, rtManifest = 24;

const QString schemeKey = u"HKCU\\Software\\Classes\\kivo"_s;
const QString uninstallKey = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KiVo"_s;
const QString preferencesKey = u"HKCU\\Software\\KiVo\\kivo"_s;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under `folder`, as paths relative to it.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The icon pictures of a program, by size (the group's entries and their RT_ICON data).
QMap<int, QByteArray> iconPictures(const PeImage &image)
{
    QMap<int, QByteArray> pictures;
    for (const PeImage::Resource &group : image.resources()) {
        if (group.type != rtGroupIcon)
            continue;
        for (const IconGroupEntry &entry : IconGroupEntry::parse(group.data))
            pictures.insert(entry.width, image.resource(rtIcon, entry.iconId));
        break;
    }
    return pictures;
}

} // namespace

class WindowsSetupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void setupProgram_userLevel_versionBlock_iconOfKivoExe();
    void silentInstall_filesShortcutSchemeAndUninstallEntry();
    void installedKivo_signsInFromLoginScreen_linkThroughScheme();
    void uninstall_removesWhatItInstalled_keepsOwnerDataUnlessAsked();

private:
    QProcessEnvironment environment() const;
    int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
            int timeout = startTimeout);
    int runWine(const QStringList &arguments, QByteArray *output = nullptr) { return run(m_wine, arguments, output); }
    void waitForWine();
    // The value of `name` under `key` ("" for the default), or a null string without one.
    QString registryValue(const QString &key, const QString &name);
    bool registryKeyExists(const QString &key);
    QString installFolder() const;
    QString startMenuShortcut() const;
    void install();
    void uninstall(const QStringList &options);
    void startBackend();

    QString m_appFolder = QStringLiteral(KIVO_WINDOWS_APP_DIR "/KiVo");
    QString m_wine, m_wineserver, m_xdotool, m_setup;
    QTemporaryDir m_work;
    QProcess m_display, m_windowManager, m_backend;
    QString m_displayName;
};

void WindowsSetupTest::initTestCase()
{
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
        QSKIP("KiVo is not cross-built for Windows in this build: configure it with -DKIVO_CROSS_BUILD_WINDOWS_APP=ON");
    QVERIFY2(QFile::exists(m_appFolder + u"/kivo.exe"_s), "The Windows build did not lay out its folder");

    const QStringList wineFolders{u"/usr/lib/wine"_s};
    m_wine = QStandardPaths::findExecutable(u"wine64"_s, wineFolders);
    if (m_wine.isEmpty())
        m_wine = QStandardPaths::findExecutable(u"wine"_s);
    m_wineserver = QStandardPaths::findExecutable(u"wineserver"_s, wineFolders);
    if (m_wineserver.isEmpty())
        m_wineserver = QStandardPaths::findExecutable(u"wineserver"_s);
    m_xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
    const QString cpack = QStandardPaths::findExecutable(u"cpack"_s);
    if (QStandardPaths::findExecutable(u"makensis"_s).isEmpty() || cpack.isEmpty())
        QSKIP("makensis (Debian's nsis) or cpack is missing (scripts/kivo.sh deps installs them)");
    if (m_wine.isEmpty() || m_wineserver.isEmpty() || xvfb.isEmpty() || openbox.isEmpty() || m_xdotool.isEmpty())
        QSKIP("wine, Xvfb, openbox or xdotool is missing (scripts/kivo.sh deps installs them)");
    QVERIFY(m_work.isValid());

    // The setup program from the Windows build's install rules, as scripts/kivo.sh package makes it.
    QByteArray cpackLog;
    QCOMPARE(run(cpack, {u"-G"_s, u"NSIS"_s, u"--config"_s, QStringLiteral(KIVO_WINDOWS_APP_DIR "/CPackConfig.cmake"),
                         u"-B"_s, m_work.filePath(u"packages"_s)},
                 &cpackLog),
             0);
    m_setup = m_work.filePath(u"packages/KiVo-%1-setup.exe"_s.arg(QString::fromLatin1(kivo::settings::appVersion)));
    QVERIFY2(QFile::exists(m_setup), cpackLog.right(3000).constData());

    m_display.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s, u"tcp"_s});
    QVERIFY(m_display.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_display.canReadLine(), 30000);
    m_displayName = QLatin1Char(':') + QString::fromLatin1(m_display.readLine().trimmed());
    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.start(openbox, {});
    QVERIFY(m_windowManager.waitForStarted());

    // A fresh prefix: a Windows account on which KiVo was never installed.
    QVERIFY(QDir().mkpath(m_work.filePath(u"prefix"_s)));
    QCOMPARE(runWine({u"wineboot"_s, u"--init"_s}), 0);
    waitForWine();
}

void WindowsSetupTest::cleanupTestCase()
{
    if (!m_wineserver.isEmpty() && m_display.state() == QProcess::Running)
        run(m_wineserver, {u"-k"_s}, nullptr, 30000);
    for (QProcess *process : {&m_backend, &m_windowManager, &m_display}) {
        if (process->state() == QProcess::Running) {
            process->terminate();
            if (!process->waitForFinished(30000))
                process->kill();
        }
    }
}

QProcessEnvironment WindowsSetupTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"WINEPREFIX"_s, m_work.filePath(u"prefix"_s));
    environment.insert(u"DISPLAY"_s, m_displayName);
    environment.insert(u"WINEDEBUG"_s, u"-all"_s);
    environment.insert(u"WINEDLLOVERRIDES"_s, u"mscoree,mshtml="_s);   // no downloads of wine's engines
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.remove(u"QT_QPA_PLATFORM"_s);
    // Qt's log on standard error, for the lines read here (wine passes WINEQT_* on as QT_*).
    environment.insert(u"WINEQT_FORCE_STDERR_LOGGING"_s, u"1"_s);
    environment.insert(u"WINEQT_LOGGING_RULES"_s, u"kivo.*.info=true;kivo.supabase.http.debug=true"_s);
    return environment;
}

int WindowsSetupTest::run(const QString &program, const QStringList &arguments, QByteArray *output, int timeout)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Until every program of the prefix has ended (the uninstaller runs on from a copy of itself).
void WindowsSetupTest::waitForWine()
{
    QCOMPARE(run(m_wineserver, {u"-w"_s}), 0);
}

QString WindowsSetupTest::registryValue(const QString &key, const QString &name)
{
    QByteArray output;
    const QStringList arguments = name.isEmpty() ? QStringList{u"reg"_s, u"query"_s, key, u"/ve"_s}
                                                 : QStringList{u"reg"_s, u"query"_s, key, u"/v"_s, name};
    if (runWine(arguments, &output) != 0)
        return {};
    // "    <name>    REG_SZ    <value>"; the default value's name is "(Default)".
    const QRegularExpression line(u"^\\s+(.+?)\\s{4}REG_\\w+\\s{4}(.*?)\\r?$"_s, QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(output));
    return match.hasMatch() ? match.captured(2) : QString();
}

bool WindowsSetupTest::registryKeyExists(const QString &key)
{
    return runWine({u"reg"_s, u"query"_s, key}) == 0;
}

QString WindowsSetupTest::installFolder() const
{
    const QDir users(m_work.filePath(u"prefix/drive_c/users"_s));
    for (const QString &user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (user != u"Public"_s)
            return users.filePath(user + u"/AppData/Local/Programs/KiVo"_s);
    }
    return {};
}

QString WindowsSetupTest::startMenuShortcut() const
{
    return QFileInfo(installFolder()).dir().filePath(
        u"../../Roaming/Microsoft/Windows/Start Menu/Programs/KiVo.lnk"_s);
}

void WindowsSetupTest::install()
{
    QCOMPARE(runWine({m_setup, u"/S"_s}), 0);
    waitForWine();
    QVERIFY2(QFile::exists(installFolder() + u"/kivo.exe"_s), qPrintable(installFolder()));
}

void WindowsSetupTest::uninstall(const QStringList &options)
{
    QCOMPARE(runWine(QStringList{installFolder() + u"/Uninstall.exe"_s, u"/S"_s} + options), 0);
    waitForWine();
}

void WindowsSetupTest::startBackend()
{
    const QUrl address(QString::fromLatin1(kivo::settings::backendUrl));
    const QString data = m_work.filePath(u"backend"_s);
    QVERIFY(QDir().mkpath(data));
    // As root, PostgreSQL runs as the postgres user, which must be able to enter the folders.
    for (const QString &folder : {m_work.path(), data})
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString portFile = data + u"/port"_s;
    m_backend.setProcessChannelMode(QProcess::MergedChannels);
    m_backend.setStandardOutputFile(data + u"/backend.log"_s);
    m_backend.start(QStringLiteral(KIVO_BACKEND_EXECUTABLE), {u"--data"_s, data + u"/data"_s, u"--port"_s,
                                                              QString::number(address.port()), u"--mailbox-port"_s,
                                                              u"0"_s, u"--port-file"_s, portFile});
    QVERIFY(m_backend.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(portFile) || m_backend.state() == QProcess::NotRunning,
                              "the local backend did not start", 180000);
    QVERIFY2(m_backend.state() == QProcess::Running,
             qPrintable(u"The local backend could not listen on %1 (is another one running there?):\n"_s.arg(
                            address.port())
                        + QString::fromUtf8(readFile(data + u"/backend.log"_s).right(2000))));
}

void WindowsSetupTest::setupProgram_userLevel_versionBlock_iconOfKivoExe()
{
    const PeImage setup(readFile(m_setup));
    QVERIFY2(setup.error().isEmpty(), qPrintable(setup.error()));
    QCOMPARE(setup.machine(), quint16(0x8664));   // x86-64, like the app it installs
    // Started as the user who runs it: no elevation, so no administrator prompt.
    const QByteArray manifest = setup.resource(rtManifest, 1);
    QVERIFY2(manifest.contains(R"(level="asInvoker")"), manifest.constData());

    const VersionInfo version = VersionInfo::parse(setup.resource(rtVersion, 1));
    QCOMPARE(version.strings.value(u"ProductName"_s), u"KiVo"_s);
    QCOMPARE(version.strings.value(u"ProductVersion"_s), QString::fromLatin1(kivo::settings::appVersion) + u"+"_s + QStringLiteral(KIVO_BUILD_NUMBER));
    const VersionInfo appVersion = VersionInfo::parse(PeImage(readFile(m_appFolder + u"/kivo.exe"_s)).resource(rtVersion, 1));
    QCOMPARE(QList<quint16>(std::begin(version.productVersion), std::end(version.productVersion)),
             QList<quint16>(std::begin(appVersion.productVersion), std::end(appVersion.productVersion)));

    // kivo.exe's icon, picture for picture.
    const QMap<int, QByteArray> setupIcon = iconPictures(setup);
    const QMap<int, QByteArray> appIcon = iconPictures(PeImage(readFile(m_appFolder + u"/kivo.exe"_s)));
    QVERIFY(!appIcon.isEmpty());
    QCOMPARE(setupIcon.keys(), appIcon.keys());
    for (auto it = appIcon.cbegin(); it != appIcon.cend(); ++it)
        QVERIFY2(setupIcon.value(it.key()) == it.value(), qPrintable(u"the %1-pixel picture differs"_s.arg(it.key())));
}

void WindowsSetupTest::silentInstall_filesShortcutSchemeAndUninstallEntry()
{
    QVERIFY(installFolder().endsWith(u"/AppData/Local/Programs/KiVo"_s));
    QVERIFY(!QFile::exists(installFolder()));
    install();

    // The runnable folder as the install rules lay it out, and the uninstaller.
    QStringList expected = filesUnder(m_appFolder);
    expected.append(u"Uninstall.exe"_s);
    expected.sort();
    QCOMPARE(filesUnder(installFolder()), expected);
    QVERIFY2(QFile::exists(startMenuShortcut()), qPrintable(startMenuShortcut()));

    // In Windows' terms, as the registry spells the folder.
    const QString folder = registryValue(uninstallKey, u"InstallLocation"_s);
    QVERIFY2(folder.endsWith(u"\\AppData\\Local\\Programs\\KiVo"_s), qPrintable(folder));
    QCOMPARE(registryValue(schemeKey + u"\\shell\\open\\command"_s, {}), u"\"%1\\kivo.exe\" \"%2\""_s.arg(folder, u"%1"_s));
    QVERIFY(!registryValue(schemeKey, u"URL Protocol"_s).isNull());
    QCOMPARE(registryValue(uninstallKey, u"DisplayName"_s), u"KiVo"_s);
    QCOMPARE(registryValue(uninstallKey, u"DisplayVersion"_s), QString::fromLatin1(kivo::settings::appVersion));
    QCOMPARE(registryValue(uninstallKey, u"UninstallString"_s), u"\"%1\\Uninstall.exe\""_s.arg(folder));
    QCOMPARE(registryValue(uninstallKey, u"QuietUninstallString"_s), u"\"%1\\Uninstall.exe\" /S"_s.arg(folder));
    // Nothing for all users.
    QVERIFY(!registryKeyExists(u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KiVo"_s));
    QVERIFY(!registryKeyExists(u"HKLM\\Software\\Classes\\kivo"_s));
}

void WindowsSetupTest::installedKivo_signsInFromLoginScreen_linkThroughScheme()
{
    QVERIFY(QFile::exists(installFolder() + u"/kivo.exe"_s));
    startBackend();

    QProcess app;
    QByteArray log;
    app.setProcessEnvironment(environment());
    app.setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(&app, &QProcess::readyReadStandardError, &app, [&] { log += app.readAllStandardError(); });
    // As the Start-menu shortcut starts it: the installed program, from its own folder.
    app.setWorkingDirectory(installFolder());
    app.start(m_wine, {installFolder() + u"/kivo.exe"_s});
    const auto waitForLog = [&](const QString &pattern, int timeout) {
        const QRegularExpression expression(pattern);
        QTRY_VERIFY2_WITH_TIMEOUT(expression.match(QString::fromUtf8(log)).hasMatch()
                                      || app.state() == QProcess::NotRunning,
                                  qPrintable(u"no line matching %1 in:\n%2"_s.arg(pattern, QString::fromUtf8(log.right(4000)))),
                                  timeout);
        QVERIFY2(expression.match(QString::fromUtf8(log)).hasMatch(),
                 qPrintable(u"kivo.exe ended before a line matching %1:\n%2"_s.arg(pattern, QString::fromUtf8(log.right(4000)))));
    };
    // A fresh account has no session: the splash hands over to the login screen.
    waitForLog(u"Stored session: false"_s, startTimeout);
    QString window;
    std::ignore = QTest::qWaitFor([&] {
        QByteArray found;
        run(m_xdotool, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^(kivo|KiVo)$"_s}, &found, 10000);
        window = QString::fromLatin1(found).split(u'\n', Qt::SkipEmptyParts).value(0);
        return !window.isEmpty();
    }, startTimeout);
    QVERIFY2(!window.isEmpty(), "kivo.exe showed no window");
    QTest::qWait(3000);   // the login form fades in
    QCOMPARE(run(m_xdotool, {u"windowactivate"_s, u"--sync"_s, window}), 0);
    for (const QString &step : {u"demo@kivo.app"_s, u"{Return}"_s, u"kivo-demo-2024"_s, u"{Return}"_s}) {
        if (step.startsWith(u'{'))
            QCOMPARE(run(m_xdotool, {u"key"_s, u"--clearmodifiers"_s, step.mid(1, step.size() - 2)}), 0);
        else
            QCOMPARE(run(m_xdotool, {u"type"_s, u"--delay"_s, u"60"_s, step}), 0);
        QThread::msleep(150);
    }
    waitForLog(u"POST\\W+/auth/v1/token\\W+-> 200"_s, stepTimeout);

    // A kivo:// link opened as Windows' shell opens it: the command the setup registered for the
    // scheme, with the link for %1, starts the installed kivo.exe, which hands the link to the
    // running one. (Wine's own ShellExecute reads only the machine's classes, not the user's.)
    const QString command = registryValue(schemeKey + u"\\shell\\open\\command"_s, {});
    const QRegularExpressionMatch program = QRegularExpression(u"^\"([^\"]+)\" \"%1\"$"_s).match(command);
    QVERIFY2(program.hasMatch(), qPrintable(command));
    QCOMPARE(runWine({program.captured(1), u"kivo://login?from=windows-setup-test"_s}), 0);
    // An account e-mail's link while signed in: the running instance asks before signing out;
    // Cancel keeps the owner signed in.
    QString question;
    std::ignore = QTest::qWaitFor([&] {
        QByteArray found;
        run(m_xdotool, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Sign out\\?$"_s}, &found, 10000);
        question = QString::fromLatin1(found).split(u'\n', Qt::SkipEmptyParts).value(0);
        return !question.isEmpty();
    }, stepTimeout);
    QVERIFY2(!question.isEmpty(), qPrintable(u"the link did not reach the running instance:\n"_s + QString::fromUtf8(log.right(3000))));
    QCOMPARE(run(m_xdotool, {u"windowactivate"_s, u"--sync"_s, question}), 0);
    QCOMPARE(run(m_xdotool, {u"key"_s, u"--clearmodifiers"_s, u"Escape"_s}), 0);
    waitForLog(u"Account link left unopened"_s, stepTimeout);

    QCOMPARE(run(m_xdotool, {u"windowactivate"_s, u"--sync"_s, window}), 0);
    QCOMPARE(run(m_xdotool, {u"key"_s, u"--clearmodifiers"_s, u"alt+F4"_s}), 0);
    QVERIFY2(app.waitForFinished(stepTimeout), log.right(3000).constData());
    QCOMPARE(app.exitCode(), 0);
    waitForWine();
}

void WindowsSetupTest::uninstall_removesWhatItInstalled_keepsOwnerDataUnlessAsked()
{
    QVERIFY(QFile::exists(installFolder() + u"/kivo.exe"_s));
    // Owner data of an earlier start, whether or not the previous case ran.
    QCOMPARE(runWine({u"reg"_s, u"add"_s, preferencesKey, u"/v"_s, u"app_locale"_s, u"/d"_s, u"fa"_s, u"/f"_s}), 0);

    uninstall({});
    QVERIFY2(!QFile::exists(installFolder()), qPrintable(filesUnder(installFolder()).join(u' ')));
    QVERIFY(!QFile::exists(startMenuShortcut()));
    QVERIFY(!registryKeyExists(schemeKey));
    QVERIFY(!registryKeyExists(uninstallKey));
    QCOMPARE(registryValue(preferencesKey, u"app_locale"_s), u"fa"_s);

    // Asked to (/PURGE, the box on the uninstaller's page): the owner's data goes too.
    install();
    uninstall({u"/PURGE"_s});
    QVERIFY(!QFile::exists(installFolder()));
    QVERIFY(!registryKeyExists(uninstallKey));
    QVERIFY(!registryKeyExists(u"HKCU\\Software\\KiVo"_s));
}

QTEST_GUILESS_MAIN(WindowsSetupTest)
#include "windows_setup_test.moc"
