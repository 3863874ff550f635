// Runs the real kivo executable against a stand-in app library: exit codes, the failure line,
// the window's geometry at several scales, argument pass-through and the single-instance link
// hand-over between two starts.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Copies the built executable into a temporary folder for each test, starts it as a child process
// and judges it by exit code, standard output and standard error. init() leaves the app library
// out; tests that need a running app add it with installApp(), directly or through startFirst().
// prepare() must come before start(), and gives processes of one test the same run folder. The
// link tests start a first instance, wait for its "ready" line, then start a second and read what
// reached the first. A failed check in a helper returns from the helper only, so callers look at
// currentTestFailed() before going on.
class RunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so rows share
    // no files.
    void init();
    void missingAppLibrary_printsLineAndExitsOne();
    // Qt Test pairs a test with its rows by the _data suffix: rename both or neither.
    void window_scaledOnce_closedExitsZero_data();
    void window_scaledOnce_closedExitsZero();
    void secondStartWithLink_handsOverWithoutWindow();
    void secondStart_neverOpensASecondWindow_data();
    void secondStart_neverOpensASecondWindow();
    void twoStartsAtOnce_oneWindowTakesTheLink();

private:
    // Call it once per test, as QFile::copy refuses to overwrite. startFirst() already calls it.
    void installApp();
    void prepare(QProcess &process, const QByteArray &mode, const QByteArray &scale = {});
    void startFirst(QProcess &first);
    void handOver(const QString &link);

    // Assigning a new folder destroys the previous QTemporaryDir, which deletes its directory.
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_executable;
};

void RunnerTest::init()
{
    // A fresh install folder and a private session per test.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_executable = m_folder->filePath(QStringLiteral("kivo"));
    // QFile::copy carries the permissions over, so the copy stays executable.
    QVERIFY(QFile::copy(QStringLiteral(KIVO_EXECUTABLE), m_executable));
    QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("run")));
    // A runtime directory must belong to its owner alone. Qt warns about wider permissions on
    // standard error, which the tests compare.
    QFile::setPermissions(m_folder->filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void RunnerTest::installApp()
{
    QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("data")));
    QVERIFY(QFile::copy(QStringLiteral(KIVO_STAND_IN_APP), m_folder->filePath(QStringLiteral("data/app.so"))));
}

void RunnerTest::prepare(QProcess &process, const QByteArray &mode, const QByteArray &scale)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This replaces an inherited value rather than adding to it.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(KIVO_LIBRARY_DIR));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Starts within one test share this folder, while other tests and the user's own session use
    // different ones.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder->filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("KIVO_TEST_APP_MODE"), QString::fromLatin1(mode));
    // Inherited rules could switch on log lines and break the exact comparisons of standard error.
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    // The default empty scale sets no factor here; the 96 dpi row and the link tests use it.
    if (!scale.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    process.setProcessEnvironment(environment);
    process.setProgram(m_executable);
}

