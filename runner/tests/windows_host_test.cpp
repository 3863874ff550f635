// The Windows host, kivo.exe, cross-built with MinGW-w64: its resources and imports read from the
// file, and the real executable run under wine on a virtual X display, with the Win32 test engine
// and plug-ins beside it (runner/windows/tests), which tell on standard output what they were
// handed and what the windows look like. The wine prefix is made afresh once per run.
#include "pe_image.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <optional>

namespace {

constexpr int wineTimeout = 180000;   // a loaded machine makes wine very slow to start

constexpr quint16 machineAmd64 = 0x8664;
constexpr quint16 subsystemWindowsGui = 2;
constexpr quint32 rtIcon = 3;
constexpr quint32 rtGroupIcon = 14;
constexpr quint32 rtVersion = 16;
constexpr quint32 rtManifest = 24;

struct Run
{
    int exitCode = -1;
    QStringList lines;   // standard output
    QByteArray errors;   // standard error, without wine's own diagnostics
    QByteArray wineDiagnostics;

    // Everything the run wrote, for a failure's message.
    QByteArray transcript() const
    {
        return "exit code " + QByteArray::number(exitCode) + "\n" + lines.join(u'\n').toUtf8() + "\n" + errors
               + wineDiagnostics;
    }
    // The lines that start with `prefix`.
    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : lines) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }
    // The position of the first line that starts with `prefix`, or -1.
    qsizetype indexOf(const QString &prefix) const
    {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).startsWith(prefix))
                return i;
        }
        return -1;
    }
};

QString hex(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toHex());
}

} // namespace

class WindowsHostTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void executable_guiProgramForX64();
    void resources_iconVersionAndManifest();
    void imports_engineAndPluginsAtLoadTime();

    void window_scaledByMonitorDpi_data();
    void window_scaledByMonitorDpi();
    void startup_hiddenUntilFirstFrame_pluginsInOrder_closedExitsZero();
    void messages_engineFirst_fontsReloaded_contentFollowsSize();
    void refusedView_printsLineAndExitsOne();
    void laterStart_claimEndsItBeforeAnyWindow_data();
    void laterStart_claimEndsItBeforeAnyWindow();
    void commandLine_splitByWindowsRules_strictUtf8();
    void titleBarTheme_followsValue_andColourisationChange_data();
    void titleBarTheme_followsValue_andColourisationChange();
    void toastCentre_registersApp_clickReachesHandler();

private:
    void requireWine();
    Run runKivo(const QByteArray &mode, const QStringList &arguments = {}, const QByteArray &nextTheme = {},
                const QByteArray &claim = "run");
    Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    void setRegistry(const QString &values);
    QProcessEnvironment wineEnvironment() const;

    QString m_out = QStringLiteral(KIVO_WINDOWS_OUT);
    QString m_executable = m_out + QStringLiteral("/kivo.exe");
    QString m_wine;
    QString m_wineserver;
    QString m_wineSkip;
    QProcess m_display;
    QString m_displayName;
    std::optional<PeImage> m_image;   // kivo.exe as read from the file
    Run m_default;   // the run at 96 DPI that several tests read
};

void WindowsHostTest::initTestCase()
{
    if (!QFile::exists(m_executable))
        QSKIP("kivo.exe was not cross-built: install MinGW-w64 (g++-mingw-w64-x86-64-posix; "
              "scripts/kivo.sh deps does) and build again");
    QFile file(m_executable);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_image.emplace(file.readAll());

    const QStringList wineFolders{QStringLiteral("/usr/lib/wine")};
    m_wine = QStandardPaths::findExecutable(QStringLiteral("wine64"), wineFolders);
    if (m_wine.isEmpty())
        m_wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    m_wineserver = QStandardPaths::findExecutable(QStringLiteral("wineserver"), wineFolders);
    if (m_wineserver.isEmpty())
        m_wineserver = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (m_wine.isEmpty() || m_wineserver.isEmpty() || xvfb.isEmpty()) {
        m_wineSkip = QStringLiteral("wine (wine, wine64) or Xvfb is not installed: kivo.exe is not run");
        return;
    }

    // A display of our own; Xvfb tells its number once it listens.
    m_display.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1600x1400x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY(m_display.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_display.canReadLine(), 30000);
    m_displayName = QLatin1Char(':') + QString::fromLatin1(m_display.readLine().trimmed());

    // A fresh prefix: nothing left from an earlier run can change what the host reads. One server
    // for the whole run, started first, so that each start of kivo.exe is quick.
    QDir prefix(QStringLiteral(KIVO_WINE_PREFIX));
    QVERIFY(prefix.removeRecursively());
    QVERIFY(prefix.mkpath(QStringLiteral(".")));
    QCOMPARE(run(m_wineserver, {QStringLiteral("-p")}, wineEnvironment()).exitCode, 0);
    QProcessEnvironment environment = wineEnvironment();
    // No downloads of wine's .NET and HTML engines while the prefix is made.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    const Run boot = run(m_wine, {QStringLiteral("wineboot"), QStringLiteral("--init")}, environment);
    QCOMPARE(boot.exitCode, 0);

    m_default = runKivo("close", {QStringLiteral("Kedi ğüş"), QStringLiteral("kivo://login")});
}

