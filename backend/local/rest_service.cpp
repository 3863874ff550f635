/*
 * Answers a PostgREST-style API: a table request or an rpc/ call becomes one SQL statement, run as
 * the caller, whose JSON answer comes back as text. RestService::handle works out the caller,
 * applies the rate limits and passes on to handleTable or handleRpc. Both look names up in a
 * SchemaCache, read from the PostgreSQL catalogue and shared between requests. A Builder collects
 * the parameters and alias numbers of one statement while the SQL helpers append text, so text and
 * parameters must come from the same Builder. Failures travel as thrown RestError or DbError and
 * become JSON bodies in handle.
 */
#include "backend/local/services.h"

#include "backend/local/gateway.h"
#include "backend/local/rate_limits.h"
#include "backend/local/rest_parsers.h"
#include "backend/local/sql_text.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

#include <optional>

Q_LOGGING_CATEGORY(lcRest, "kivo.backend.rest")

namespace {

using namespace rest;
using sql::quoteIdent;

// Keeps PostgREST's four-key body; details and hint stay in it as null when unset, so a client can
// read the same keys from each failure.
HttpResponse errorResponse(const RestError &e)
{
    HttpResponse r = HttpResponse::json(e.status, QJsonObject{{QStringLiteral("code"), e.code},
                                                               {QStringLiteral("message"), e.message},
                                                               {QStringLiteral("details"), e.details},
                                                               {QStringLiteral("hint"), e.hint}});
    // The schema's own flood limits (PT429) count per minute.
    if (e.status == 429)
        r.setHeader("Retry-After", "60");
    return r;
}

// The refusal of this service's own limits, which know how long the caller has to wait. It has the
// same four keys and the same PT429 code as a limit raised by the schema, so a client needs one
// way to handle both.
HttpResponse tooMany(int waitSeconds, const QString &message, const QString &hint)
{
    HttpResponse r = HttpResponse::json(429, QJsonObject{{QStringLiteral("code"), QStringLiteral("PT429")},
                                                         {QStringLiteral("message"), message},
                                                         {QStringLiteral("details"), QJsonValue::Null},
                                                         {QStringLiteral("hint"), hint}});
    r.setHeader("Retry-After", QByteArray::number(waitSeconds));
    return r;
}

// DbError carries absent texts as empty strings, while the error body wants null for them.
QJsonValue nullable(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Chooses the HTTP status for an SQLSTATE from the most exact rule to the broadest: a status
// inside the code, then single codes, then the two-character class, then 400. The order matters
// because some single codes sit in a class with another status: 25006 gives 405 though class 25
// gives 500, and P0001 gives 400 though class P0 gives 500.
int statusForSqlState(const QString &state, bool authenticated)
{
    // SQL can raise its own status as PT plus three digits: PT429 gives 429. PT099 is below 100
    // and PTabc is no number, so both fall through to the final 400.
    if (state.startsWith(u"PT") && state.size() == 5) {
        bool ok = false;
        const int status = state.mid(2).toInt(&ok);
        if (ok && status >= 100 && status < 600)
            return status;
    }
    if (state == u"PGRST003")
        return 504; // no pooled connection within the wait limit
    if (state == u"23503" || state == u"23505")
        return 409;
    if (state == u"25006")
        return 405;
    if (state == u"42883" || state == u"42P01")
        return 404;
    // A missing privilege means "sign in" to an anonymous caller and "not allowed" to a signed-in
    // one, so the same code has two statuses.
    if (state == u"42501")
        return authenticated ? 403 : 401;
    if (state == u"P0001")
        return 400;
    const QString cls = state.left(2);
    if (cls == u"08" || cls == u"53")
        return 503;
    // Class 54 is here too, so the 54000 raised when an answer grows past its byte cap reaches the
    // client as a 500.
    if (cls == u"XX" || cls == u"58" || cls == u"57" || cls == u"F0" || cls == u"39" || cls == u"38" || cls == u"2D"
        || cls == u"25" || cls == u"P0" || cls == u"55" || cls == u"54" || cls == u"HV" || cls == u"40")
        return 500;
    return 400;
}

// ---- schema cache -------------------------------------------------------------------------

struct Column
{
    QString name;
    // It is pasted as it stands into the column list of jsonb_to_recordset, so it must remain a
    // type name PostgreSQL can parse, such as "text" or "timestamp with time zone".
    QString type; // format_type() text from the catalogue
};

// One relation of the public schema as the SQL builders see it. A name from a request counts as a
// column only if column() finds it here, which is what allows it to be quoted into a statement.
struct Table
{
    QString name;
    QList<Column> columns;
    // In index order, and empty for a relation without a primary key, such as a view; an upsert on
    // one of those has to name its conflict columns itself.
    QStringList primaryKey;
    // Holds the primary key as well as the other unique indexes. Embedding compares these with a
    // foreign key's columns to tell a one-to-one relation from a one-to-many.
    QList<QStringList> uniqueKeys;
    // Returns null for an unknown name. The pointer leads into `columns`, so it lasts only as long
    // as this Table stays in place and unchanged.
    const Column *column(const QString &name) const
    {
        for (const Column &c : columns) {
            if (c.name == name)
                return &c;
        }
        return nullptr;
    }
};

// One constraint between two public tables. `columns` and `refColumns` run in parallel: entry i of
// one is joined with entry i of the other, so both must keep the order of the constraint.
struct ForeignKey
{
    QString name;
    QString table;
    QStringList columns;
    QString refTable;
    QStringList refColumns;
};

// An argument a caller can pass. The name is empty for an unnamed one, and the type is the cast
// put on its parameter in the call.
struct FunctionArg
{
    QString name;
    QString type;
};

struct Function
{
    QString name;
    QList<FunctionArg> args;
    // How many of the last arguments have a default. With 3 arguments and 1 default, the first two
    // must be given.
    int defaults = 0;
    bool returnsSet = false;
    QString returnType;
    QChar returnKind; // pg_type.typtype: b base, c composite, p pseudo, d domain, e enum
};

// A snapshot of the catalogue. loadSchema replaces it as a whole, so a pointer into it must not be
// kept across a co_await that may reload it.
struct SchemaCache
{
    QHash<QString, Table> tables;
    QList<ForeignKey> foreignKeys;
    // A multi-hash, because overloads share one name; handleRpc picks among them by argument
    // names.
    QMultiHash<QString, Function> functions;
};

// Attribute numbers above 0 leave out system columns, and dropped columns are skipped since they
// keep their catalogue row. Partial and expression indexes are left out of the keys because they
// do not make the plain columns unique over the whole table. The coalesce gives a relation without
// unique indexes an empty list instead of null.
const char *const tablesSql = R"SQL(
select c.relname as name,
  coalesce((select json_agg(json_build_object('name', a.attname, 'type', format_type(a.atttypid, a.atttypmod)) order by a.attnum)
     from pg_attribute a where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped), '[]') as columns,
  coalesce((select json_agg(json_build_object('primary', i.indisprimary,
        'columns', (select json_agg(a.attname order by k.o) from unnest(i.indkey::int2[]) with ordinality k(n, o)
                    join pg_attribute a on a.attrelid = c.oid and a.attnum = k.n)))
     from pg_index i where i.indrelid = c.oid and i.indisunique and i.indpred is null and i.indexprs is null), '[]') as keys
from pg_class c join pg_namespace n on n.oid = c.relnamespace
where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f')
)SQL";

// Both column lists are sorted by their position in the constraint, not by attribute number, so
// that they pair up for composite keys. Both tables must be in public, since embedding only looks
// there.
const char *const foreignKeysSql = R"SQL(
select con.conname as name, cl.relname as "table", fcl.relname as "refTable",
  (select json_agg(a.attname order by k.o) from unnest(con.conkey) with ordinality k(n, o)
     join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n) as columns,
  (select json_agg(a.attname order by k.o) from unnest(con.confkey) with ordinality k(n, o)
     join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.n) as "refColumns"
from pg_constraint con
join pg_class cl on cl.oid = con.conrelid join pg_namespace n on n.oid = cl.relnamespace
join pg_class fcl on fcl.oid = con.confrelid join pg_namespace fn on fn.oid = fcl.relnamespace
where con.contype = 'f' and n.nspname = 'public' and fn.nspname = 'public'
)SQL";

