/*
 * Gives a benchmark its command line, its anon key and its event loop, and registers the user it
 * works as. runBench() starts the benchmark coroutine once the loop runs and ends the loop with
 * its result. Inside that coroutine a benchmark can await signUpConfirmedUser(), which signs up,
 * polls the mailbox for the code and verifies it, in that order.
 */
#include "bench_client.h"

#include "supabase/client.h"
#include "supabase/jwt.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Polls up to 50 times with 100 ms between tries, so about 5 seconds plus the requests. Only the
// first mail listed is looked at. A failed request or unparsable answer counts as an empty mailbox
// and is retried, and an empty string means no code came.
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

} // namespace

QCoro::Task<QString> signUpConfirmedUser(supabase::Client &client, QUrl base, QString emailPrefix)
{
    // The random part gives each run its own address, so repeated runs against one backend don't
    // meet an existing user or an older mail.
    const QString email = u"%1-%2@client.test"_s.arg(emailPrefix, QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    co_await client.auth().signUp(email, u"Bench-Pass-1234"_s);
    const QString code = co_await mailedCode(client.network(), base, email);
    co_await client.auth().verifyOtp(email, code, u"signup"_s);
    // The user is read only after verifyOtp() has completed, and must be present by then.
    co_return client.auth().currentUser()->id;
}

int runBench(int argc, char **argv, const char *name, const QString &countHelp, int defaultCount,
             std::function<QCoro::Task<int>(QUrl, QString, int)> bench)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portOpt(u"port"_s, u"Backend port."_s, u"port"_s, u"54321"_s);
    const QCommandLineOption countOpt(u"count"_s, countHelp, u"n"_s, QString::number(defaultCount));
    const QCommandLineOption secretOpt(u"jwt-secret"_s, u"The backend's JWT secret."_s, u"secret"_s,
                                       u"super-secret-jwt-token-with-at-least-32-characters-long"_s);
    parser.addOptions({portOpt, countOpt, secretOpt});
    parser.addHelpOption();
    // Ends the process itself on --help or an unknown option, so nothing below runs in those
    // cases.
    parser.process(app);

    const QUrl url(u"http://127.0.0.1:%1"_s.arg(parser.value(portOpt)));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The key is signed on the spot and expires after 86400 seconds, one day. The secret has to
    // match the backend's.
    const QString anonKey = supabase::jwt::encodeHs256(
        {{u"role"_s, u"anon"_s}, {u"iss"_s, u"supabase"_s}, {u"iat"_s, now}, {u"exp"_s, now + 86400}},
        parser.value(secretOpt).toUtf8());
    // Stays 1 if the benchmark throws, so a failure is visible in the exit code.
    int exitCode = 1;
    // Deferred until exec() is running, because an exit() called before that would have no effect
    // on the loop.
    QTimer::singleShot(0, &app, [&] {
        // The inner lambda captures nothing and takes everything as parameters: those are copied
        // into the coroutine frame, whereas captures would die with the temporary lambda at the
        // first suspension. exitCode can be a pointer because runBench() stays in exec()
        // meanwhile.
        [](std::function<QCoro::Task<int>(QUrl, QString, int)> bench, const char *name, QUrl url, QString key,
           int count, int *exitCode) -> QCoro::Task<> {
            try {
                *exitCode = co_await bench(url, key, count);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s: %s\n", name, e.what());
            }
            QCoreApplication::exit(*exitCode);
        }(bench, name, url, anonKey, parser.value(countOpt).toInt(), &exitCode);
    });
    return app.exec();
}