void WindowsHostTest::cleanupTestCase()
{
    if (!m_wineserver.isEmpty() && m_display.state() == QProcess::Running) {
        QProcess kill;
        kill.setProcessEnvironment(wineEnvironment());
        kill.start(m_wineserver, {QStringLiteral("-k")});
        kill.waitForFinished(30000);
    }
    if (m_display.state() == QProcess::Running) {
        m_display.terminate();
        m_display.waitForFinished(10000);
    }
}

void WindowsHostTest::requireWine()
{
    if (!m_wineSkip.isEmpty())
        QSKIP(qPrintable(m_wineSkip));
}

QProcessEnvironment WindowsHostTest::wineEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), QStringLiteral(KIVO_WINE_PREFIX));
    environment.insert(QStringLiteral("DISPLAY"), m_displayName);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,err+all"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

Run WindowsHostTest::run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_out);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(wineTimeout)) {
        process.kill();
        process.waitForFinished();
        qWarning() << program << arguments << "did not finish:" << process.readAllStandardError();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Windows programs write their standard streams in text mode: lines end in "\r\n".
    result.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    static const QRegularExpression diagnostic(QStringLiteral("^[0-9a-f]{4}:(err|fixme|warn|trace):"));
    for (const QByteArray &line : process.readAllStandardError().split('\n')) {
        if (line.isEmpty())
            continue;
        (diagnostic.match(QString::fromLatin1(line)).hasMatch() ? result.wineDiagnostics : result.errors) += line + '\n';
    }
    return result;
}

void WindowsHostTest::setRegistry(const QString &values)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/kivo-XXXXXX.reg"));
    QVERIFY(file.open());
    file.write("Windows Registry Editor Version 5.00\n\n" + values.toUtf8());
    file.close();
    const Run imported = run(m_wine, {QStringLiteral("reg"), QStringLiteral("import"), file.fileName()}, wineEnvironment());
    QCOMPARE(imported.exitCode, 0);
}

// kivo.exe started from Linux (wine turns the UTF-8 arguments into its UTF-16 command line).
Run WindowsHostTest::runKivo(const QByteArray &mode, const QStringList &arguments, const QByteArray &nextTheme,
                             const QByteArray &claim)
{
    QProcessEnvironment environment = wineEnvironment();
    environment.insert(QStringLiteral("KIVO_TEST_ENGINE_MODE"), QString::fromLatin1(mode));
    environment.insert(QStringLiteral("KIVO_TEST_NEXT_THEME"), QString::fromLatin1(nextTheme));
    environment.insert(QStringLiteral("KIVO_TEST_CLAIM"), QString::fromLatin1(claim));
    // The recorder in place of the system's dwmapi.dll; wine's own user32 tells of the run-time
    // call of EnableNonClientDpiScaling, which it does not implement.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("dwmapi=n"));
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,err+all,fixme+system"));
    return run(m_wine, QStringList{m_executable} + arguments, environment);
}

void WindowsHostTest::executable_guiProgramForX64()
{
    const PeImage &image = *m_image;
    QCOMPARE(image.error(), QString());
    QCOMPARE(image.machine(), machineAmd64);
    QCOMPARE(image.subsystem(), subsystemWindowsGui);
}

