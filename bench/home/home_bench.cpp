// Home with many pets: an owner of 200 pets (or --pets) whose photos are phone pictures (4032 x
// 3024 JPEG, about 5 MB each) with the 256-pixel thumbnail the app uploads beside each, signed in
// against the local backend, opens the home screen. Per run (a fresh process each) it measures
//   - from the pet query's answer to the list painted (the first flushed paint of a card),
//   - from the answer to every photo in view shown,
//   - the paint time of each step while scrolling the whole list at 40 px a frame (--scroll-step),
//   - the bytes of pictures downloaded for all that,
//   - the peak resident memory (VmHWM) once the list has been scrolled to its end and back,
//   - the CPU time spent at rest afterwards (--rest-seconds, 30 by default), as a share of a core,
// and beside it the peak memory of the bare Qt window of the start-up benchmark (the floor).
// Beyond --photos pets (200), pets share the photos of the first ones (uploading 5 MB for each of
// 5,000 pets would take the disk), so pictures are downloaded for at most that many.
// --no-thumbnails seeds pets as they were before thumbnails (the photo alone).
//
//   home_bench --port P --floor PATH [--runs N] [--pets N] [--photos N] [--no-thumbnails] [--rest-seconds S]
//              [--scroll-step PX]
//   home_bench --measure --port P --email E [--rest-seconds S] [--scroll-step PX]    one run (started by the above)
// Run bench/home/run.sh: it starts a local backend of its own and a virtual X server.
#include "bench_client.h"

#include "kivo_app.h"
#include "models/schema.h"
#include "app_context.h"
#include "scr/home_screen.h"
#include "supabase/client.h"
#include "supabase/session_store.h"
#include "supabase/storage/storage_client.h"
#include "toolkit/network_image.h"
#include "toolkit/theme.h"
#include "widgets/pet_card.h"

#include "backend/local/tests/local_backend_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <optional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr char password[] = "Bench-Pass-1234";
constexpr double memoryCapMiB = 4096;   // a run that climbs past this is stopped and reported

std::optional<double> statusMiB(qint64 pid, const char *field)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return std::nullopt;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))];
}

// A phone camera's picture: 4032 x 3024, smooth shading with fine grain, about 5 MB as JPEG.
QByteArray phonePhoto(int variant)
{
    QImage image(4032, 3024, QImage::Format_RGB32);
    quint32 seed = 0x9E3779B9u * quint32(variant + 1);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 27) - 16;
            line[x] = qRgb(std::clamp((x * 255) / 4032 + grain, 0, 255),
                           std::clamp((y * 255) / 3024 + grain + variant * 40, 0, 255),
                           std::clamp(128 + ((x ^ y) & 63) + grain, 0, 255));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 88);
    return jpeg;
}

std::unique_ptr<supabase::Client> newClient(const QUrl &url, QNetworkAccessManager *network = nullptr)
{
    supabase::ClientOptions options;
    options.sessionStore = new supabase::MemorySessionStore;
    options.network = network;
    return std::make_unique<supabase::Client>(url, QString::fromLatin1(local_backend::anonKey()), options);
}

// The thumbnail the app uploads beside a photo: 256 pixels on the long edge, JPEG of quality 85,
// at "<stem>.thumb.jpg".
QByteArray thumbnailOf(const QByteArray &photo)
{
    const QImage image = QImage::fromData(photo).scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return jpeg;
}

