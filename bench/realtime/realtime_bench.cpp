// Change-to-delivery latency over loopback through supabase::Client: one signed-in user listens
// on a channel for inserts into `reminders` of one pet and inserts rows one after another; each
// sample is the time from sending the insert to the change event's arrival. Prints one JSON
// line (median, p95, max, peak resident memory). The JavaScript twin is realtime_bench.mjs.
//   realtime_latency_bench --port 54321 [--count 200]

#include "bench_client.h"
#include "supabase/client.h"
#include "supabase/realtime/realtime_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Counts deliveries and wakes the waiting loop.
class Arrivals : public QObject
{
    Q_OBJECT
public:
    int count = 0;
    qint64 lastNs = 0;
Q_SIGNALS:
    void arrived();
};

QCoro::Task<QJsonArray> insertReminder(supabase::Client &client, const QString &pet, int i)
{
    return client.from(u"reminders"_s)
        .insert({{u"pet_id"_s, pet}, {u"title"_s, u"bench %1"_s.arg(i)}, {u"due_at"_s, u"2030-01-01T00:00:00.000Z"_s}})
        .execute();
}

double quantile(const QList<double> &sorted, double q)
{
    return sorted.at(std::min<qsizetype>(sorted.size() - 1, qsizetype(q * sorted.size())));
}

void listen(supabase::RealtimeChannel *channel, const QString &pet, Arrivals *arrivals, QElapsedTimer *clock, bool *ready)
{
    channel->onPostgresChanges(u"INSERT"_s, u"public"_s, u"reminders"_s, u"pet_id=eq."_s + pet,
                               [arrivals, clock](const supabase::PostgresChangePayload &) {
                                   arrivals->lastNs = clock->nsecsElapsed();
                                   ++arrivals->count;
                                   Q_EMIT arrivals->arrived();
                               });
    QObject::connect(channel, &supabase::RealtimeChannel::systemMessage, channel, [ready](const QJsonObject &payload) {
        *ready = *ready || payload[u"status"_s].toString() == "ok"_L1;
    });
    channel->subscribe();
}

// Waits until `arrivals` has seen `expected` events, at most `timeoutMs`.
QCoro::Task<bool> waitFor(Arrivals *arrivals, int expected, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (arrivals->count < expected) {
        if (waited.elapsed() > timeoutMs)
            co_return false;
        co_await qCoro(arrivals, &Arrivals::arrived, std::chrono::milliseconds(200));
    }
    co_return true;
}

QCoro::Task<int> run(QUrl url, QString anonKey, int count)
{
    supabase::Client client(url, anonKey);
    const QString owner = co_await signUpConfirmedUser(client, url, u"rtbench"_s);
    const QString pet = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Brace lists inside a co_await expression trip g++ 12; build the row first.
    const QJsonObject petRow{{u"pet_id"_s, pet}, {u"owner_uid"_s, owner}, {u"name"_s, u"Bench"_s}};
    co_await client.from(u"pets"_s).insert(petRow).execute();

    QElapsedTimer clock;
    clock.start();
    Arrivals arrivals;
    supabase::RealtimeChannel *channel = client.channel(u"bench"_s);
    bool ready = false;
    listen(channel, pet, &arrivals, &clock, &ready);
    for (int i = 0; i < 100 && !ready; ++i) {
        QTimer timer;
        timer.start(50);
        co_await timer;
    }
    if (!ready) {
        std::fprintf(stderr, "realtime_latency_bench: the channel did not become ready\n");
        co_return 1;
    }

    for (int i = 0; i < 10; ++i) { // warm-up
        co_await insertReminder(client, pet, i);
        const bool arrived = co_await waitFor(&arrivals, i + 1, 5000);
        if (!arrived)
            co_return 1;
    }
    QList<double> samples;
    for (int i = 0; i < count; ++i) {
        const int expected = arrivals.count + 1;
        const qint64 sent = clock.nsecsElapsed();
        co_await insertReminder(client, pet, i);
        const bool arrived = co_await waitFor(&arrivals, expected, 5000);
        if (!arrived) {
            std::fprintf(stderr, "realtime_latency_bench: change %d never arrived\n", i);
            co_return 1;
        }
        samples.append((arrivals.lastNs - sent) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"client\":\"supabase-cpp\",\"changes\":%d,\"median_ms\":%.3f,\"p95_ms\":%.3f,\"max_ms\":%.3f,"
                "\"peak_rss_kb\":%ld}\n",
                count, quantile(samples, 0.5), quantile(samples, 0.95), samples.last(), usage.ru_maxrss);
    co_return 0;
}
} // namespace

int main(int argc, char **argv)
{
    return runBench(argc, argv, "realtime_latency_bench", u"Number of changes."_s, 200, run);
}

#include "realtime_bench.moc"
