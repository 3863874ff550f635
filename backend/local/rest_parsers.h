#pragma once

// The pure parsers of PostgREST's request language: select lists, filters with their logic
// trees and in-lists, order, the Prefer header and the bodies of writes. They know no schema and
// run no SQL; what they cannot parse they refuse with PostgREST's errors (PGRST100, PGRST102).

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QPair>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace rest {

// A failure with PostgREST's body and status.
struct RestError
{
    int status;
    QString code;
    QString message;
    QJsonValue details = QJsonValue::Null;
    QJsonValue hint = QJsonValue::Null;
};

RestError parseError(const QString &message, const QString &details = {});

// ---- select= ----------------------------------------------------------------------------------

struct SelectItem;
using SelectList = QList<SelectItem>;

struct SelectItem
{
    enum Kind { Star, Field, Embed } kind = Field;
    QString alias;
    QString name;          // column, or embedded relation
    QStringList jsonPath;  // keys after the column
    QStringList jsonOps;   // "->" or "->>" per key
    QString cast;
    QString hint;          // !fk or !column
    bool inner = false;
    std::shared_ptr<SelectList> children;
};

// "*,name,alias:col->key::text,pets!inner(name)" (whitespace already removed outside quotes).
SelectList parseSelect(const QString &text);
// Columns and embeds named in a select list, at every level (`*` counts once).
int selectItemCount(const SelectList &items);

// ---- filters, order, paging --------------------------------------------------------------------

struct Condition
{
    // A leaf (column op value) or a group (and/or of children).
    bool isGroup = false;
    bool negate = false;
    bool orGroup = false;
    QList<Condition> children;
    QString column;
    QStringList jsonPath;
    QStringList jsonOps;
    QString op;
    QString value;
};

// Splits at commas outside parentheses and double quotes.
QStringList splitTopLevel(const QString &text);
// "\"a \\\"b\"" -> a "b"; anything not in quotes stays as it is.
QString unquote(const QString &value);
// "data->a->>b" into the condition's column and JSON path.
void splitColumn(const QString &text, Condition &c);
// The operation part of `<column>=<op>.<value>` or `<column>=not.<op>.<value>`.
Condition parseOperation(const QString &column, const QString &text);
// An or=(...) / and=(...) tree.
Condition parseLogic(const QString &text, bool orGroup, bool negate, int depth);
// The elements of an in-list "(a,\"b,c\")".
QStringList parseInList(const QString &value);
// The elements as a PostgreSQL array literal, every element quoted.
QString arrayLiteral(const QStringList &items);

struct OrderTerm
{
    QString column;
    QStringList jsonPath;
    QStringList jsonOps;
    bool desc = false;
    int nulls = 0; // 0 default, 1 first, 2 last
};

QList<OrderTerm> parseOrder(const QString &text);

// Filters, order and paging for one level (the root or an embed path such as "pets").
struct Level
{
    QList<Condition> conditions;
    QList<OrderTerm> order;
    qint64 limit = -1;
    qint64 offset = 0;
};

struct Prefer
{
    bool representation = false;
    bool mergeDuplicates = false;
    bool ignoreDuplicates = false;
    bool countExact = false;
    bool missingDefault = false;
};

Prefer parsePrefer(const QByteArray &header);

// The query string of a table request: select list (whitespace outside quotes removed), the
// write parameters, and filters, order and paging per level ("" the root, "pets" an embed).
struct TableQuery
{
    QString select = QStringLiteral("*");
    QString onConflict;
    QString columns;
    QHash<QString, Level> levels;
};
TableQuery parseTableQuery(const QList<QPair<QString, QString>> &items);

// Columns and embeds one select list may name: a list that repeats a large column many times
// would make one database session build an answer of gigabytes.
constexpr int maxSelectItems = 200;

// All a table request asks for, read from its method, query string and headers.
struct TableRequest
{
    QByteArray method;
    TableQuery query;
    SelectList selectList;
    Prefer prefer;
    bool single = false; // one object, not an array (Accept: application/vnd.pgrst.object+json)
    bool isRead = false; // GET or HEAD
};
TableRequest parseTableRequest(const QByteArray &method, const QList<QPair<QString, QString>> &queryItems,
                               const QByteArray &prefer, const QByteArray &accept);

// The rows of a POST or PATCH body (a PATCH takes one object) and the columns they write:
// those of `columnsParam` (?columns=) when given, else every key of the rows.
struct WriteBody
{
    QJsonArray rows;
    QStringList columns;
};
WriteBody parseWriteBody(const QByteArray &body, bool singleObject, const QString &columnsParam);

} // namespace rest