// A new owner with `count` pets, the first `photoCount` each with its own photo path (and
// thumbnail), the others sharing those; answers the owner's e-mail.
QCoro::Task<QString> seedOwner(QUrl url, int count, int photoCount, bool thumbnails)
{
    auto client = newClient(url);
    co_await client->initialize();
    const QString ownerId = co_await signUpConfirmedUser(*client, url, u"home-bench"_s);
    const QString email = client->auth().currentUser()->email;
    std::fprintf(stderr, "Making phone photos...\n");
    QList<QByteArray> photos, smallCopies;
    for (int variant = 0; variant < 4; ++variant) {
        photos.append(phonePhoto(variant));
        smallCopies.append(thumbnailOf(photos.last()));
    }
    std::fprintf(stderr, "Photo size: %.1f MB, thumbnail %.1f kB; uploading %d pets...\n", photos.first().size() / 1e6,
                 smallCopies.first().size() / 1e3, count);
    supabase::FileOptions options;
    options.contentType = u"image/jpeg"_s;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString path;
        if (i < photoCount) {
            path = ownerId + u"/"_s + petId + u".jpg"_s;
            co_await client->storage().from(db::bucket::petImages).upload(path, photos.at(i % photos.size()), options);
            if (thumbnails) {
                const QString thumbnailPath = ownerId + u"/"_s + petId + u".thumb.jpg"_s;
                co_await client->storage().from(db::bucket::petImages).upload(thumbnailPath, smallCopies.at(i % photos.size()), options);
            }
            paths.append(path);
        } else {
            path = paths.at(i % paths.size());
        }
        // Built apart: g++ 12 cannot keep a braced list alive across a suspension.
        QJsonObject row;
        row.insert(db::column::petId, petId);
        row.insert(db::column::ownerUid, ownerId);
        row.insert(db::column::name, u"Pet %1"_s.arg(i + 1));
        row.insert(db::column::birthDate, u"2020-06-15"_s);
        row.insert(db::column::imagePath, path);
        co_await client->from(db::table::pets).insert(row).execute();
        if ((i + 1) % 500 == 0)
            std::fprintf(stderr, "%d pets...\n", i + 1);
    }
    co_return email;
}

// CPU time of this process (every thread), in seconds.
double cpuSeconds()
{
    QFile stat(u"/proc/self/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name (which may hold spaces) in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();   // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The client's network, noting when the pet query's answer has arrived: the first to hear of
// it, before the screen's own handler runs.
// Counts the bytes of the storage objects (pictures) it downloads.
class WatchedNetwork : public QNetworkAccessManager
{
public:
    std::function<void()> petsAnswered;
    qint64 pictureBytes = 0;
    int pictures = 0;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, data);
        if (op == GetOperation && request.url().path().endsWith(u"/rest/v1/pets"_s))
            connect(reply, &QNetworkReply::finished, this, [this] {
                if (petsAnswered)
                    petsAnswered();
            });
        if (op == GetOperation && request.url().path().contains(u"/storage/v1/object/"_s)) {
            auto received = std::make_shared<qint64>(0);
            connect(reply, &QNetworkReply::downloadProgress, this, [received](qint64 bytes, qint64) { *received = bytes; });
            connect(reply, &QNetworkReply::finished, this, [this, received] {
                pictureBytes += *received;
                ++pictures;
            });
        }
        return reply;
    }
};

// Waits for the first paint inside `area` after it is armed, and reports once it is flushed.
class PaintWatch : public QObject
{
public:
    std::function<void()> painted;
    QWidget *area = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && painted && watched->isWidgetType()
            && qobject_cast<PetCard *>(watched)) {
            auto callback = std::exchange(painted, nullptr);
            QTimer::singleShot(0, this, callback);
        }
        return false;
    }
};