void WindowsHostTest::resources_iconVersionAndManifest()
{
    const PeImage &image = *m_image;

    const QList<IconGroupEntry> icons = IconGroupEntry::parse(image.resource(rtGroupIcon, 101));
    QList<int> sizes;
    for (const IconGroupEntry &icon : icons) {
        QCOMPARE(icon.width, icon.height);
        QCOMPARE(icon.bitCount, 32);
        QVERIFY2(!image.resource(rtIcon, icon.iconId).isEmpty(), "an icon of the group is missing");
        sizes.append(icon.width);
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QList<int>{16, 24, 32, 48, 64, 128, 256}));

    const VersionInfo version = VersionInfo::parse(image.resource(rtVersion, 1));
    QCOMPARE(QList<quint16>(std::begin(version.fileVersion), std::end(version.fileVersion)), (QList<quint16>{4, 0, 0, 19}));
    QCOMPARE(QList<quint16>(std::begin(version.productVersion), std::end(version.productVersion)),
             (QList<quint16>{4, 0, 0, 19}));
    const QMap<QString, QString> expected{
        {QStringLiteral("FileDescription"), QStringLiteral("kivo")},
        {QStringLiteral("FileVersion"), QStringLiteral("4.0.0+19")},
        {QStringLiteral("InternalName"), QStringLiteral("kivo")},
        {QStringLiteral("OriginalFilename"), QStringLiteral("kivo.exe")},
        {QStringLiteral("ProductName"), QStringLiteral("kivo")},
        {QStringLiteral("ProductVersion"), QStringLiteral("4.0.0+19")},
    };
    QCOMPARE(version.strings, expected);

    // Exactly one manifest, ours (a toolchain's default one would clash with it).
    int manifests = 0;
    for (const PeImage::Resource &resource : image.resources())
        manifests += resource.type == rtManifest;
    QCOMPARE(manifests, 1);
    const QString manifest = QString::fromUtf8(image.resource(rtManifest, 1));
    QVERIFY(manifest.contains(QStringLiteral("<requestedExecutionLevel level=\"asInvoker\"")));
    QVERIFY(manifest.contains(QStringLiteral(">PerMonitorV2</dpiAwareness>")));
    QVERIFY(manifest.contains(QStringLiteral("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>")));
}

void WindowsHostTest::imports_engineAndPluginsAtLoadTime()
{
    const PeImage &image = *m_image;
    const QMap<QString, QStringList> &imports = image.imports();

    const QStringList engine = imports.value(QStringLiteral("kivo_engine.dll"));
    for (const char *function : {"kivo_engine_create", "kivo_engine_destroy", "kivo_engine_get_plugin_registrar", "kivo_engine_set_next_frame_callback",
                                 "kivo_engine_reload_system_fonts", "kivo_view_controller_create",
                                 "kivo_view_controller_destroy", "kivo_view_controller_get_engine",
                                 "kivo_view_controller_get_view", "kivo_view_controller_force_redraw",
                                 "kivo_view_controller_handle_top_level_message", "kivo_view_get_native_window",
                                 "kivo_get_dpi_for_monitor_nearest", "kivo_resync_output_streams"})
        QVERIFY2(engine.contains(QLatin1String(function)), function);

    const QMap<QString, QStringList> plugins{
        {QStringLiteral("kivo_deep_links.dll"),
         {QStringLiteral("DeepLinksPluginClaimInstance"), QStringLiteral("DeepLinksPluginRegisterWithRegistrar")}},
        {QStringLiteral("kivo_file_selector.dll"), {QStringLiteral("FileSelectorPluginRegisterWithRegistrar")}},
        {QStringLiteral("kivo_timezone.dll"), {QStringLiteral("TimezonePluginRegisterWithRegistrar")}},
        {QStringLiteral("kivo_permissions.dll"), {QStringLiteral("PermissionsPluginRegisterWithRegistrar")}},
        {QStringLiteral("kivo_url_launcher.dll"), {QStringLiteral("UrlLauncherPluginRegisterWithRegistrar")}},
        {QStringLiteral("kivo_notifications.dll"), {QStringLiteral("NotificationsPluginRegisterWithRegistrar")}},
    };
    for (auto plugin = plugins.begin(); plugin != plugins.end(); ++plugin) {
        QStringList imported = imports.value(plugin.key());
        imported.sort();
        QCOMPARE(imported, plugin.value());
    }

    QVERIFY(imports.value(QStringLiteral("dwmapi.dll")).contains(QStringLiteral("DwmSetWindowAttribute")));
    // Looked up at run time: Windows before 10 (1607) lacks it, and the program must start there.
    const QString user32 = imports.contains(QStringLiteral("USER32.dll")) ? QStringLiteral("USER32.dll")
                                                                          : QStringLiteral("user32.dll");
    QVERIFY(imports.contains(user32));
    QVERIFY(!imports.value(user32).contains(QStringLiteral("EnableNonClientDpiScaling")));
    // Nothing of the compiler's runtime needs to be shipped.
    for (const QString &dll : imports.keys())
        QVERIFY2(!dll.startsWith(QLatin1String("libstdc++")) && !dll.startsWith(QLatin1String("libgcc"))
                     && !dll.startsWith(QLatin1String("libwinpthread")),
                 qPrintable(dll));
}

