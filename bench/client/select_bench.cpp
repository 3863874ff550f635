// Sequential small selects through supabase::Client against a running local backend; prints the
// time per select and the peak resident memory. The JavaScript twin is select_bench.mjs.
//   client_select_bench --port 54321 [--count 1000]

#include "bench_client.h"
#include "supabase/client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
QCoro::Task<int> run(QUrl url, QString anonKey, int count)
{
    supabase::Client client(url, anonKey);
    const QString owner = co_await signUpConfirmedUser(client, url, u"bench"_s);
    const QJsonObject pet{{u"pet_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                          {u"owner_uid"_s, owner}, {u"name"_s, u"Bench"_s}};
    co_await client.from(u"pets"_s).insert(pet).execute();

    for (int i = 0; i < 20; ++i)   // warm-up: connection, token, server caches
        co_await client.from(u"pets"_s).select().eq(u"owner_uid"_s, owner).limit(1).execute();
    QElapsedTimer timer;
    timer.start();
    int rows = 0;
    for (int i = 0; i < count; ++i) {
        const QJsonArray result = co_await client.from(u"pets"_s).select().eq(u"owner_uid"_s, owner).limit(1).execute();
        rows += result.size();
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    // The same request on a bare QNetworkAccessManager: what the server and Qt cost without the
    // client's own layers (token check, builder, parsing).
    QUrl raw = url.resolved(QUrl(u"/rest/v1/pets"_s));
    raw.setQuery(u"select=*&owner_uid=eq.%1&limit=1"_s.arg(owner));
    QNetworkRequest request(raw);
    request.setRawHeader("apikey", anonKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + client.auth().currentSession()->accessToken.toUtf8());
    request.setRawHeader("Accept-Profile", "public");
    timer.restart();
    for (int i = 0; i < count; ++i) {
        QNetworkReply *reply = client.network()->get(request);
        co_await reply;
        reply->readAll();
        reply->deleteLater();
    }
    const double rawMs = timer.nsecsElapsed() / 1e6;
    std::printf("{\"client\":\"supabase-cpp\",\"selects\":%d,\"rows\":%d,\"total_ms\":%.1f,\"ms_per_select\":%.3f,"
                "\"peak_rss_kb\":%ld,\"bare_qnam_ms_per_select\":%.3f}\n",
                count, rows, ms, ms / count, usage.ru_maxrss, rawMs / count);
    co_return rows == count ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
    return runBench(argc, argv, "client_select_bench", u"Number of selects."_s, 1000, run);
}