QCoro::Task<> sleep(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

bool allVisiblePhotosShown(QWidget *screen)
{
    const auto photos = screen->findChildren<toolkit::NetworkImage *>();
    return std::all_of(photos.begin(), photos.end(), [](toolkit::NetworkImage *photo) {
        return photo->visibleRegion().isEmpty() || photo->state() == toolkit::NetworkImage::State::Loaded
            || photo->state() == toolkit::NetworkImage::State::Failed;
    });
}

QCoro::Task<int> measure(QUrl url, QString email, int restSeconds, int scrollStep)
{
    auto *network = new WatchedNetwork;
    toolkit::NetworkImage::setNetworkAccessManager(network);
    auto client = newClient(url, network);
    co_await client->initialize();
    co_await client->auth().signInWithPassword(email, QString::fromLatin1(password));
    kivo::installSupabase(client.release());
    toolkit::Theme::apply(*qApp);
    KiVo::initAssets();

    QElapsedTimer clock;
    std::optional<qint64> answered, painted, photosShown;
    network->petsAnswered = [&] { answered = clock.nsecsElapsed(); };
    PaintWatch watch;
    watch.painted = [&] {
        if (answered)
            painted = clock.nsecsElapsed();
    };
    qApp->installEventFilter(&watch);

    // A memory guard: the bench must not take the machine down with it.
    QTimer guard;
    bool overCap = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (statusMiB(QCoreApplication::applicationPid(), "VmRSS:").value_or(0) > memoryCapMiB) {
            overCap = true;
            guard.stop();
        }
    });
    guard.start(50);

    QWidget window;
    window.setWindowTitle(u"home bench"_s);
    window.move(10, 10);
    window.resize(390, 844);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    clock.start();
    auto *screen = new HomeScreen;
    layout->addWidget(screen);
    window.show();

    // The list painted, then every photo in view.
    for (int waited = 0; !painted && !overCap && waited < 30000; waited += 5)
        co_await sleep(5);
    for (int waited = 0; painted && !photosShown && !overCap && waited < 60000; waited += 5) {
        if (allVisiblePhotosShown(screen))
            photosShown = clock.nsecsElapsed();
        else
            co_await sleep(5);
    }

    // Scrolling the whole list and back, a step a frame; each step's paint is timed.
    std::vector<double> stepMs;
    auto *area = screen->findChild<QScrollArea *>(u"petList"_s);
    if (area && painted && !overCap) {
        QScrollBar *bar = area->verticalScrollBar();
        for (int direction : {1, -1}) {
            while (!overCap && (direction > 0 ? bar->value() < bar->maximum() : bar->value() > 0)) {
                QElapsedTimer step;
                step.start();
                bar->setValue(bar->value() + direction * scrollStep);
                area->viewport()->repaint();
                stepMs.push_back(step.nsecsElapsed() / 1e6);
                co_await sleep(16);
            }
        }
        // Whatever is in view settles before memory is read.
        for (int waited = 0; !overCap && !allVisiblePhotosShown(screen) && waited < 30000; waited += 10)
            co_await sleep(10);
        co_await sleep(300);
    }

    const double peak = statusMiB(QCoreApplication::applicationPid(), "VmHWM:").value_or(0);
    const int cards = screen->findChildren<PetCard *>().size();
    const qint64 downloaded = network->pictureBytes;
    const int pictures = network->pictures;

    // At rest: the window open, scrolled back to the top, nothing changing.
    guard.stop();
    double restPercent = -1;
    if (painted && !overCap && restSeconds > 0) {
        co_await sleep(1000);
        const double before = cpuSeconds();
        QElapsedTimer rest;
        rest.start();
        co_await sleep(restSeconds * 1000);
        restPercent = 100.0 * (cpuSeconds() - before) / (rest.nsecsElapsed() / 1e9);
    }
    const auto ms = [&](const std::optional<qint64> &at) {
        return at && answered ? QString::number((*at - *answered) / 1e6, 'f', 1) : u"null"_s;
    };
    std::printf("{\"cards\": %d, \"painted_ms\": %s, \"photos_ms\": %s, \"scroll_p95_ms\": %.1f, "
                "\"scroll_max_ms\": %.1f, \"peak_mib\": %.1f, \"pictures\": %d, \"picture_mb\": %.2f, "
                "\"rest_cpu_percent\": %.2f, \"over_cap\": %s}\n",
                cards, qPrintable(ms(painted)), qPrintable(ms(photosShown)), percentile(stepMs, 0.95),
                stepMs.empty() ? 0.0 : *std::max_element(stepMs.begin(), stepMs.end()), peak, pictures,
                downloaded / 1e6, restPercent, overCap ? "true" : "false");
    std::fflush(stdout);
    co_return painted && !overCap ? 0 : 1;
}