void WindowsHostTest::window_scaledByMonitorDpi_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("outer");
    QTest::newRow("96 dpi") << 96 << QStringLiteral("10,10 390x844");
    QTest::newRow("120 dpi") << 120 << QStringLiteral("12,12 487x1055");
    QTest::newRow("144 dpi") << 144 << QStringLiteral("15,15 585x1266");
}

void WindowsHostTest::window_scaledByMonitorDpi()
{
    requireWine();
    QFETCH(int, dpi);
    QFETCH(QString, outer);
    Run kivo = m_default;
    if (dpi != 96) {
        setRegistry(QStringLiteral("[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n\"LogPixels\"=dword:%1\n")
                        .arg(dpi, 8, 16, QLatin1Char('0')));
        kivo = runKivo("close");   // the later tests do not depend on the DPI
    }
    QVERIFY2(kivo.exitCode == 0, kivo.transcript().constData());
    QCOMPARE(kivo.linesStartingWith(QStringLiteral("dpi ")), QStringList{QStringLiteral("dpi at 10,10: %1").arg(dpi)});

    const QStringList frame = kivo.linesStartingWith(QStringLiteral("first frame "));
    QCOMPARE(frame.size(), 1);
    static const QRegularExpression report(QStringLiteral(
        R"(visible=1 outer=(\S+ \S+) client=(\d+x\d+) content=0,0 (\d+x\d+) focus=content awareness=2$)"));
    const QRegularExpressionMatch match = report.match(frame.first());
    QVERIFY2(match.hasMatch(), qPrintable(frame.first()));
    QCOMPARE(match.captured(1), outer);
    // The engine's view was made at the client area's size and fills it.
    QCOMPARE(match.captured(3), match.captured(2));
    QCOMPARE(kivo.linesStartingWith(QStringLiteral("view controller ")).value(0),
             QStringLiteral("view controller ") + match.captured(2));
}

