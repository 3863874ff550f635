// What the C++ client benchmarks share: the command line (--port, --count, --jwt-secret), an anon
// key signed with the local backend's secret, and a freshly signed-up, confirmed user.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace supabase {
class Client;
}

// Signs a new user up, confirms it with the code from the backend's mailbox and answers its id.
QCoro::Task<QString> signUpConfirmedUser(supabase::Client &client, QUrl base, QString emailPrefix);

// Parses the command line, then runs `bench(url, anonKey, count)` in the event loop; its answer
// is the exit code, and anything it throws is printed under `name`.
int runBench(int argc, char **argv, const char *name, const QString &countHelp, int defaultCount,
             std::function<QCoro::Task<int>(QUrl, QString, int)> bench);