// Peak memory of the floor program once its first frame is up and has settled.
std::optional<double> floorPeak(const QString &program)
{
    QProcess floor;
    floor.setProcessChannelMode(QProcess::SeparateChannels);
    floor.setReadChannel(QProcess::StandardError);
    floor.start(program, {});
    if (!floor.waitForStarted(10000))
        return std::nullopt;
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (!output.contains("First frame presented") && clock.elapsed() < 30000 && floor.waitForReadyRead(1000))
        output += floor.readAllStandardError();
    QThread::msleep(300);
    const auto peak = statusMiB(floor.processId(), "VmHWM:");
    floor.kill();
    floor.waitForFinished(3000);
    return output.contains("First frame presented") ? peak : std::nullopt;
}

struct Options
{
    int runs = 5;
    int pets = 200;
    int photos = 200;
    bool thumbnails = true;
    int restSeconds = 30;
    int scrollStep = 40;
};

int drive(const QUrl &url, int port, const QString &floor, const Options &options)
{
    QString email;
    bool seeded = false;
    QTimer::singleShot(0, [&] {
        [](QUrl url, Options options, QString *email, bool *seeded) -> QCoro::Task<> {
            try {
                *email = co_await seedOwner(url, options.pets, options.photos, options.thumbnails);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "seeding failed: %s\n", e.what());
            }
            *seeded = true;
            QCoreApplication::quit();
        }(url, options, &email, &seeded);
    });
    QCoreApplication::exec();
    if (email.isEmpty())
        return 1;

    std::vector<double> painted, photos, scrollP95, scrollMax, peaks, floors, pictureMb, rest, cards;
    for (int run = 0; run < options.runs; ++run) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        one.start(QCoreApplication::applicationFilePath(),
                  {u"--measure"_s, u"--port"_s, QString::number(port), u"--email"_s, email, u"--rest-seconds"_s,
                   QString::number(options.restSeconds), u"--scroll-step"_s, QString::number(options.scrollStep)});
        one.waitForFinished(300000 + options.restSeconds * 1000);
        const QByteArray line = one.readAllStandardOutput().trimmed();
        std::printf("run %d: %s\n", run + 1, line.constData());
        std::fflush(stdout);
        const QJsonObject result = QJsonDocument::fromJson(line).object();
        if (result.isEmpty() || result.value(u"painted_ms"_s).isNull()) {
            std::fprintf(stderr, "run %d gave no result\n", run + 1);
            return 1;
        }
        painted.push_back(result.value(u"painted_ms"_s).toDouble());
        cards.push_back(result.value(u"cards"_s).toDouble());
        photos.push_back(result.value(u"photos_ms"_s).toDouble());
        scrollP95.push_back(result.value(u"scroll_p95_ms"_s).toDouble());
        scrollMax.push_back(result.value(u"scroll_max_ms"_s).toDouble());
        peaks.push_back(result.value(u"peak_mib"_s).toDouble());
        pictureMb.push_back(result.value(u"picture_mb"_s).toDouble());
        rest.push_back(result.value(u"rest_cpu_percent"_s).toDouble());
        if (const auto floorMiB = floorPeak(floor))
            floors.push_back(*floorMiB);
    }
    if (floors.empty()) {
        std::fprintf(stderr, "the floor program showed no frame\n");
        return 1;
    }
    const double floorMiB = median(floors);
    std::printf("\n%d pets (%d photos%s), %d runs (medians)\n", options.pets, qMin(options.pets, options.photos),
                options.thumbnails ? " with thumbnails" : ", no thumbnails", options.runs);
    std::printf("answer -> list painted:        %7.1f ms   (goal: within 300 ms)\n", median(painted));
    std::printf("answer -> photos in view shown: %7.1f ms\n", median(photos));
    std::printf("card widgets (after scrolling to the end and back): %.0f\n", median(cards));
    std::printf("scroll step (%d px) paint, p95 / max: %5.1f / %.1f ms\n", options.scrollStep, median(scrollP95),
                median(scrollMax));
    std::printf("pictures downloaded (list scrolled to the end and back): %.1f MB\n", median(pictureMb));
    std::printf("peak memory: %.1f MiB; floor %.1f MiB; above the floor %.1f MiB (goal: within 100 MiB)\n",
                median(peaks), floorMiB, median(peaks) - floorMiB);
    if (options.restSeconds > 0)
        std::printf("CPU at rest over %d s: %.2f %% of a core (goal: within 0.5 %%)\n", options.restSeconds, median(rest));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"The home screen with many pets and phone-sized photos"_s);
    parser.addHelpOption();
    const QCommandLineOption portOpt(u"port"_s, u"Backend port."_s, u"port"_s, u"54321"_s);
    const QCommandLineOption floorOpt(u"floor"_s, u"The floor program (bench/startup_floor)."_s, u"path"_s);
    const QCommandLineOption runsOpt(u"runs"_s, u"Runs (default 5)."_s, u"n"_s, u"5"_s);
    const QCommandLineOption petsOpt(u"pets"_s, u"Pets of the owner (default 200)."_s, u"n"_s, u"200"_s);
    const QCommandLineOption photosOpt(u"photos"_s, u"Pets with a photo of their own (default 200)."_s, u"n"_s, u"200"_s);
    const QCommandLineOption noThumbnailsOpt(u"no-thumbnails"_s, u"Seed photos without thumbnails, as older data."_s);
    const QCommandLineOption restOpt(u"rest-seconds"_s, u"CPU at rest measured over this long (default 30; 0: not)."_s,
                                     u"s"_s, u"30"_s);
    const QCommandLineOption scrollStepOpt(u"scroll-step"_s, u"Pixels scrolled a frame (default 40)."_s, u"px"_s, u"40"_s);
    const QCommandLineOption measureOpt(u"measure"_s, u"One run as the owner of --email."_s);
    const QCommandLineOption emailOpt(u"email"_s, u"The owner's e-mail."_s, u"email"_s);
    parser.addOptions({portOpt, floorOpt, runsOpt, petsOpt, photosOpt, noThumbnailsOpt, restOpt, scrollStepOpt, measureOpt,
                       emailOpt});
    parser.process(app);
    const int port = parser.value(portOpt).toInt();
    const QUrl url(u"http://127.0.0.1:%1"_s.arg(port));
    const int restSeconds = qMax(0, parser.value(restOpt).toInt());
    const int scrollStep = qMax(1, parser.value(scrollStepOpt).toInt());

    if (!parser.isSet(measureOpt)) {
        if (!parser.isSet(floorOpt))
            parser.showHelp(2);
        Options options;
        options.runs = qMax(1, parser.value(runsOpt).toInt());
        options.pets = qMax(1, parser.value(petsOpt).toInt());
        options.photos = qMax(1, parser.value(photosOpt).toInt());
        options.thumbnails = !parser.isSet(noThumbnailsOpt);
        options.restSeconds = restSeconds;
        options.scrollStep = scrollStep;
        return drive(url, port, parser.value(floorOpt), options);
    }
    int exitCode = 1;
    QTimer::singleShot(0, [&] {
        [](QUrl url, QString email, int restSeconds, int scrollStep, int *exitCode) -> QCoro::Task<> {
            try {
                *exitCode = co_await measure(url, email, restSeconds, scrollStep);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "measure failed: %s\n", e.what());
            }
            QCoreApplication::exit(*exitCode);
        }(url, parser.value(emailOpt), restSeconds, scrollStep, &exitCode);
    });
    app.exec();
    return exitCode;
}