void WindowsHostTest::startup_hiddenUntilFirstFrame_pluginsInOrder_closedExitsZero()
{
    requireWine();
    const Run &kivo = m_default;
    QVERIFY2(kivo.exitCode == 0, kivo.transcript().constData());
    QCOMPARE(kivo.errors.contains("Failed"), false);

    QCOMPARE(kivo.linesStartingWith(QStringLiteral("engine ")),
             QStringList{QStringLiteral("engine assets=data\\assets icu=data\\icudtl.dat app=data\\app.so entrypoint=")});
    QCOMPARE(kivo.linesStartingWith(QStringLiteral("argument ")),
             (QStringList{QStringLiteral("argument [%1]").arg(hex(QStringLiteral("Kedi ğüş"))),
                          QStringLiteral("argument [%1]").arg(hex(QStringLiteral("kivo://login")))}));
    // The claim is handed the same arguments.
    QCOMPARE(kivo.linesStartingWith(QStringLiteral("claim ")),
             QStringList{QStringLiteral("claim 2 [%1] [%2]").arg(hex(QStringLiteral("Kedi ğüş")), hex(QStringLiteral("kivo://login")))});
    QCOMPARE(kivo.indexOf(QStringLiteral("engine destroyed")), -1);

    // Each plug-in is handed the registrar asked for under its name, in this order.
    const QStringList names{QStringLiteral("DeepLinksPlugin"), QStringLiteral("FileSelectorPlugin"),
                            QStringLiteral("TimezonePlugin"), QStringLiteral("PermissionsPlugin"),
                            QStringLiteral("UrlLauncherPlugin"), QStringLiteral("NotificationsPlugin")};
    const QStringList libraries{QStringLiteral("deep_links"), QStringLiteral("file_selector"), QStringLiteral("timezone"),
                                QStringLiteral("permissions"), QStringLiteral("url_launcher"),
                                QStringLiteral("notifications")};
    QStringList registration;
    for (const QString &line : kivo.lines) {
        if (line.startsWith(QLatin1String("registrar ")) || line.startsWith(QLatin1String("plugin ")))
            registration.append(line);
    }
    QCOMPARE(registration.size(), 2 * names.size());
    for (int i = 0; i < names.size(); ++i) {
        const QStringList asked = registration.at(2 * i).split(QLatin1Char(' '));
        const QStringList given = registration.at(2 * i + 1).split(QLatin1Char(' '));
        QCOMPARE(asked.value(1), names.at(i));
        QCOMPARE(given.value(1), libraries.at(i));
        QCOMPARE(given.value(2), asked.value(2));
    }

    // The claim between the engine's making (which brings the Qt application) and its start;
    // hidden while the engine starts, shown by the first frame's callback, then closed.
    const QStringList expectedOrder{
        QStringLiteral("engine "),
        QStringLiteral("claim "),
        QStringLiteral("view controller "),
        QStringLiteral("registrar DeepLinksPlugin "),
        QStringLiteral("next frame callback set"),
        QStringLiteral("redraw requested visible=0"),
        QStringLiteral("frame 1 presented visible=0"),
        QStringLiteral("first frame window="),
        QStringLiteral("view controller destroyed after "),
    };
    qsizetype previous = -1;
    for (const QString &step : expectedOrder) {
        const qsizetype index = kivo.indexOf(step);
        QVERIFY2(index > previous, qPrintable(step + QStringLiteral(" missing or out of order:\n") + kivo.lines.join(u'\n')));
        previous = index;
    }
    QVERIFY(kivo.linesStartingWith(QStringLiteral("first frame ")).value(0).contains(QLatin1String(" visible=1 ")));
    QCOMPARE(kivo.linesStartingWith(QStringLiteral("frame 1 ")).size(), 1);
    // Told at run time for the main window by wine's user32, which only names it.
    static const QRegularExpression window(QStringLiteral("first frame window=([0-9A-Fa-f]+) "));
    const QString handle = window.match(kivo.lines.at(kivo.indexOf(QStringLiteral("first frame ")))).captured(1);
    QVERIFY(!handle.isEmpty());
    QVERIFY2(kivo.wineDiagnostics.toLower().contains("enablenonclientdpiscaling (" + handle.toLower().toLatin1() + ")"),
             kivo.transcript().constData());
}

void WindowsHostTest::messages_engineFirst_fontsReloaded_contentFollowsSize()
{
    requireWine();
    const Run &kivo = m_default;
    // A font change is offered to the engine, which declines it; the host then reloads the fonts.
    const qsizetype offered = kivo.indexOf(QStringLiteral("offered message 0x1d"));
    QVERIFY(offered >= 0);
    QCOMPARE(kivo.lines.value(offered + 1), QStringLiteral("system fonts reloaded"));
    // A message the engine handles is answered with the engine's result, not the default's.
    QCOMPARE(kivo.linesStartingWith(QStringLiteral("claimed message answered")),
             QStringList{QStringLiteral("claimed message answered 4242")});
    // A new outer size: the content still fills the client area.
    const QString resized = kivo.linesStartingWith(QStringLiteral("resized ")).value(0);
    static const QRegularExpression report(QStringLiteral(R"(outer=\S+ 640x900 client=(\d+x\d+) content=0,0 (\d+x\d+) )"));
    const QRegularExpressionMatch match = report.match(resized);
    QVERIFY2(match.hasMatch(), qPrintable(resized));
    QCOMPARE(match.captured(2), match.captured(1));
}

void WindowsHostTest::refusedView_printsLineAndExitsOne()
{
    requireWine();
    const Run kivo = runKivo("refuse");
    QVERIFY2(kivo.exitCode == 1, kivo.transcript().constData());
    QCOMPARE(kivo.errors, QByteArray("Failed to create view controller.\r\n"));
    QVERIFY(kivo.indexOf(QStringLiteral("view controller ")) >= 0);
    QCOMPARE(kivo.indexOf(QStringLiteral("registrar ")), -1);
    QCOMPARE(kivo.indexOf(QStringLiteral("frame ")), -1);
}