// Keeps the arguments a caller passes (modes i, b and v) and drops output columns, which
// proallargtypes lists as well. That column is null when a function has inputs only, hence the
// fallback to proargtypes. Kind f leaves out procedures, aggregates and window functions.
const char *const functionsSql = R"SQL(
select p.proname as name, p.proretset as "returnsSet", format_type(p.prorettype, null) as "returnType",
  t.typtype::text as "returnKind", p.pronargdefaults as defaults,
  coalesce((select json_agg(json_build_object('name', coalesce(p.proargnames[u.o], ''), 'type', format_type(u.typ, null)) order by u.o)
     from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) with ordinality u(typ, o)
     where p.proargmodes is null or p.proargmodes[u.o] in ('i', 'b', 'v')), '[]') as args
from pg_proc p join pg_namespace n on n.oid = p.pronamespace join pg_type t on t.oid = p.prorettype
where n.nspname = 'public' and p.prokind = 'f'
)SQL";

// Rows one read answers at most, as the hosted project's max_rows (backend/supabase/config.toml).
constexpr qint64 maxRows = 1000;
// The table a request names, in every statement built for it.
const QString rootAlias = QStringLiteral("t0");

// The schema is written out so that the name does not depend on the search_path of the session.
QString qualifiedName(const Table &table)
{
    return QStringLiteral("public.") + quoteIdent(table.name);
}

// Only a representation reads the rows back: RETURNING * needs SELECT rights and the SELECT
// policy, which a writer such as a finder leaving a message does not have.
bool readsBack(const TableRequest &request)
{
    // An answer of one object counts too: its body is cut from the returned rows, so they have to
    // be there even without return=representation.
    return request.prefer.representation || request.single;
}

QString returningSql(const TableRequest &request)
{
    // `t0.*` rather than `*`, because an update also has the body's row `_b` in scope and a bare
    // star would return its columns as well. The constant in the other case still gives one row
    // per row written, which is what count(*) in writeAnswerSql counts.
    return readsBack(request) ? QStringLiteral(" returning ") + rootAlias + QStringLiteral(".*") : QStringLiteral(" returning 1 as _one");
}

// Whether an upsert inserted (201) or only merged (200). Reading xmax needs SELECT rights too, so
// a minimal answer counts every upsert as an insert.
QString insertedFlagSql(const TableRequest &request)
{
    // Begins with a comma because it continues the list of returningSql. PostgreSQL leaves xmax at
    // 0 on a freshly inserted row, while a row that went through DO UPDATE carries the updating
    // transaction there.
    return readsBack(request) ? QStringLiteral(", (") + rootAlias + QStringLiteral(".xmax = 0) as _kivo_inserted")
                              : QStringLiteral(", true as _kivo_inserted");
}

// The columns a write names, checked against the table: quoted, and with their types for
// jsonb_to_recordset.
struct WriteColumns
{
    // `names` and `typed` have the same order and length: for a text column "name" they hold
    // "name" in quotes, and the same followed by its type.
    QStringList names;
    QStringList typed;
};

// Throws on the first column the table does not have, before any SQL is sent. Both lists hold
// quoted identifiers, so later comparisons, as in conflictSql, must compare quoted with quoted.
WriteColumns writeColumns(const Table &table, const QStringList &columns)
{
    WriteColumns out;
    for (const QString &c : columns) {
        const Column *col = table.column(c);
        if (!col) {
            throw RestError{400, QStringLiteral("PGRST204"),
                            QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(c, table.name)};
        }
        out.typed << quoteIdent(c) + u' ' + col->type;
        out.names << quoteIdent(c);
    }
    return out;
}

