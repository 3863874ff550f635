#pragma once

#include "supabase/error.h"
#include "supabase/transport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace supabase {

class RowStream;
class StreamBuilder;

// What a live row stream needs from the query side: where, which key, the one eq filter and a
// ready-made fetch of every matching row (select * with that filter).
struct StreamRequest
{
    QString schema;
    QString table;
    QStringList primaryKey;
    QString filterColumn;
    QString filterValue;                               // as sent, unencoded
    std::function<QCoro::Task<QJsonArray>()> fetch;
    QObject *parent = nullptr;
};
using StreamFactory = std::function<RowStream *(StreamRequest)>;

// One PostgREST request on one table, built as a plain value: every call returns a changed copy,
// and the terminal coroutines (execute, single, maybeSingle) send a snapshot of it, so a builder
// may be a temporary. Filters apply to select, update and delete alike.
class QueryBuilder
{
public:
    QueryBuilder(const Transport *transport, QUrl restUrl, QString table, QString schema = QStringLiteral("public"));

    // Reading, or after a write: ask for the changed rows back (Prefer: return=representation).
    [[nodiscard]] QueryBuilder select(QString columns = QStringLiteral("*")) const;
    [[nodiscard]] QueryBuilder insert(QJsonObject row) const;
    [[nodiscard]] QueryBuilder upsert(QJsonObject row, QString onConflict = {}) const;
    [[nodiscard]] QueryBuilder update(QJsonObject values) const;
    [[nodiscard]] QueryBuilder remove() const;   // DELETE; `delete` is a C++ keyword

    [[nodiscard]] QueryBuilder eq(QString column, QVariant value) const;
    [[nodiscard]] QueryBuilder neq(QString column, QVariant value) const;
    [[nodiscard]] QueryBuilder gt(QString column, QVariant value) const;
    [[nodiscard]] QueryBuilder gte(QString column, QVariant value) const;
    [[nodiscard]] QueryBuilder lt(QString column, QVariant value) const;
    [[nodiscard]] QueryBuilder lte(QString column, QVariant value) const;
    // An empty list matches no row; such a query is answered without asking the server.
    [[nodiscard]] QueryBuilder in(QString column, QVariantList values) const;
    // value: "null", "not_null", "true", "false" or "unknown".
    [[nodiscard]] QueryBuilder is(QString column, QString value) const;
    [[nodiscard]] QueryBuilder order(QString column, bool ascending = false, bool nullsFirst = false) const;
    [[nodiscard]] QueryBuilder limit(int count) const;

    QCoro::Task<QJsonArray> execute() const;
    // Exactly one row, or PostgrestException (PGRST116).
    QCoro::Task<QJsonObject> single() const;
    // At most one row; more than one is a PostgrestException (PGRST116).
    QCoro::Task<std::optional<QJsonObject>> maybeSingle() const;

    // A live list of this table's rows; finish with StreamBuilder::eq().
    [[nodiscard]] StreamBuilder stream(QStringList primaryKey) const;

    // The request execute() would send; for tests and diagnostics.
    HttpRequest buildRequest() const;

    // Set by Client: how streams reach the realtime side.
    void setStreamFactory(StreamFactory factory) { m_streamFactory = std::move(factory); }
    const QString &table() const { return m_table; }
    const QString &schema() const { return m_schema; }

private:
    enum class Method { Get, Post, Patch, Delete };
    enum class Expect { Many, Single, MaybeSingle };

    [[nodiscard]] QueryBuilder filter(QString column, QString op, QString value) const;
    HttpRequest buildRequest(Expect expect) const;
    static QCoro::Task<QJsonArray> run(const Transport *transport, HttpRequest request, bool matchesNothing);

    const Transport *m_transport;
    QUrl m_restUrl;
    QString m_table;
    QString m_schema;
    Method m_method = Method::Get;
    QString m_columns;
    bool m_returnRows = false;
    QString m_onConflict;
    bool m_upsert = false;
    QJsonObject m_body;
    QList<QPair<QString, QString>> m_filters;
    QStringList m_order;
    int m_limit = -1;
    bool m_matchesNothing = false;
    StreamFactory m_streamFactory;
};

// `from(table).stream({"id"})`: completed by one eq filter into a live RowStream, parented to
// `parent` (a screen, so that closing it stops the stream).
class StreamBuilder
{
public:
    StreamBuilder(QueryBuilder base, QStringList primaryKey, StreamFactory factory);
    RowStream *eq(QString column, QVariant value, QObject *parent = nullptr) const;

private:
    QueryBuilder m_base;
    QStringList m_primaryKey;
    StreamFactory m_factory;
};

namespace postgrest {
// The text of a filter value: booleans as true/false, numbers in JSON form, null as "null".
QString valueText(const QVariant &value);
// The `in.(...)` list: numbers bare when every element is a number, otherwise every element
// double-quoted with `\` and `"` escaped.
QString inList(const QVariantList &values);
// Turns a PostgREST error answer (or a transport failure) into the exception.
PostgrestException errorFromResponse(const HttpResponse &response);
// Decodes any JSON text, scalars included.
QJsonValue parseJson(const QByteArray &body);
} // namespace postgrest

} // namespace supabase