void WindowsHostTest::laterStart_claimEndsItBeforeAnyWindow_data()
{
    QTest::addColumn<QByteArray>("claim");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errors");   // standard error: the claim's message only
    QTest::newRow("handed over") << QByteArray("exit") << 0 << QByteArray();
    QTest::newRow("failed") << QByteArray("failed") << 2
                            << QByteArray("kivo: The link was not opened: it is not a valid address.\r\n");
}

void WindowsHostTest::laterStart_claimEndsItBeforeAnyWindow()
{
    requireWine();
    QFETCH(QByteArray, claim);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errors);
    const Run kivo = runKivo("close", {QStringLiteral("kivo://login")}, {}, claim);
    QVERIFY2(kivo.exitCode == exitCode, kivo.transcript().constData());
    QCOMPARE(kivo.errors, errors);

    QCOMPARE(kivo.linesStartingWith(QStringLiteral("claim ")),
             QStringList{QStringLiteral("claim 1 [%1]").arg(hex(QStringLiteral("kivo://login")))});
    const qsizetype claimed = kivo.indexOf(QStringLiteral("claim "));
    QVERIFY2(kivo.indexOf(QStringLiteral("engine ")) < claimed, kivo.transcript().constData());
    // The engine that never started is destroyed, and nothing else happens: no window is made
    // (the host asks for the monitor's DPI only to make it), no view, no plug-in, no frame.
    QCOMPARE(kivo.lines.mid(claimed + 1), QStringList{QStringLiteral("engine destroyed")});
}

void WindowsHostTest::commandLine_splitByWindowsRules_strictUtf8()
{
    requireWine();
    // Raw UTF-16 command line after "kivo.exe ": \uXXXX is one UTF-16 unit.
    const QString commandLine = QStringLiteral(
        R"(Kedi "\u011f\u00fc\u015f kivo" \u0645\u0647\u0631 \uD83D\uDC3E a\uD800b \uDC3E "x \"y\"" c:\\a\\ "d\\\\" "")");
    QProcessEnvironment environment = wineEnvironment();
    environment.insert(QStringLiteral("KIVO_TEST_COMMAND_LINE"), commandLine);
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("dwmapi=n"));
    const Run kivo = run(m_wine, {m_out + QStringLiteral("/command_line_launcher.exe")}, environment);
    QVERIFY2(kivo.exitCode == 0, kivo.transcript().constData());

    QStringList expected;
    for (const QString &argument : {QStringLiteral("Kedi"), QStringLiteral("ğüş kivo"), QStringLiteral("مهر"),
                                    QStringLiteral("🐾"), QString(), QString(), QStringLiteral("x \"y\""),
                                    QStringLiteral("c:\\\\a\\\\"), QStringLiteral("d\\\\"), QString()})
        expected.append(QStringLiteral("argument [%1]").arg(hex(argument)));
    QCOMPARE(kivo.linesStartingWith(QStringLiteral("argument ")), expected);
}

void WindowsHostTest::titleBarTheme_followsValue_andColourisationChange_data()
{
    QTest::addColumn<QString>("value");       // AppsUseLightTheme at start; empty: no value
    QTest::addColumn<QByteArray>("next");     // after the colourisation change
    QTest::addColumn<QStringList>("expected");   // the dark-mode attribute as set, in order
    QTest::newRow("dark, then light") << QStringLiteral("dword:00000000") << QByteArray("1")
                                      << QStringList{QStringLiteral("1"), QStringLiteral("0")};
    QTest::newRow("no value, then dark") << QString() << QByteArray("0") << QStringList{QStringLiteral("1")};
}