// The ON CONFLICT clause of an upsert (Prefer: resolution=...), empty for a plain insert.
QString conflictSql(const Table &table, const TableRequest &request, const WriteColumns &columns)
{
    if (!request.prefer.mergeDuplicates && !request.prefer.ignoreDuplicates)
        return {};
    QStringList target;
    // on_conflict= names the columns of the unique key to test; without it the primary key is
    // used. Names are unquoted and looked up first, then quoted afresh for the statement.
    if (!request.query.onConflict.isEmpty()) {
        for (const QString &c : request.query.onConflict.split(u',')) {
            const QString name = unquote(c.trimmed());
            if (!table.column(name))
                throw RestError{400, QStringLiteral("42703"), QStringLiteral("column %1.%2 does not exist").arg(table.name, name)};
            target << quoteIdent(name);
        }
    } else {
        for (const QString &c : table.primaryKey)
            target << quoteIdent(c);
    }
    // Reached when the table has no primary key and the request named no columns. It is refused
    // here with PostgreSQL's own code for a target that matches no constraint.
    if (target.isEmpty())
        throw RestError{400, QStringLiteral("42P10"), QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT columns")};
    // Each written column outside the target takes the new value. Writing "id" and "name" with the
    // key "id" gives: on conflict ("id") do update set "name" = excluded."name".
    QStringList sets;
    for (const QString &n : columns.names) {
        if (!target.contains(n))
            sets << n + QStringLiteral(" = excluded.") + n;
    }
    // When only key columns are written there is nothing to set, and an empty SET list would not
    // parse, so the clause becomes DO NOTHING. Rows skipped that way are not returned and so are
    // not counted in `n`. If both preferences are set, ignoring wins.
    const QString action = request.prefer.ignoreDuplicates || sets.isEmpty() ? QStringLiteral(" do nothing")
                                                                            : QStringLiteral(" do update set ") + sets.join(u',');
    return QStringLiteral(" on conflict (") + target.join(u',') + u')' + action;
}

// The rows of the body, as $rowsParam, inserted (or upserted).
QString insertSql(const Table &table, const TableRequest &request, const WriteColumns &columns, const QString &rowsParam)
{
    const QString tail = returningSql(request) + insertedFlagSql(request);
    if (columns.names.isEmpty())
        return QStringLiteral("insert into ") + qualifiedName(table) + u' ' + rootAlias + QStringLiteral(" default values") + tail;
    // All rows travel in one JSON parameter and are unpacked by the database with the catalogue's
    // types, so the statement's text does not grow with the number of rows. For one text column it
    // reads: insert into public."pets" as t0 ("name") select "name" from
    // jsonb_to_recordset($1::jsonb) as _b("name" text). A key that one row lacks arrives as null.
    return QStringLiteral("insert into ") + qualifiedName(table) + QStringLiteral(" as ") + rootAlias + QStringLiteral(" (")
        + columns.names.join(u',') + QStringLiteral(") select ") + columns.names.join(u',') + QStringLiteral(" from jsonb_to_recordset(")
        + rowsParam + QStringLiteral("::jsonb) as _b(") + columns.typed.join(u',') + u')' + conflictSql(table, request, columns) + tail;
}

// One statement for a table request; it answers one row with the body (JSON text), the number
// of rows `n`, and for a counted read the `total`, for an insert whether it `inserted`.
struct TableStatement
{
    QString sql;
    QList<QVariant> params;
    // Counts for writes only; tableResponse works out the status of a read from the rows and the
    // total.
    int successStatus = 200;
    bool wantBody = true;
};

// Used in two places: inside the write's transaction by singleRowCheck, and on the finished text
// by singleObject, which is where a read gets its check.
RestError notOneRow(qint64 n)
{
    return RestError{406, QStringLiteral("PGRST116"), QStringLiteral("Cannot coerce the result to a single JSON object"),
                     QStringLiteral("The result contains %1 rows").arg(n)};
}

// Writes whose result must be one row roll back otherwise (as PostgREST does).
std::function<void(const QueryResult &)> singleRowCheck(const TableRequest &request)
{
    // A read changes nothing that would have to be undone, so it gets no check here and is refused
    // later by singleObject.
    if (!request.single || request.isRead)
        return {};
    return [](const QueryResult &r) {
        if (const qint64 n = r.first().value(u"n").toInteger(); n != 1)
            throw notOneRow(n);
    };
}

// json_agg of one row is "[<row>]": the row's text (and its column order), for an answer of one
// object.
QByteArray singleObject(const QByteArray &array, qint64 n)
{
    if (n != 1)
        throw notOneRow(n);
    // The first '[' and the last ']' belong to the outer array, so arrays inside the row do not
    // disturb the cut: [{"tags":["a"]}] gives {"tags":["a"]}. Parsing and writing the JSON again
    // could change the order of its keys.
    const qsizetype open = array.indexOf('[');
    const qsizetype close = array.lastIndexOf(']');
    return array.mid(open + 1, close - open - 1).trimmed();
}

// "<first>-<last>/<total>" of the rows answered; the total is "*" for a read that did not count.
QByteArray contentRange(const TableRequest &request, qint64 offset, qint64 n, std::optional<qint64> total)
{
    QByteArray range = n > 0 ? QByteArray::number(offset) + '-' + QByteArray::number(offset + n - 1) : QByteArray("*");
    return range + '/' + (total ? QByteArray::number(*total) : (request.isRead ? QByteArray("*") : QByteArray::number(n)));
}

// The answer to a table request from the statement's one row: the rows as an array or a single
// object, the status, and the Content-Range of the rows answered.
HttpResponse tableResponse(const TableRequest &request, const TableStatement &statement, const QJsonObject &row)
{
    const qint64 n = row.value(u"n").toInteger();
    const QByteArray rows = row.value(u"body").toString().toUtf8();
    // Throws when one object was asked for and `n` is not 1, so nothing below has to deal with
    // that case.
    const QByteArray body = request.single ? singleObject(rows, n) : rows;
    const qint64 offset = request.isRead ? request.query.levels.value(QString()).offset : 0;
    // The statement has a total only when an exact count was asked for on a read. The absent
    // value, as opposed to 0, keeps an uncounted read at status 200.
    const std::optional<qint64> total = request.prefer.countExact && row.contains(u"total") ? std::optional(row.value(u"total").toInteger())
                                                                                            : std::nullopt;
    int status = statement.successStatus;
    if (request.isRead) {
        // A counted read says whether it answers part of the rows (206) or asks past them (416).
        if (total && offset > *total) {
            // An offset beyond the end is refused, one exactly at the end is not: with 5 rows,
            // offset 6 gives 416 while offset 5 gives 206 with an empty array.
            HttpResponse refused = errorResponse(RestError{416, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
                                                           QStringLiteral("An offset of %1 was requested, but there are only %2 rows.").arg(offset).arg(*total)});
            refused.setHeader("Content-Range", "*/" + QByteArray::number(*total));
            return refused;
        }
        // With a total of 57 and 10 rows answered it is 206; an uncounted read is 200 however many
        // rows were left out.
        status = total && n < *total ? 206 : 200;
    } else if (request.method == "POST" && request.prefer.mergeDuplicates && !row.value(u"inserted").toBool()) {
        status = 200; // an upsert that only merged
    }
    HttpResponse response;
    if (request.isRead || statement.wantBody) {
        // PATCH and DELETE succeed with 204, a status that may not carry a body, so it turns into
        // 200 once the rows are sent along.
        response = HttpResponse::raw(status == 204 ? 200 : status, body,
                                     request.single ? "application/vnd.pgrst.object+json; charset=utf-8" : "application/json; charset=utf-8");
    } else {
        response = HttpResponse::empty(status);
    }
    response.setHeader("Content-Range", contentRange(request, offset, n, total));
    return response;
}

} // namespace

// The state and the SQL building behind RestService. The const methods only assemble text and
// parameters from the cached schema and never suspend; the coroutines are what talks to the
// database.
class RestService::Private
{
public:
    // Each window gets its allowance and its length in seconds: 60 for the limits per minute, 3600
    // for those per hour.
    explicit Private(BackendContext &context)
        : ctx(context), lookups(context.config.lookupsPerMinute, 60), claimsByUser(context.config.claimsPerHourPerUser, 3600),
          claimsByAddress(context.config.claimsPerHourPerAddress, 3600), messagesPerMinute(context.config.messagesPerMinute, 60),
          messagesPerHour(context.config.messagesPerHour, 3600)
    {
    }

    BackendContext &ctx;
    // Abuse limits, per client address (and per user for tag claims), before the database
    // is asked: profile look-ups by public id, tag claims, and finders' messages across every
    // pet (each pet also takes at most 5 a minute, a rule of the schema).
    limits::Window lookups;
    limits::Window claimsByUser;
    limits::Window claimsByAddress;
    limits::Window messagesPerMinute;
    limits::Window messagesPerHour;
    // Holds a finished 429 when the request must stop, and is empty when it may go on. Asking
    // already counts against the windows, so it is to be called once per request.
    std::optional<HttpResponse> overLimit(const HttpRequest &request, const RequestContext &caller, const QString &rest);

    SchemaCache schema;
    bool loaded = false;
    // Restarted by each load. A name missing from the cache triggers another load only after a
    // second has passed, so a run of requests for unknown names does not reread the catalogue each
    // time.
    QElapsedTimer sinceLoad;

    // The coroutines below take their arguments by value: a reference could outlive what it points
    // to while the coroutine is suspended.
    QCoro::Task<> loadSchema();
    QCoro::Task<const Table *> table(QString name);
    // A table request: parse, build the statement, run it as the caller, shape the answer.
    QCoro::Task<HttpResponse> handleTable(HttpRequest request, RequestContext caller, QString tableName);
    QCoro::Task<HttpResponse> handleRpc(HttpRequest request, RequestContext caller, QString functionName);

    // SQL building; every identifier is checked against the catalogue before it is quoted,
    // every value becomes a $n parameter.
    struct Builder
    {
        // Entry 0 is $1, entry 1 is $2 and so on. The list goes to the database in this order, so
        // entries must not be moved or removed once their text has been handed out.
        QList<QVariant> params;
        // Gives embedded tables t1, t2 and so on over the whole statement; t0 belongs to the
        // requested table.
        int aliasCounter = 0;

        QString param(const QVariant &value)
        {
            params << value;
            // The number is the size after appending, so the first value gives $1. The text may be
            // used several times in a statement without binding the value again.
            return u'$' + QString::number(params.size());
        }
    };

    QString columnExpr(Builder &b, const Table &table, const QString &alias, const QString &column,
                       const QStringList &jsonPath, const QStringList &jsonOps) const;
    QString conditionSql(Builder &b, const Table &table, const QString &alias, const Condition &c) const;
    QString selectListSql(Builder &b, const Table &table, const QString &alias, const SelectList &items,
                          const QHash<QString, Level> &levels, const QString &levelPath, QStringList *innerJoins) const;
    QString levelSql(Builder &b, const Table &table, const QString &alias, const Level &level, QString *orderSql,
                     QString *limitSql) const;

