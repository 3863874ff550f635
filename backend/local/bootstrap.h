#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class Database;
struct BackendConfig;

// Brings a database to the shape a hosted project has before its own migrations run (roles,
// auth and storage schemas, helpers such as auth.uid()), then applies the project's migrations
// in file-name order, each once.
namespace bootstrap {
QCoro::Task<> prepareDatabase(Database &db, QString migrationsDir);
}
