// Start-up benchmark: starts kivo and the floor program several times each and measures, per
// run, the time from process start to the first presented frame (the line both print once
// their first paint is flushed) and the resident memory (VmRSS) once that first screen is up.
//
//   startup_bench --kivo PATH --floor PATH [--runs N] [--settle MS] [--launcher PATH] [-- extra kivo arguments]
// With --launcher (wine), both programs are started through it: the Windows builds under wine,
// where the Windows process is the launcher's own process, so its memory is read the same way.
// It also lists the shared libraries kivo has mapped at its first frame that the floor has not.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

struct Sample
{
    double firstFrameMs = 0;
    double rssMiB = 0;
    QStringList libraries;   // mapped at the first frame, by file name
};

QStringList mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromUtf8(line.mid(slash));
        const QString name = path.section(QLatin1Char('/'), -1);
        if ((name.contains(QLatin1String(".so")) || name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
            && !names.contains(name))
            names.append(name);
    }
    names.sort();
    return names;
}

std::optional<double> residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return std::nullopt;
}

std::optional<Sample> measure(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                              int settleMs, QString *problem)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    process.setStandardOutputFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        *problem = process.errorString();
        return std::nullopt;
    }
    QByteArray output;
    std::optional<double> firstFrame;
    while (!firstFrame && clock.elapsed() < 60000) {
        if (!process.waitForReadyRead(1000)) {
            if (process.state() == QProcess::NotRunning)
                break;
            continue;
        }
        output += process.readAllStandardError();
        if (output.contains("First frame presented"))
            firstFrame = clock.nsecsElapsed() / 1e6;
    }
    std::optional<double> rss;
    QStringList libraries;
    if (firstFrame) {
        libraries = mappedLibraries(process.processId());
        QThread::msleep(settleMs);   // the first screen settles (fonts, images, first timers)
        rss = residentMiB(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
    if (!firstFrame || !rss) {
        *problem = QStringLiteral("no first frame (exit code %1): %2")
                       .arg(process.exitCode())
                       .arg(QString::fromUtf8(output.right(400)));
        return std::nullopt;
    }
    return Sample{*firstFrame, *rss, libraries};
}

struct Summary
{
    double median = 0, min = 0, max = 0;
};

Summary summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Start-up time and memory of kivo against a minimal Qt window"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("kivo"), QStringLiteral("The kivo executable."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("floor"), QStringLiteral("The floor program."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs per program (default 10)."), QStringLiteral("n"),
                      QStringLiteral("10")});
    parser.addOption({QStringLiteral("settle"), QStringLiteral("Wait before reading memory, ms (default 300)."),
                      QStringLiteral("ms"), QStringLiteral("300")});
    parser.addOption({QStringLiteral("launcher"), QStringLiteral("Start both programs through this one (wine)."),
                      QStringLiteral("path")});
    parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("Extra arguments for kivo."));
    parser.process(app);
    if (!parser.isSet(QStringLiteral("kivo")) || !parser.isSet(QStringLiteral("floor")))
        parser.showHelp(2);
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    const int settle = qMax(0, parser.value(QStringLiteral("settle")).toInt());

    QTemporaryDir session;   // a private session, so a kivo the user runs is not involved
    QFile::setPermissions(session.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kivo.engine.frame.info=true"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), session.path());
    // Qt on Windows logs to the debugger unless told otherwise; the frame line is read here.
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    const QString launcher = parser.value(QStringLiteral("launcher"));
    if (!launcher.isEmpty()) {
        // Wine hands no QT_* variable to Windows programs; it passes WINEQT_* on as QT_*.
        environment.insert(QStringLiteral("WINEQT_LOGGING_RULES"), environment.value(QStringLiteral("QT_LOGGING_RULES")));
        environment.insert(QStringLiteral("WINEQT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    }

    struct Program
    {
        QString name;
        QString path;
        QStringList arguments;
        std::vector<double> times, memory;
        QStringList libraries;
    };
    std::vector<Program> programs{{QStringLiteral("floor"), parser.value(QStringLiteral("floor")), {}, {}, {}},
                                  {QStringLiteral("kivo"), parser.value(QStringLiteral("kivo")),
                                   parser.positionalArguments(), {}, {}}};
    // Interleaved, so a slow moment of the machine does not fall on one program only.
    for (int run = 0; run < runs; ++run) {
        for (Program &program : programs) {
            QString problem;
            const auto sample = launcher.isEmpty()
                                    ? measure(program.path, program.arguments, environment, settle, &problem)
                                    : measure(launcher, QStringList{program.path} + program.arguments, environment,
                                              settle, &problem);
            if (!sample) {
                std::fprintf(stderr, "%s, run %d: %s\n", qPrintable(program.name), run + 1, qPrintable(problem));
                return 1;
            }
            program.times.push_back(sample->firstFrameMs);
            program.memory.push_back(sample->rssMiB);
            program.libraries = sample->libraries;
        }
    }

    std::printf("%-6s %5s   %-30s   %-30s\n", "", "runs", "first frame, ms (median min max)",
                "VmRSS, MiB (median min max)");
    for (const Program &program : programs) {
        const Summary time = summarize(program.times);
        const Summary memory = summarize(program.memory);
        std::printf("%-6s %5d   %8.1f %8.1f %8.1f        %8.1f %8.1f %8.1f\n", qPrintable(program.name), runs,
                    time.median, time.min, time.max, memory.median, memory.min, memory.max);
    }
    QStringList extra;
    for (const QString &name : std::as_const(programs[1].libraries)) {
        if (!programs[0].libraries.contains(name))
            extra.append(name);
    }
    std::printf("shared libraries at the first frame: floor %lld, kivo %lld; kivo's own (%lld): %s\n",
                qlonglong(programs[0].libraries.size()), qlonglong(programs[1].libraries.size()),
                qlonglong(extra.size()), qPrintable(extra.join(QLatin1Char(' '))));
    const double timeRatio = summarize(programs[1].times).median / summarize(programs[0].times).median;
    const double memoryRatio = summarize(programs[1].memory).median / summarize(programs[0].memory).median;
    std::printf("kivo / floor (medians): time %.2fx, memory %.2fx (goal: within 1.5x)\n", timeRatio, memoryRatio);
    // The fastest runs are the least disturbed by other work on a busy machine.
    std::printf("kivo / floor (fastest runs): time %.2fx\n",
                summarize(programs[1].times).min / summarize(programs[0].times).min);
    return 0;
}
