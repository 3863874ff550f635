#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace supabase {

// The two Phoenix wire forms: vsn 1.0.0 sends JSON objects, vsn 2.0.0 five-element arrays.
enum class PhoenixVersion { V1, V2 };

QString phoenixVersionText(PhoenixVersion version);

// One Phoenix frame. A null ref or join_ref travels as JSON null.
struct PhoenixMessage
{
    QString joinRef;
    QString ref;
    QString topic;
    QString event;
    QJsonObject payload;

    friend bool operator==(const PhoenixMessage &, const PhoenixMessage &) = default;
};

QByteArray encodePhoenix(const PhoenixMessage &message, PhoenixVersion version);
// Accepts either form whatever was negotiated: servers answer in the form they were asked
// for, but nothing is lost by being lenient. Returns nothing for a frame that is not one.
std::optional<PhoenixMessage> decodePhoenix(const QByteArray &frame);

// One postgres_changes registration of a channel, as sent in the join's config.
struct PostgresBinding
{
    QString event;   // "*", "INSERT", "UPDATE" or "DELETE"
    QString schema;
    QString table;   // empty: every table of the schema
    QString filter;  // empty: no row filter

    QJsonObject toJson() const;
    // The server echoes each binding unchanged; a different echo means it is not listening for
    // what we asked.
    bool sameAs(const QJsonObject &echo) const;
    bool acceptsEvent(const QString &type) const;
};

// The binding ids the server assigned, in registration order, or nothing when the echo does
// not match what was requested (count, order or content).
std::optional<QList<qint64>> matchBindingIds(const QList<PostgresBinding> &requested,
                                             const QJsonValue &echoed);

// "<column>=<op>.<value>", the value quoted when it holds a character the filter grammar
// reserves (, ( ) " \ or outer spaces).
QString postgresFilter(const QString &column, const QString &op, const QString &value);

// One database change, reshaped as the official clients hand it to callbacks.
struct PostgresChangePayload
{
    QString eventType;   // INSERT, UPDATE, DELETE
    QString schema;
    QString table;
    QString commitTimestamp;
    QJsonObject newRecord;   // empty for a delete
    QJsonObject oldRecord;   // empty for an insert
    QStringList errors;
    QList<qint64> ids;       // the bindings this change satisfies
};

// Parses the payload of a postgres_changes event; nothing when it lacks data or a type.
std::optional<PostgresChangePayload> parsePostgresChange(const QJsonObject &payload);

// Converts a cell that arrived as text into the JSON value its Postgres type stands for
// (booleans, numbers, json, arrays; zone-less timestamps get "T"). Other values pass unchanged.
QJsonValue convertCell(const QString &type, const QJsonValue &value);

// The wait before retry number `attempt` (0-based): the listed delays, then the last one.
int backoffDelay(const QList<int> &delaysMs, int attempt);

} // namespace supabase
