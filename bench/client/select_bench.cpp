// Sequential small selects through supabase::Client against a running local backend; prints the
// time per select and the peak resident memory. The JavaScript twin is select_bench.mjs.
//   client_select_bench --port 54321 [--count 1000]

#include "supabase/client.h"
#include "supabase/jwt.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
QCoro::Task<QString> mailedCode(QNetworkAccessManager *network, QUrl base, QString email)
{
    QUrl url = base.resolved(QUrl(u"/mailbox/api/messages"_s));
    url.setQuery(QUrlQuery{{u"to"_s, email}});
    for (int attempt = 0; attempt < 50; ++attempt) {
        QNetworkReply *reply = network->get(QNetworkRequest(url));
        co_await reply;
        const QJsonArray mails = QJsonDocument::fromJson(reply->readAll()).array();
        reply->deleteLater();
        if (!mails.isEmpty() && !mails[0][u"code"_s].toString().isEmpty())
            co_return mails[0][u"code"_s].toString();
        QTimer timer;
        timer.start(100);
        co_await timer;
    }
    co_return QString();
}

QCoro::Task<int> run(QUrl url, QString anonKey, int count)
{
    supabase::Client client(url, anonKey);
    const QString email = u"bench-%1@client.test"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    co_await client.auth().signUp(email, u"Bench-Pass-1234"_s);
    const QString code = co_await mailedCode(client.network(), url, email);
    co_await client.auth().verifyOtp(email, code, u"signup"_s);
    const QString owner = client.auth().currentUser()->id;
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
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portOpt(u"port"_s, u"Backend port."_s, u"port"_s, u"54321"_s);
    const QCommandLineOption countOpt(u"count"_s, u"Number of selects."_s, u"n"_s, u"1000"_s);
    const QCommandLineOption secretOpt(u"jwt-secret"_s, u"The backend's JWT secret."_s, u"secret"_s,
                                       u"super-secret-jwt-token-with-at-least-32-characters-long"_s);
    parser.addOptions({portOpt, countOpt, secretOpt});
    parser.addHelpOption();
    parser.process(app);

    const QUrl url(u"http://127.0.0.1:%1"_s.arg(parser.value(portOpt)));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString anonKey = supabase::jwt::encodeHs256(
        {{u"role"_s, u"anon"_s}, {u"iss"_s, u"supabase"_s}, {u"iat"_s, now}, {u"exp"_s, now + 86400}},
        parser.value(secretOpt).toUtf8());
    int exitCode = 1;
    QTimer::singleShot(0, &app, [&] {
        [](QUrl url, QString key, int count, int *exitCode) -> QCoro::Task<> {
            try {
                *exitCode = co_await run(url, key, count);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "client_select_bench: %s\n", e.what());
            }
            QCoreApplication::exit(*exitCode);
        }(url, anonKey, parser.value(countOpt).toInt(), &exitCode);
    });
    return app.exec();
}