    // The statement of a table request; nothing for a PATCH that sets no column.
    std::optional<TableStatement> tableStatement(const Table &table, const TableRequest &request, const QByteArray &body) const;
    QString readSql(Builder &b, const Table &table, const TableRequest &request) const;
    QString updateSql(Builder &b, const Table &table, const TableRequest &request, const WriteColumns &columns,
                      const QString &rowsParam) const;
    QString deleteSql(Builder &b, const Table &table, const TableRequest &request) const;
    // A write as a statement that answers its rows (through the select list when read back).
    QString writeAnswerSql(Builder &b, const Table &table, const TableRequest &request, const QString &write,
                           bool reportsInserted) const;
};

// Reads the catalogue into a local cache and puts it in place only after the last query. Requests
// that run during the awaits keep seeing the complete old schema, and if a query throws, the old
// one stays in use. The final assignment invalidates pointers taken from the old cache.
QCoro::Task<> RestService::Private::loadSchema()
{
    SchemaCache fresh;
    const QueryResult tables = co_await ctx.db.exec(QString::fromUtf8(tablesSql));
    for (const QJsonValue &v : tables.rows) {
        const QJsonObject row = v.toObject();
        Table t;
        t.name = row.value(u"name").toString();
        for (const QJsonValue &c : row.value(u"columns").toArray())
            t.columns << Column{c[u"name"].toString(), c[u"type"].toString()};
        for (const QJsonValue &k : row.value(u"keys").toArray()) {
            QStringList cols;
            for (const QJsonValue &c : k[u"columns"].toArray())
                cols << c.toString();
            if (k[u"primary"].toBool())
                t.primaryKey = cols;
            // The primary key is added here too, so a foreign key that is also the table's primary
            // key is seen as one-to-one.
            t.uniqueKeys << cols;
        }
        fresh.tables.insert(t.name, t);
    }
    const QueryResult fks = co_await ctx.db.exec(QString::fromUtf8(foreignKeysSql));
    for (const QJsonValue &v : fks.rows) {
        const QJsonObject row = v.toObject();
        ForeignKey fk;
        fk.name = row.value(u"name").toString();
        fk.table = row.value(u"table").toString();
        fk.refTable = row.value(u"refTable").toString();
        for (const QJsonValue &c : row.value(u"columns").toArray())
            fk.columns << c.toString();
        for (const QJsonValue &c : row.value(u"refColumns").toArray())
            fk.refColumns << c.toString();
        fresh.foreignKeys << fk;
    }
    const QueryResult fns = co_await ctx.db.exec(QString::fromUtf8(functionsSql));
    for (const QJsonValue &v : fns.rows) {
        const QJsonObject row = v.toObject();
        Function f;
        f.name = row.value(u"name").toString();
        f.returnsSet = row.value(u"returnsSet").toBool();
        f.returnType = row.value(u"returnType").toString();
        const QString kind = row.value(u"returnKind").toString();
        // Takes the first character of the one-letter type kind; the check for an empty text keeps
        // at(0) within bounds.
        f.returnKind = kind.isEmpty() ? QChar() : kind.at(0);
        f.defaults = row.value(u"defaults").toInt();
        for (const QJsonValue &a : row.value(u"args").toArray())
            f.args << FunctionArg{a[u"name"].toString(), a[u"type"].toString()};
        fresh.functions.insert(f.name, f);
    }
    schema = std::move(fresh);
    loaded = true;
    sinceLoad.start();
}

// Looks a table up, loading the schema on first use and again when the name is missing and the
// cache is older than a second. The result is null for an unknown table, and otherwise points into
// the cache and is good only until the next load.
QCoro::Task<const Table *> RestService::Private::table(QString name)
{
    if (!loaded || (!schema.tables.contains(name) && sinceLoad.elapsed() > 1000))
        co_await loadSchema(); // a table created since the last look (a migration applied by hand)
    auto it = schema.tables.constFind(name);
    co_return it == schema.tables.constEnd() ? nullptr : &it.value();
}

// Builds the SQL for a column, with its JSON path if it has one, after checking the column against
// the table. `data->a->>b` on t0 becomes t0."data"->$1::text->>$2::text with the keys as
// parameters. `jsonOps` must have an operator for each entry of `jsonPath`.
QString RestService::Private::columnExpr(Builder &b, const Table &table, const QString &alias, const QString &column,
                                         const QStringList &jsonPath, const QStringList &jsonOps) const
{
    if (!table.column(column))
        throw RestError{400, QStringLiteral("42703"), QStringLiteral("column %1.%2 does not exist").arg(table.name, column)};
    QString expr = alias + u'.' + quoteIdent(column);
    for (qsizetype i = 0; i < jsonPath.size(); ++i) {
        // A key that reads as an integer is written as a number, which makes PostgreSQL pick the
        // array-index form of the operator; the ::text on other keys picks the form for object
        // keys.
        bool isIndex = false;
        const int index = jsonPath[i].toInt(&isIndex);
        expr += jsonOps[i] + (isIndex ? QString::number(index) : b.param(jsonPath[i]) + QStringLiteral("::text"));
    }
    return expr;
}

// Turns a filter tree into a boolean expression by recursion. Parentheses around each group keep a
// nested `or` from mixing with the `and` around it: or(a, and(b, c)) becomes (a or (b and c)).
// Values are bound in the order the tree is walked, and that numbering does not depend on where
// the text ends up.
QString RestService::Private::conditionSql(Builder &b, const Table &table, const QString &alias, const Condition &c) const
{
    if (c.isGroup) {
        QStringList parts;
        for (const Condition &child : c.children)
            parts << conditionSql(b, table, alias, child);
        const QString joined = u'(' + parts.join(c.orGroup ? QStringLiteral(" or ") : QStringLiteral(" and ")) + u')';
        return c.negate ? QStringLiteral("not ") + joined : joined;
    }
    const QString col = columnExpr(b, table, alias, c.column, c.jsonPath, c.jsonOps);
    // Comparisons on a JSON path compare text (->>) or JSON (->) with the value as given.
    const bool jsonText = !c.jsonOps.isEmpty() && c.jsonOps.last() == u"->>";
    const bool jsonValue = !c.jsonOps.isEmpty() && !jsonText;
    const QString lhs = jsonValue ? col + QStringLiteral("::text") : col;
    QString sql;
    static const QHash<QString, QString> comparisons{{QStringLiteral("eq"), QStringLiteral("=")}, {QStringLiteral("neq"), QStringLiteral("<>")},
                                                     {QStringLiteral("gt"), QStringLiteral(">")}, {QStringLiteral("gte"), QStringLiteral(">=")},
                                                     {QStringLiteral("lt"), QStringLiteral("<")}, {QStringLiteral("lte"), QStringLiteral("<=")},
                                                     {QStringLiteral("match"), QStringLiteral("~")}, {QStringLiteral("imatch"), QStringLiteral("~*")}};
    if (comparisons.contains(c.op)) {
        sql = lhs + u' ' + comparisons.value(c.op) + u' ' + b.param(c.value);
    } else if (c.op == u"like" || c.op == u"ilike") {
        QString pattern = c.value;
        // In a URL `*` stands for the wildcard, since `%` would have to be escaped there: "Bo*"
        // becomes "Bo%".
        pattern.replace(u'*', u'%');
        sql = lhs + (c.op == u"like" ? QStringLiteral(" like ") : QStringLiteral(" ilike ")) + b.param(pattern);
    } else if (c.op == u"isdistinct") {
        sql = lhs + QStringLiteral(" is distinct from ") + b.param(c.value);
    } else if (c.op == u"is") {
        // IS takes a keyword, not a parameter, so the word goes into the text itself. That works
        // because only the fixed words listed here get that far; anything else is a parse error.
        const QString v = c.value.toLower();
        if (v == u"null")
            sql = col + QStringLiteral(" is null");
        else if (v == u"not_null")
            sql = col + QStringLiteral(" is not null");
        else if (v == u"true" || v == u"false" || v == u"unknown")
            sql = col + QStringLiteral(" is ") + v;
        else
            throw parseError(QStringLiteral("\"failed to parse filter (is.%1)\" (line 1, column 4)").arg(c.value),
                             QStringLiteral("unexpected \"%1\" expecting null or trilean value (unknown, true, false)").arg(c.value.left(1)));
    } else if (c.op == u"in") {
        // The whole list is one array parameter, so its length does not change the statement, and
        // an empty array would simply match no row.
        const QStringList items = parseInList(c.value);
        sql = lhs + QStringLiteral(" = any(") + b.param(arrayLiteral(items)) + u')';
    } else if (c.op == u"cs" || c.op == u"cd") {
        sql = col + (c.op == u"cs" ? QStringLiteral(" @> ") : QStringLiteral(" <@ ")) + b.param(c.value);
    }
    // The parentheses make `not` cover the whole comparison. A null column still yields null and
    // not true, so not.eq does not return rows where the column is null.
    return c.negate ? QStringLiteral("not (") + sql + u')' : sql;
}