void RunnerTest::missingAppLibrary_printsLineAndExitsOne()
{
    QProcess kivo;
    // installApp() is left out on purpose: the folder has no data/app.so.
    prepare(kivo, "run");
    kivo.start();
    QVERIFY(kivo.waitForFinished(20000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(kivo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kivo.exitCode(), 1);
    QCOMPARE(kivo.readAllStandardError(), QByteArray("Failed to create view controller.\n"));
}

void RunnerTest::window_scaledOnce_closedExitsZero_data()
{
    QTest::addColumn<QByteArray>("scale");
    QTest::addColumn<QString>("geometry");
    QTest::newRow("96 dpi") << QByteArray() << QStringLiteral("geometry=10,10 390x844 physical=390x844");
    // The logical size stays the same and only the physical one grows: 390 x 1.5 = 585 and 844 x
    // 1.5 = 1266. Scaling twice would break one of the two.
    QTest::newRow("144 dpi") << QByteArray("1.5") << QStringLiteral("geometry=10,10 390x844 physical=585x1266");
    QTest::newRow("192 dpi") << QByteArray("2") << QStringLiteral("geometry=10,10 390x844 physical=780x1688");
}

void RunnerTest::window_scaledOnce_closedExitsZero()
{
    QFETCH(QByteArray, scale);
    QFETCH(QString, geometry);
    installApp();
    QProcess kivo;
    prepare(kivo, "report-and-close", scale);
    // An option, an argument with a space and non-ASCII letters, and a link: each must arrive
    // whole and in order, joined by "|" in the output.
    kivo.setArguments({QStringLiteral("--verbose"), QStringLiteral("Kedi ğüş"), QStringLiteral("kivo://login")});
    kivo.start();
    QVERIFY(kivo.waitForFinished(20000));
    const QString output = QString::fromUtf8(kivo.readAllStandardOutput()).trimmed();
    QCOMPARE(kivo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kivo.exitCode(), 0);
    QCOMPARE(output, QStringLiteral("visible=1 ") + geometry + QStringLiteral(" arguments=--verbose|Kedi ğüş|kivo://login"));
}

// Starts the stand-in app that prints the first link handed over to it and then closes.
void RunnerTest::startFirst(QProcess &first)
{
    installApp();
    prepare(first, "links");
    first.start();
    QVERIFY(first.waitForStarted());
    // Waits for a complete line while the event loop runs, so readLine() cannot return half of
    // one.
    QTRY_VERIFY_WITH_TIMEOUT(first.canReadLine(), 20000);
    // Reading the line here takes it out of the buffer; callers later find only the link line.
    QCOMPARE(first.readLine(), QByteArray("ready\n"));
}

// A second start with a good link: it hands it over and ends without a window.
void RunnerTest::handOver(const QString &link)
{
    QProcess second;
    // Same mode as the first start: if this one ran the app, its "ready" would fail the empty
    // output check.
    prepare(second, "links");
    second.setArguments({link});
    second.start();
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());   // no window, no app
}

void RunnerTest::secondStartWithLink_handsOverWithoutWindow()
{
    QProcess first;
    startFirst(first);
    if (QTest::currentTestFailed())
        return;
    handOver(QStringLiteral("kivo://reset-password?code=a1b2"));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(first.waitForFinished(20000));   // the stand-in closes its window on the link
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(first.readAllStandardOutput(), QByteArray("link kivo://reset-password?code=a1b2\n"));
}

void RunnerTest::secondStart_neverOpensASecondWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");   // the start of its line on standard error
    const QString notOpened = QStringLiteral("kivo: The link was not opened: ");
    QTest::newRow("no arguments") << QStringList{} << 0 << QString();
    QTest::newRow("options only") << QStringList{QStringLiteral("--verbose")} << 0 << QString();
    // The prefix has 27 characters, so the link has 8227, over 8192. It is otherwise well formed,
    // leaving length as the only reason to refuse it.
    QTest::newRow("over 8 KB") << QStringList{QStringLiteral("kivo://reset-password?code=") + QString(8200, QLatin1Char('7'))}
                               << 2 << notOpened + QStringLiteral("it is longer than 8 KB.");
    // The expected text stops at the bracket because the detail after it is not compared. The port
    // rows also pin the start of that detail.
    QTest::newRow("bad percent escape") << QStringList{QStringLiteral("kivo://reset-password?code=%zz")} << 2
                                        << notOpened + QStringLiteral("it is not a valid address (");
    QTest::newRow("truncated percent escape") << QStringList{QStringLiteral("kivo://login?code=ab%4")} << 2
                                              << notOpened + QStringLiteral("it is not a valid address (");
    // One above 65535, the highest port.
    QTest::newRow("port out of range") << QStringList{QStringLiteral("kivo://login:65536")} << 2
                                       << notOpened + QStringLiteral("it is not a valid address (Invalid port");
    QTest::newRow("port not a number") << QStringList{QStringLiteral("kivo://login:http/?code=1")} << 2
                                       << notOpened + QStringLiteral("it is not a valid address (Invalid port");
    QTest::newRow("space in host") << QStringList{QStringLiteral("kivo://reset password?code=1")} << 2
                                   << notOpened + QStringLiteral("it is not a valid address (");
    // One argument holding two lines; the second line alone would be a good link.
    QTest::newRow("line break inside") << QStringList{QStringLiteral("kivo://login\nkivo://reset-password?code=1")} << 2
                                       << notOpened + QStringLiteral("it is not a valid address (");
    QTest::newRow("scheme in capitals, bad escape") << QStringList{QStringLiteral("KIVO://login?CODE=%G1")} << 2
                                                    << notOpened + QStringLiteral("it is not a valid address (");
}

void RunnerTest::secondStart_neverOpensASecondWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcess first;
    startFirst(first);
    if (QTest::currentTestFailed())
        return;

    QProcess second;
    prepare(second, "links");
    second.setArguments(arguments);
    second.start();
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), exitCode);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());   // no window, no app
    const QString errors = QString::fromUtf8(second.readAllStandardError());
    // No message means standard error must be empty. Otherwise it must be one line with the
    // expected start.
    if (message.isEmpty())
        QCOMPARE(errors, QString());
    else
        QVERIFY2(errors.startsWith(message) && errors.count(QLatin1Char('\n')) == 1, qPrintable(errors));

    // The first instance got nothing from it: the next good link is the first it prints.
    QCOMPARE(first.state(), QProcess::Running);
    // Had the refused start passed anything on, the first instance would have printed that and
    // closed before this link.
    handOver(QStringLiteral("kivo://login"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.readAllStandardOutput(), QByteArray("link kivo://login\n"));
}

void RunnerTest::twoStartsAtOnce_oneWindowTakesTheLink()
{
    // Started together, either may take the instance; the other finds it still loading and waits
    // to hand its link over rather than opening a window of its own.
    installApp();
    QProcess first, second;
    prepare(first, "links");
    prepare(second, "links");
    // The links differ so that the output shows whose link arrived.
    first.setArguments({QStringLiteral("kivo://confirm-email")});
    second.setArguments({QStringLiteral("kivo://login")});
    first.start();
    second.start();
    QVERIFY(first.waitForStarted());
    QVERIFY(second.waitForStarted());
    // The one that ran the app prints the other's link and then closes: both end.
    QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning, 40000);
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray firstOutput = first.readAllStandardOutput();
    const QByteArray secondOutput = second.readAllStandardOutput();
    // Exactly one may have output. If both are empty the last comparison fails; if both printed,
    // the next one does.
    const bool firstRan = !firstOutput.isEmpty();
    QCOMPARE(firstRan ? secondOutput : firstOutput, QByteArray());   // no window, no app
    QCOMPARE(firstRan ? firstOutput : secondOutput,
             firstRan ? QByteArray("ready\nlink kivo://login\n") : QByteArray("ready\nlink kivo://confirm-email\n"));
}

// No GUI application is needed here: the windows belong to the child processes.
QTEST_GUILESS_MAIN(RunnerTest)
#include "runner_test.moc"