void WindowsHostTest::titleBarTheme_followsValue_andColourisationChange()
{
    requireWine();
    QFETCH(QString, value);
    QFETCH(QByteArray, next);
    QFETCH(QStringList, expected);
    setRegistry(QStringLiteral("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize]\n"
                               "\"AppsUseLightTheme\"=%1\n")
                    .arg(value.isEmpty() ? QStringLiteral("-") : value));
    const Run kivo = runKivo("theme", {}, next);
    QVERIFY2(kivo.exitCode == 0, kivo.transcript().constData());

    static const QRegularExpression window(QStringLiteral("^first frame window=([0-9A-Fa-f]+) "));
    const QString handle = window.match(kivo.linesStartingWith(QStringLiteral("first frame ")).value(0)).captured(1);
    QVERIFY(!handle.isEmpty());
    QStringList set;
    for (const QString &line : kivo.linesStartingWith(QStringLiteral("dwm "))) {
        QVERIFY2(line.startsWith(QStringLiteral("dwm %1 attribute=20 value=").arg(handle)), qPrintable(line));
        set.append(line.section(QLatin1Char('='), -1));
    }
    QCOMPARE(set, expected);
    // The value at start is applied when the window is made, before the engine starts in it; the
    // new one on the notice.
    if (!value.isEmpty())
        QVERIFY(kivo.indexOf(QStringLiteral("dwm ")) < kivo.indexOf(QStringLiteral("view controller ")));
    const qsizetype notice = kivo.indexOf(QStringLiteral("colourisation changed"));
    QVERIFY(notice >= 0);
    // Offered to the engine first, which leaves it to the host.
    QCOMPARE(kivo.lines.value(notice + 1), QStringLiteral("offered message 0x320"));
    QCOMPARE(kivo.linesStartingWith(QStringLiteral("dwm ")).constLast(), kivo.lines.value(notice + 2));
}

// The notifications plug-in's toast centre, run by toast_centre_check.exe as the plug-in runs it.
// Wine has no Windows Runtime notification classes: what can be seen here is the registration for
// the current user, the activator that Windows calls when a toast is clicked, and a refused toast
// reported as an error.
void WindowsHostTest::toastCentre_registersApp_clickReachesHandler()
{
    requireWine();
    const QString appId = QStringLiteral("app.kivo.check");
    const QString guid = QStringLiteral("0b6c1a52-8d3e-4f7a-9c21-5e4d3b2a1f90");
    const QString launch = QStringLiteral("pet-7 <&> \"ü\"");
    const Run check = run(m_wine, {m_out + QStringLiteral("/toast_centre_check.exe"), appId, guid, launch},
                          wineEnvironment());
    QVERIFY2(check.exitCode == 0, check.transcript().constData());

    // An id with a space is not one Windows takes (it also names a registry key): nothing is written.
    QCOMPARE(check.lines.value(0), QStringLiteral("start [%1] 0x80070057").arg(hex(QStringLiteral("KiVo app"))));
    QCOMPARE(check.lines.value(1), QStringLiteral("start [%1] 0x00000000").arg(hex(appId)));
    QCOMPARE(check.linesStartingWith(QStringLiteral("registry ")),
             (QStringList{QStringLiteral("registry DisplayName [%1]").arg(hex(QStringLiteral("KiVo"))),
                          QStringLiteral("registry CustomActivator [%1]").arg(hex(u'{' + guid + u'}')),
                          QStringLiteral("registry LocalServer32 [%1]").arg(hex(QStringLiteral("\"C:\\KiVo\\kivo.exe\"")))}));

    // A click reaches the handler with the toast's launch text, unchanged, exactly once.
    QCOMPARE(check.linesStartingWith(QStringLiteral("activated ")),
             QStringList{QStringLiteral("activated [%1]").arg(hex(launch))});
    QCOMPARE(check.linesStartingWith(QStringLiteral("click ")), QStringList{QStringLiteral("click 0x00000000")});
    // No notification centre: the toast and the withdrawal fail with "class not registered", which
    // the plug-in hands to the app as an error instead of reporting a toast shown.
    QCOMPARE(check.linesStartingWith(QStringLiteral("show ")), QStringList{QStringLiteral("show 0x80040154")});
    QCOMPARE(check.linesStartingWith(QStringLiteral("remove all ")), QStringList{QStringLiteral("remove all 0x80040154")});
    // Once the centre has ended, a click no longer reaches this process.
    const QString after = check.linesStartingWith(QStringLiteral("activator after end ")).value(0);
    QVERIFY2(!after.isEmpty() && after != QStringLiteral("activator after end 0x00000000"), check.transcript().constData());
}

QTEST_GUILESS_MAIN(WindowsHostTest)
#include "windows_host_test.moc"