// Translates one level's filters, order and paging. The conditions are returned without the word
// "where", joined with `and`, and are empty if there are none, so callers can add join conditions
// or leave the clause out. Order and limit come back through the pointers, each with a leading
// space, ready to append.
QString RestService::Private::levelSql(Builder &b, const Table &table, const QString &alias, const Level &level,
                                       QString *orderSql, QString *limitSql) const
{
    QStringList where;
    for (const Condition &c : level.conditions)
        where << conditionSql(b, table, alias, c);
    QStringList order;
    for (const OrderTerm &t : level.order) {
        QString term = columnExpr(b, table, alias, t.column, t.jsonPath, t.jsonOps) + (t.desc ? QStringLiteral(" desc") : QStringLiteral(" asc"));
        if (t.nulls == 1)
            term += QStringLiteral(" nulls first");
        else if (t.nulls == 2)
            term += QStringLiteral(" nulls last");
        order << term;
    }
    *orderSql = order.isEmpty() ? QString() : QStringLiteral(" order by ") + order.join(QStringLiteral(", "));
    QString limit;
    // A limit of -1 means none was given, while 0 is a real limit that answers no rows. An offset
    // of 0 changes nothing and is left out.
    if (level.limit >= 0)
        limit += QStringLiteral(" limit ") + QString::number(level.limit);
    if (level.offset > 0)
        limit += QStringLiteral(" offset ") + QString::number(level.offset);
    *limitSql = limit;
    return where.join(QStringLiteral(" and "));
}

// Builds the columns of one SELECT and calls itself for each embedded relation, which becomes a
// correlated subquery returning JSON. `levelPath` names the level being built, "" for the root and
// for example "pets.owner" further down, and finds that level's filters in `levels`. `innerJoins`
// collects conditions for the caller's WHERE; with a null pointer none are collected.
QString RestService::Private::selectListSql(Builder &b, const Table &table, const QString &alias, const SelectList &items,
                                            const QHash<QString, Level> &levels, const QString &levelPath,
                                            QStringList *innerJoins) const
{
    QStringList parts;
    for (const SelectItem &item : items) {
        if (item.kind == SelectItem::Star) {
            // The star is spelled out from the catalogue. After a write the rows come from `_w`,
            // which also carries _kivo_inserted, and a plain `t0.*` would put that column into the
            // answer.
            for (const Column &c : table.columns)
                parts << alias + u'.' + quoteIdent(c.name);
            continue;
        }
        if (item.kind == SelectItem::Field) {
            QString expr = columnExpr(b, table, alias, item.name, item.jsonPath, item.jsonOps);
            // The parentheses make the cast apply to the whole path, because :: binds tighter than
            // -> in PostgreSQL and would otherwise reach only the last key.
            if (!item.cast.isEmpty())
                expr = u'(' + expr + QStringLiteral(")::") + item.cast;
            // The key in the answer is the alias, else the last key of the path, else the column:
            // `data->a->>b` is answered as "b".
            const QString label = !item.alias.isEmpty() ? item.alias : (item.jsonPath.isEmpty() ? item.name : item.jsonPath.last());
            parts << expr + QStringLiteral(" as ") + quoteIdent(label);
            continue;
        }
        // An embedded relation through a foreign key, in either direction.
        const auto target = schema.tables.constFind(item.name);
        if (target == schema.tables.constEnd()) {
            throw RestError{400, QStringLiteral("PGRST200"),
                            QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache").arg(table.name, item.name),
                            QStringLiteral("Searched for a foreign key relationship between '%1' and '%2' in the schema 'public', but no matches were found.").arg(table.name, item.name)};
        }
        // `fk` points into the schema cache. That holds because nothing here suspends, so no
        // reload can replace the cache while a candidate is in use.
        struct Candidate { const ForeignKey *fk; bool toOne; bool childIsTarget; };
        QList<Candidate> candidates;
        for (const ForeignKey &fk : schema.foreignKeys) {
            // A hint may be the constraint's name or a column on either side of it; without a hint
            // each key between the two tables remains a candidate.
            const bool matchesHint = item.hint.isEmpty() || fk.name == item.hint || fk.columns.contains(item.hint)
                || fk.refColumns.contains(item.hint);
            if (!matchesHint)
                continue;
            // A key from a table to itself fits both branches and is taken by this one, so it
            // embeds the row referred to.
            if (fk.table == table.name && fk.refTable == item.name)
                candidates << Candidate{&fk, true, false}; // we point at them: one
            else if (fk.table == item.name && fk.refTable == table.name) {
                // If the child's key columns are unique by themselves, a parent has at most one
                // child and the answer is an object instead of an array. The comparison uses sets
                // because an index on (b, a) guarantees the same as one on (a, b).
                bool unique = false;
                for (const QStringList &key : target->uniqueKeys) {
                    if (QSet<QString>(key.begin(), key.end()) == QSet<QString>(fk.columns.begin(), fk.columns.end()))
                        unique = true;
                }
                candidates << Candidate{&fk, unique, true}; // they point at us: many (or one if unique)
            }
        }
        if (candidates.isEmpty()) {
            throw RestError{400, QStringLiteral("PGRST200"),
                            QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache").arg(table.name, item.name),
                            QStringLiteral("Searched for a foreign key relationship between '%1' and '%2' in the schema 'public', but no matches were found.").arg(table.name, item.name)};
        }
        // Several keys join the same two tables and the request does not say which. The hint shows
        // the syntax that settles it, with the first candidate as the example.
        if (candidates.size() > 1) {
            throw RestError{300, QStringLiteral("PGRST201"),
                            QStringLiteral("Could not embed because more than one relationship was found for '%1' and '%2'").arg(table.name, item.name),
                            QJsonValue::Null,
                            QStringLiteral("Try changing '%1' to one of the foreign keys, e.g. '%1!%2'").arg(item.name, candidates.first().fk->name)};
        }
        const Candidate chosen = candidates.first();
        // Incremented before use, so the first embed is t1 and cannot collide with the root's t0.
        // A fresh number per embed also lets the same table appear twice in one statement.
        const QString childAlias = QStringLiteral("t") + QString::number(++b.aliasCounter);
        QStringList join;
        const ForeignKey &fk = *chosen.fk;
        // Pairs the key's columns one by one, turned around depending on which side holds the key.
        // Owners embedding pets by an owner_id column gives t1."owner_id" = t0."id".
        for (qsizetype i = 0; i < fk.columns.size(); ++i) {
            if (chosen.childIsTarget)
                join << childAlias + u'.' + quoteIdent(fk.columns[i]) + QStringLiteral(" = ") + alias + u'.' + quoteIdent(fk.refColumns[i]);
            else
                join << childAlias + u'.' + quoteIdent(fk.refColumns[i]) + QStringLiteral(" = ") + alias + u'.' + quoteIdent(fk.columns[i]);
        }
        // The alias replaces the relation's name in the path as well, so filters for
        // `friends:pets(...)` are looked up under "friends". A path without parameters yields a
        // default Level, with no filter and no limit.
        const QString key = item.alias.isEmpty() ? item.name : item.alias;
        const QString path = levelPath.isEmpty() ? key : levelPath + u'.' + key;
        const Level level = levels.value(path);
        QString orderSql, limitSql;
        const QString filter = levelSql(b, *target, childAlias, level, &orderSql, &limitSql);
        QString where = join.join(QStringLiteral(" and "));
        if (!filter.isEmpty())
            where += QStringLiteral(" and ") + filter;
        // Children are resolved against the embedded table under its own alias. An empty list
        // still needs something to select, hence the constant `1 as _` below.
        const QString inner = selectListSql(b, *target, childAlias, item.children ? *item.children : SelectList{}, levels, path, nullptr);
        const QString from = QStringLiteral(" from public.") + quoteIdent(target->name) + u' ' + childAlias + QStringLiteral(" where ") + where;
        const QString sub = QStringLiteral("(select ") + (inner.isEmpty() ? QStringLiteral("1 as _") : inner) + from + orderSql + limitSql + u')';
        // A scalar subquery may return one row at most, which the unique side of the key ensures;
        // without a match it gives null. For many rows, json_agg over nothing would also be null,
        // so the coalesce turns it into an empty array.
        if (chosen.toOne)
            parts << QStringLiteral("(select row_to_json(_e) from ") + sub + QStringLiteral(" _e) as ") + quoteIdent(key);
        else
            parts << QStringLiteral("coalesce((select json_agg(_e) from ") + sub + QStringLiteral(" _e), '[]'::json) as ") + quoteIdent(key);
        // An inner embed also drops parents without a matching child. The same FROM and WHERE are
        // used again, so the embed's filters decide too, while its order and limit are left out as
        // they do not matter for existence.
        if (item.inner && innerJoins)
            innerJoins->append(QStringLiteral("exists (select 1") + from + u')');
    }
    return parts.join(QStringLiteral(", "));
}

RestService::RestService(BackendContext &context) : d(std::make_unique<Private>(context)) {}
RestService::~RestService() = default;

// Entry point for a request under /rest/v1/. It checks the schema profile, finds the caller,
// applies the limits and then dispatches; each step can end the request. The helpers report
// refusals by throwing, so they have to be awaited inside the try for the two handlers at the end
// to turn them into answers.
QCoro::Task<HttpResponse> RestService::handle(HttpRequest request)
{
    // Declared outside the try because the DbError handler needs it. It stays false until the
    // token has been checked.
    bool authenticated = false; // a privilege error is 401 for anon, 403 for a signed-in caller
    try {
        // PostgREST names the schema in Accept-Profile for reads and in Content-Profile for the
        // other methods. No header means public.
        const bool reading = request.method == "GET" || request.method == "HEAD";
        const QByteArray profile = request.header(reading ? "accept-profile" : "content-profile");
        if (!profile.isEmpty() && profile != "public") {
            co_return errorResponse(RestError{406, QStringLiteral("PGRST106"), QStringLiteral("Invalid schema: %1").arg(QString::fromUtf8(profile)),
                                              QJsonValue::Null, QStringLiteral("Only the following schemas are exposed: public")});
        }
        // The caller: the Bearer token, else the anonymous role.
        RequestContext caller;
        caller.claims = QJsonObject{{QStringLiteral("role"), QStringLiteral("anon")}};
        const QByteArray token = gateway::bearerToken(request);
        if (!token.isEmpty()) {
            Jwt::Error error = Jwt::Error::None;
            const auto ctx = requestContextFromToken(d->ctx.jwt, token, &error);
            // A token that was sent but does not hold is refused; the request does not fall back
            // to the anonymous role. Only a request without a token runs as anon.
            if (!ctx) {
                HttpResponse r;
                if (error == Jwt::Error::Expired) {
                    r = errorResponse(RestError{401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired")});
                    r.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"JWT expired\"");
                } else if (error == Jwt::Error::ForbiddenRole) {
                    r = errorResponse(RestError{401, QStringLiteral("42501"), QStringLiteral("permission denied to set role")});
                } else {
                    r = errorResponse(RestError{401, QStringLiteral("PGRST301"), QStringLiteral("JWSError JWSInvalidSignature")});
                    r.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"JWSError JWSInvalidSignature\"");
                }
                co_return r;
            }
            caller = *ctx;
        }
        // Set after the context may have been replaced by the one from the token, which would
        // otherwise overwrite it.
        caller.cancellation = request.cancellation; // a client that hangs up stops its statement
        authenticated = caller.role != u"anon";
        // Cuts by length without comparing, so it relies on the path starting with this prefix:
        // "/rest/v1/pets" leaves "pets".
        const QString rest = QString::fromUtf8(request.path.mid(int(qstrlen("/rest/v1/"))));
        if (rest.isEmpty())
            co_return HttpResponse::json(200, QJsonObject{{QStringLiteral("swagger"), QStringLiteral("2.0")}});
        // Comes before the dispatch, so a refused request costs no database work.
        if (auto refused = d->overLimit(request, caller, rest))
            co_return *refused;
        // Must come before the test for a slash, which an rpc path would fail. The 4 is the length
        // of "rpc/".
        if (rest.startsWith(u"rpc/"))
            co_return co_await d->handleRpc(std::move(request), caller, rest.mid(4));
        if (rest.contains(u'/'))
            co_return errorResponse(RestError{404, QStringLiteral("PGRST125"), QStringLiteral("Invalid path specified in request URL")});
        co_return co_await d->handleTable(std::move(request), caller, rest);
    } catch (const RestError &e) {
        co_return errorResponse(e);
    } catch (const DbError &e) {
        // The database's code and texts are passed through, and only the status is worked out
        // here. A client can therefore react to the SQLSTATE itself.
        co_return errorResponse(RestError{statusForSqlState(e.sqlState, authenticated), e.sqlState, e.message, nullable(e.detail), nullable(e.hint)});
    }
}

// Matches the exact path against the few calls that are limited and lets the others through. In
// this method take() gives 0 when the call is allowed and otherwise the seconds to wait, which go
// into Retry-After.
std::optional<HttpResponse> RestService::Private::overLimit(const HttpRequest &request, const RequestContext &caller, const QString &rest)
{
    const QString address = request.clientAddress();
    if (caller.role == u"service_role" || ctx.config.limitExempt.contains(address))
        return std::nullopt;
    if (rest == u"rpc/get_public_profile" || rest == u"rpc/public_profile_exists") {
        if (const int wait = lookups.take(address)) {
            return tooMany(wait, QStringLiteral("Too many profile look-ups from this address. Please wait and try again."),
                           QStringLiteral("At most %1 look-ups per address and minute.").arg(lookups.count()));
        }
    } else if (rest == u"rpc/claim_qr_tag") {
        // qMax evaluates both arguments, so a claim counts against the user and the address alike,
        // and the longer wait is reported. A caller without a user id is counted under the address
        // in the per-user window.
        const int wait = qMax(claimsByUser.take(caller.userId.isEmpty() ? address : caller.userId), claimsByAddress.take(address));
        if (wait) {
            return tooMany(wait, QStringLiteral("Too many tag claims. Please wait and try again."),
                           QStringLiteral("At most %1 claims per account and %2 per address in an hour.")
                               .arg(claimsByUser.count()).arg(claimsByAddress.count()));
        }
    } else if (rest == u"public_inbox_messages" && request.method == "POST") {
        // Every row of the body counts (an array inserts many).
        const QJsonDocument body = QJsonDocument::fromJson(request.body);
        // A single object, an empty array or a body that is not JSON counts as one message, so no
        // request passes uncounted. An array of 20 rows counts as 20.
        const qsizetype rows = body.isArray() ? qMax<qsizetype>(1, body.array().size()) : 1;
        int wait = 0;
        // Stops at the first refusal, so a large array does not go on asking once its answer is
        // settled.
        for (qsizetype i = 0; i < rows && wait == 0; ++i)
            wait = qMax(messagesPerMinute.take(address), messagesPerHour.take(address));
        if (wait) {
            return tooMany(wait, QStringLiteral("Too many messages from this address. Please wait a little and try again."),
                           QStringLiteral("At most %1 messages or positions per address and minute, %2 per hour, across all pets.")
                               .arg(messagesPerMinute.count()).arg(messagesPerHour.count()));
        }
    }
    return std::nullopt;
}

// Carries a table request from its name to its response. Parsing and SQL building are finished
// before the database is asked, so a malformed filter or an unknown column is refused without
// running anything. The statement's single result row then goes to tableResponse.
QCoro::Task<HttpResponse> RestService::Private::handleTable(HttpRequest request, RequestContext caller, QString tableName)
{
    const Table *tablePtr = co_await table(tableName);
    if (!tablePtr) {
        throw RestError{404, QStringLiteral("PGRST205"),
                        QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(tableName)};
    }
    const Table tbl = *tablePtr; // a copy: a schema reload may happen while we wait
    const TableRequest parsed = parseTableRequest(request.method, request.queryItems(), request.header("prefer"), request.header("accept"));
    const std::optional<TableStatement> statement = tableStatement(tbl, parsed, request.body);
    if (!statement)
        co_return HttpResponse::empty(204); // a PATCH that sets no column
    // Given to execAs and not run afterwards, because a write with the wrong number of rows has to
    // fail while it can still be rolled back.
    const std::function<void(const QueryResult &)> check = singleRowCheck(parsed);
    const QueryResult result = co_await ctx.db.execAs(caller, statement->sql, statement->params, check); // DbError: mapped by handle()
    co_return tableResponse(parsed, *statement, result.first());
}

// Chooses the SQL for the method and sets how a success is reported. The parameters are copied out
// at the end, once the helpers have bound theirs.
std::optional<TableStatement> RestService::Private::tableStatement(const Table &tbl, const TableRequest &request, const QByteArray &body) const
{
    Builder b;
    TableStatement statement;
    if (request.isRead) {
        statement.sql = readSql(b, tbl, request);
    } else if (request.method == "POST" || request.method == "PATCH") {
        // The flag makes a PATCH accept one object only, while a POST may bring an array. The
        // ?columns= list, when given, decides what is written in place of the rows' own keys.
        const WriteBody write = parseWriteBody(body, request.method == "PATCH", request.query.columns);
        const WriteColumns columns = writeColumns(tbl, write.columns);
        // Bound first, so the body is $1 and the filters of a PATCH follow from $2 on.
        const QString rowsParam = b.param(QJsonDocument(write.rows).toJson(QJsonDocument::Compact));
        const bool insert = request.method == "POST";
        // An UPDATE needs at least one column to set, so handleTable answers 204 without a
        // statement. An insert without columns is still meaningful, as it creates rows from
        // defaults.
        if (!insert && columns.names.isEmpty())
            return std::nullopt;
        const QString writeSql = insert ? insertSql(tbl, request, columns, rowsParam) : updateSql(b, tbl, request, columns, rowsParam);
        statement.sql = writeAnswerSql(b, tbl, request, writeSql, true);
        statement.successStatus = insert ? 201 : 204;
        // Asking for one object does not ask for a body: without return=representation the row is
        // counted and checked, and the answer stays empty.
        statement.wantBody = request.prefer.representation;
    } else if (request.method == "DELETE") {
        const QString writeSql = deleteSql(b, tbl, request);
        statement.sql = writeAnswerSql(b, tbl, request, writeSql, false);
        statement.successStatus = 204;
        statement.wantBody = request.prefer.representation;
    } else {
        throw RestError{405, QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromUtf8(request.method))};
    }
    statement.params = b.params;
    return statement;
}

// Builds a read that returns one row: the JSON text, the number of rows and, if asked for, the
// total. Conditions from filters and from inner embeds go into one FROM ... WHERE text, which the
// count shares, so total and rows speak of the same set.
QString RestService::Private::readSql(Builder &b, const Table &tbl, const TableRequest &request) const
{
    Level root = request.query.levels.value(QString());
    // No limit and a limit of 5000 both become 1000, while 0 to 1000 stay as they are. With an
    // exact count the client still learns from the total that rows are left.
    if (root.limit < 0 || root.limit > maxRows)
        root.limit = maxRows;
    QStringList conditions;
    const QString cols = selectListSql(b, tbl, rootAlias, request.selectList, request.query.levels, QString(), &conditions);
    QString orderSql, limitSql;
    if (const QString where = levelSql(b, tbl, rootAlias, root, &orderSql, &limitSql); !where.isEmpty())
        conditions.prepend(where);
    const QString whereSql = conditions.isEmpty() ? QString() : QStringLiteral(" where ") + conditions.join(QStringLiteral(" and "));
    const QString from = QStringLiteral(" from ") + qualifiedName(tbl) + u' ' + rootAlias + whereSql;
    // Each row's JSON is counted as it is made: an answer that would grow past the cap stops
    // there with an error (54000) instead of filling the database's memory first.
    QString sql = QStringLiteral("select '[' || coalesce(string_agg(_j, ','), '') || ']' as body, count(*) as n");
    // Uses `from` without order and limit, so it counts all matching rows and not just this page.
    // The $n in it refer to values already bound.
    if (request.prefer.countExact)
        sql += QStringLiteral(", (select count(*)") + from + QStringLiteral(") as total");
    const QString rows = QStringLiteral("(select ") + (cols.isEmpty() ? QStringLiteral("1 as _") : cols) + from + orderSql + limitSql + QStringLiteral(") _r");
    // The `offset 0` keeps the planner from merging the inner query into the outer one, so each
    // row's JSON is built once and then measured, instead of being computed again wherever _j is
    // used.
    return sql + QStringLiteral(" from (select row_to_json(_r)::text as _j from ") + rows + QStringLiteral(" offset 0) _t where kivo_local.answer_bytes(octet_length(_j), ")
        + b.param(QString::number(ctx.config.maxAnswerBytes)) + QStringLiteral("::bigint)");
}

// Updates the filtered rows from the single object in the body, unpacked as `_b`. For "name" the
// core reads: update public."pets" as t0 set "name" = _b."name". The right side needs the prefix
// because both t0 and _b have the column. The limit of 1 keeps the join from offering several
// source rows for one target.
QString RestService::Private::updateSql(Builder &b, const Table &tbl, const TableRequest &request, const WriteColumns &columns,
                                        const QString &rowsParam) const
{
    QStringList sets;
    for (const QString &n : columns.names)
        sets << n + QStringLiteral(" = _b.") + n;
    QString orderSql, limitSql; // a PATCH neither orders nor pages
    const QString where = levelSql(b, tbl, rootAlias, request.query.levels.value(QString()), &orderSql, &limitSql);
    return QStringLiteral("update ") + qualifiedName(tbl) + QStringLiteral(" as ") + rootAlias + QStringLiteral(" set ") + sets.join(u',')
        + QStringLiteral(" from (select * from jsonb_to_recordset(") + rowsParam + QStringLiteral("::jsonb) as _x(") + columns.typed.join(u',')
        + QStringLiteral(") limit 1) _b") + (where.isEmpty() ? QString() : QStringLiteral(" where ") + where) + returningSql(request)
        + QStringLiteral(", true as _kivo_inserted");
}

// Returns no _kivo_inserted column, which is why tableStatement passes false for reportsInserted;
// reading that column here would make the statement fail. Without filters it has no WHERE and
// applies to each row the caller may delete.
QString RestService::Private::deleteSql(Builder &b, const Table &tbl, const TableRequest &request) const
{
    QString orderSql, limitSql; // a DELETE neither orders nor pages
    const QString where = levelSql(b, tbl, rootAlias, request.query.levels.value(QString()), &orderSql, &limitSql);
    return QStringLiteral("delete from ") + qualifiedName(tbl) + QStringLiteral(" as ") + rootAlias
        + (where.isEmpty() ? QString() : QStringLiteral(" where ") + where) + returningSql(request);
}

// Wraps a write in a CTE named _w so that it answers one row like a read. The rows must come from
// _w and not from the table, because the outer query sees the data as it was before the write.
QString RestService::Private::writeAnswerSql(Builder &b, const Table &tbl, const TableRequest &request, const QString &write,
                                             bool reportsInserted) const
{
    const QString head = QStringLiteral("with _w as (") + write + QStringLiteral(") select ");
    if (!readsBack(request)) {
        // Without reading back, the body is a fixed empty array and only the count matters.
        // bool_or over no rows is null, which the coalesce makes false.
        return head + QStringLiteral("'[]' as body, count(*) as n")
            + (reportsInserted ? QStringLiteral(", coalesce(bool_or(_kivo_inserted), false) as inserted") : QString()) + QStringLiteral(" from _w");
    }
    // The representation goes through the select list like a read (embeds included).
    b.aliasCounter = 0;
    // _w is given the alias t0 below, so the select list built for the table fits the written rows
    // as it is. The null pointer means that an inner embed does not remove a written row from the
    // answer.
    const QString cols = selectListSql(b, tbl, rootAlias, request.selectList, request.query.levels, QString(), nullptr);
    return head + QStringLiteral("coalesce(json_agg(_r), '[]'::json)::text as body, count(*) as n")
        + (reportsInserted ? QStringLiteral(", (select coalesce(bool_or(_kivo_inserted), false) from _w) as inserted") : QString())
        + QStringLiteral(" from (select ") + (cols.isEmpty() ? QStringLiteral("1 as _") : cols) + QStringLiteral(" from _w ") + rootAlias
        + QStringLiteral(") _r");
}

// Calls a database function with named arguments from the JSON body or the query string. The
// cached signatures decide which overload fits, and its return type decides the shape of the
// answer: nothing, an array, an object or a plain value.
QCoro::Task<HttpResponse> RestService::Private::handleRpc(HttpRequest request, RequestContext caller, QString functionName)
{
    QJsonObject args;
    if (request.method == "POST") {
        // An empty body is a call without arguments; anything else has to be a JSON object, since
        // arguments are matched by name.
        if (!request.body.trimmed().isEmpty()) {
            QJsonParseError parseErr;
            const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseErr);
            if (parseErr.error != QJsonParseError::NoError || !doc.isObject())
                throw RestError{400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json")};
            args = doc.object();
        }
    } else if (request.method == "GET" || request.method == "HEAD") {
        for (const auto &[key, value] : request.queryItems()) {
            // These two belong to the request and not to the function; left in, they would count
            // as unknown arguments and no overload would match. Values from a query string are
            // texts, and the cast in the call gives them their type.
            if (key != u"apikey" && key != u"select")
                args.insert(key, value);
        }
    } else {
        throw RestError{405, QStringLiteral("PGRST101"), QStringLiteral("Only GET and POST are allowed for functions")};
    }
    // The same rule as for tables: load on first use, and again for an unknown name once the cache
    // is over a second old.
    if (!loaded || (!schema.functions.contains(functionName) && sinceLoad.elapsed() > 1000))
        co_await loadSchema();

    // The overload whose argument names are exactly covered by the body.
    const QStringList given = args.keys();
    std::optional<Function> match;
    for (const Function &f : schema.functions.values(functionName)) {
        QStringList names;
        for (const FunctionArg &a : f.args)
            names << a.name;
        bool ok = true;
        // Two tests make a match: each given name exists, and each argument without a default is
        // given. For f(a, b, c) with one default, {a, b} and {a, b, c} fit, {a, c} lacks b and {a,
        // b, x} has an unknown name.
        for (const QString &g : given)
            ok = ok && names.contains(g);
        for (qsizetype i = 0; ok && i < f.args.size() - f.defaults; ++i)
            ok = given.contains(f.args[i].name);
        if (ok) {
            // The first fitting overload is taken. It is copied, so a schema reload during the
            // call below does not affect it.
            match = f;
            break;
        }
    }
    if (!match) {
        QStringList sortedArgs = given;
        sortedArgs.sort();
        throw RestError{404, QStringLiteral("PGRST202"),
                        QStringLiteral("Could not find the function public.%1(%2) in the schema cache").arg(functionName, sortedArgs.join(QStringLiteral(", "))),
                        QStringLiteral("Searched for the function public.%1 with parameters %2 or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.")
                            .arg(functionName, sortedArgs.join(QStringLiteral(", ")))};
    }
    Builder b;
    QStringList callArgs;
    for (const FunctionArg &a : match->args) {
        // An argument left out of the call gets its default from PostgreSQL. Named notation makes
        // this possible for one in the middle of the list.
        if (!args.contains(a.name))
            continue;
        const QJsonValue v = args.value(a.name);
        // A JSON null becomes an empty QVariant, which keeps it apart from the empty string.
        // Numbers, arrays and objects are passed on as JSON values.
        QVariant value;
        if (v.isNull() || v.isUndefined())
            value = QVariant();
        else if (v.isString())
            value = v.toString();
        else if (v.isBool())
            value = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else
            value = QVariant::fromValue(v);
        // Gives for example "p_id" => $1::uuid. The cast states the declared type of the argument,
        // so the parameter's type need not be guessed.
        callArgs << quoteIdent(a.name) + QStringLiteral(" => ") + b.param(value) + QStringLiteral("::") + a.type;
    }
    const QString call = QStringLiteral("public.") + quoteIdent(match->name) + u'(' + callArgs.join(QStringLiteral(", ")) + u')';
    QString sql;
    const bool isVoid = match->returnType == u"void";
    // The order of these cases matters: a function returning a set of composite rows also has the
    // kind c, and must be answered as an array before the test for a single object. A void
    // function has no value to convert, so the call is wrapped in a null test merely to run it.
    if (isVoid)
        sql = QStringLiteral("select ") + call + QStringLiteral(" is null as _");
    else if (match->returnsSet)
        sql = QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text as body from ") + call + QStringLiteral(" _r");
    else if (match->returnKind == u'c' || match->returnType == u"record")
        sql = QStringLiteral("select row_to_json(_r)::text as body from ") + call + QStringLiteral(" _r");
    else
        sql = QStringLiteral("select to_json(") + call + QStringLiteral(")::text as body");

    const QueryResult result = co_await ctx.db.execAs(caller, sql, b.params);
    if (isVoid)
        co_return HttpResponse::empty(204);
    const QJsonValue body = result.first().value(u"body");
    // to_json of an SQL null is itself null, so the word null is sent to keep the body valid JSON.
    co_return HttpResponse::raw(200, body.isNull() ? QByteArray("null") : body.toString().toUtf8(), "application/json; charset=utf-8");
}
