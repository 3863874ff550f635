/*
 * Builds PostgREST requests step by step and runs them. The builder methods return a changed copy,
 * so a partly built query can be reused and branched. execute, single and maybeSingle turn the
 * collected state into an HttpRequest through buildRequest and pass it to run, which sends it and
 * reduces the answer to an array of rows; the latter two then check the row count. stream goes
 * another way: it pairs the query with the factory set on the builder, and StreamBuilder::eq opens
 * a live stream from both.
 */
#include "supabase/postgrest/query_builder.h"

#include "supabase/error.h"

#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRest, "kivo.supabase.rest")

namespace supabase {

namespace postgrest {

// Filter values travel as plain text in the URL, so a value is rendered by its type: true stays
// "true", an absent value becomes "null".
QString valueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        // Seventeen significant digits bring any finite double back unchanged: 0.5 stays "0.5",
        // while 0.1 becomes "0.10000000000000001".
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QJsonValue: {
        const QJsonValue json = value.toJsonValue();
        if (json.isString())
            return json.toString();
        if (json.isBool())
            return json.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        if (json.isDouble())
            return QString::number(json.toDouble(), 'g', 17);
        if (json.isNull() || json.isUndefined())
            return QStringLiteral("null");
        return QString::fromUtf8(QJsonDocument::fromVariant(json.toVariant()).toJson(QJsonDocument::Compact));
    }
    default:
        return value.toString();
    }
}

namespace {
bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    case QMetaType::QJsonValue:
        return value.toJsonValue().isDouble();
    default:
        return false;
    }
}
} // namespace

QString inList(const QVariantList &values)
{
    QStringList parts;
    parts.reserve(values.size());
    // One non-number switches the whole list to quoted form: 1 and 2 give (1,2), but 1 and a,b
    // give ("1","a,b"), where the quotes keep the comma from splitting the value.
    const bool allNumbers = std::all_of(values.cbegin(), values.cend(), isNumber);
    for (const QVariant &value : values) {
        QString text = valueText(value);
        if (!allNumbers) {
            // Backslashes go first; the other way round, those added before quotes would be
            // doubled too.
            text.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
            text = QLatin1Char('"') + text + QLatin1Char('"');
        }
        parts.append(text);
    }
    return QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

QJsonValue parseJson(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Null);
    // Qt's parser only takes arrays and objects at the top; scalars come wrapped.
    QJsonParseError error{};
    // 5 becomes [5] and yields 5; a body of 1,2 parses as two elements and is refused by the size
    // check.
    const QJsonDocument document = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return document.array().at(0);
}

PostgrestException errorFromResponse(const HttpResponse &response)
{
    if (response.status == 0)
        return PostgrestException(response.errorString, {}, {}, {}, 0);
    const QJsonValue parsed = parseJson(response.body);
    // A gateway may answer with HTML or nothing: the text itself becomes the message, or "HTTP
    // 502" when it is empty.
    if (!parsed.isObject()) {
        QString text = QString::fromUtf8(response.body).trimmed();
        if (text.isEmpty())
            text = QStringLiteral("HTTP %1").arg(response.status);
        return PostgrestException(text, {}, {}, {}, response.status);
    }
    const QJsonObject body = parsed.toObject();
    const auto text = [&body](const char *key) {
        const QJsonValue value = body.value(QLatin1String(key));
        return value.isString() ? value.toString() : value.isDouble() ? QString::number(value.toInteger()) : QString();
    };
    QString message = text("message");
    if (message.isEmpty())
        message = QStringLiteral("HTTP %1").arg(response.status);
    return PostgrestException(message, text("code"), text("details"), text("hint"), response.status);
}

} // namespace postgrest

namespace {
// Strips spaces outside double quotes: id, "first name" becomes id,"first name". A doubled quote
// inside a name toggles twice and leaves the state as it was.
QString withoutWhitespace(const QString &columns)
{
    QString result;
    bool quoted = false;
    for (const QChar c : columns) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c.isSpace() && !quoted)
            continue;
        result.append(c);
    }
    return result;
}

PostgrestException notSingle(qsizetype rows)
{
    return PostgrestException(QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                              QStringLiteral("PGRST116"),
                              QStringLiteral("Results contain %1 rows, application/vnd.pgrst.object+json requires 1 row").arg(rows),
                              {}, 406);
}
} // namespace

QueryBuilder::QueryBuilder(const Transport *transport, QUrl restUrl, QString table, QString schema)
    : m_transport(transport), m_restUrl(std::move(restUrl)), m_table(std::move(table)), m_schema(std::move(schema))
{
}

QueryBuilder QueryBuilder::select(QString columns) const
{
    QueryBuilder copy = *this;
    copy.m_columns = withoutWhitespace(columns);
    // After a write method this also asks for the written rows; called before one, while the
    // method is Get, it sets the columns alone.
    if (m_method != Method::Get)
        copy.m_returnRows = true;
    return copy;
}

QueryBuilder QueryBuilder::insert(QJsonObject row) const
{
    QueryBuilder copy = *this;
    copy.m_method = Method::Post;
    copy.m_body = std::move(row);
    copy.m_upsert = false;
    return copy;
}

QueryBuilder QueryBuilder::upsert(QJsonObject row, QString onConflict) const
{
    // insert resets m_upsert, so the flag must be set after this call.
    QueryBuilder copy = insert(std::move(row));
    copy.m_upsert = true;
    copy.m_onConflict = withoutWhitespace(onConflict);
    return copy;
}

// Filters may come before or after this call, since they are kept apart and read when the request
// is built. With none, the request addresses the whole table.
QueryBuilder QueryBuilder::update(QJsonObject values) const
{
    QueryBuilder copy = *this;
    copy.m_method = Method::Patch;
    copy.m_body = std::move(values);
    return copy;
}

QueryBuilder QueryBuilder::remove() const
{
    QueryBuilder copy = *this;
    copy.m_method = Method::Delete;
    copy.m_body = {};
    return copy;
}

QueryBuilder QueryBuilder::filter(QString column, QString op, QString value) const
{
    QueryBuilder copy = *this;
    // Filters add up: gte and lte on one column stay as two entries, e.g. "gte.1" and "lte.9", and
    // both reach the query.
    copy.m_filters.append({std::move(column), op + QLatin1Char('.') + value});
    return copy;
}

QueryBuilder QueryBuilder::eq(QString column, QVariant value) const { return filter(column, QStringLiteral("eq"), postgrest::valueText(value)); }
QueryBuilder QueryBuilder::neq(QString column, QVariant value) const { return filter(column, QStringLiteral("neq"), postgrest::valueText(value)); }
QueryBuilder QueryBuilder::gt(QString column, QVariant value) const { return filter(column, QStringLiteral("gt"), postgrest::valueText(value)); }
QueryBuilder QueryBuilder::gte(QString column, QVariant value) const { return filter(column, QStringLiteral("gte"), postgrest::valueText(value)); }
QueryBuilder QueryBuilder::lt(QString column, QVariant value) const { return filter(column, QStringLiteral("lt"), postgrest::valueText(value)); }
QueryBuilder QueryBuilder::lte(QString column, QVariant value) const { return filter(column, QStringLiteral("lte"), postgrest::valueText(value)); }
QueryBuilder QueryBuilder::is(QString column, QString value) const { return filter(column, QStringLiteral("is"), value); }

QueryBuilder QueryBuilder::in(QString column, QVariantList values) const
{
    if (values.isEmpty()) {
        // "in.()" would be read as one empty string, not as an empty set.
        QueryBuilder copy = *this;
        // For anything but an insert, run then answers with no rows and sends nothing. Merely
        // leaving the filter out would widen the query, and a remove() would hit rows outside the
        // empty set.
        copy.m_matchesNothing = true;
        return copy;
    }
    return filter(column, QStringLiteral("in"), postgrest::inList(values));
}

QueryBuilder QueryBuilder::order(QString column, bool ascending, bool nullsFirst) const
{
    QueryBuilder copy = *this;
    // The first call is the main sort key and later ones break ties: name, then id, both ascending
    // with nulls last, give "name.asc.nullslast,id.asc.nullslast".
    copy.m_order.append(column + (ascending ? QLatin1String(".asc") : QLatin1String(".desc"))
                        + (nullsFirst ? QLatin1String(".nullsfirst") : QLatin1String(".nullslast")));
    return copy;
}

QueryBuilder QueryBuilder::limit(int count) const
{
    QueryBuilder copy = *this;
    copy.m_limit = count;
    return copy;
}

HttpRequest QueryBuilder::buildRequest() const
{
    return buildRequest(Expect::Many);
}

HttpRequest QueryBuilder::buildRequest(Expect expect) const
{
    QList<QPair<QString, QString>> query;
    if (!m_columns.isEmpty())
        query.append({QStringLiteral("select"), m_columns});
    if (m_method == Method::Post && m_upsert && !m_onConflict.isEmpty())
        query.append({QStringLiteral("on_conflict"), m_onConflict});
    // Inserts carry no filters; execute and its siblings ignore m_matchesNothing for Post for the
    // same reason.
    if (m_method != Method::Post)
        query.append(m_filters);
    if (!m_order.isEmpty())
        query.append({QStringLiteral("order"), m_order.join(QLatin1Char(','))});
    // Zero is a real limit and is sent; a negative count means no limit parameter.
    if (m_limit >= 0)
        query.append({QStringLiteral("limit"), QString::number(m_limit)});

    QUrl url = m_restUrl;
    url.setPath(m_restUrl.path(QUrl::FullyEncoded) + QLatin1Char('/') + encodePathSegment(m_table), QUrl::TolerantMode);

    HttpRequest request;
    request.url = withQuery(url, buildQuery(query));
    switch (m_method) {
    case Method::Get: request.method = "GET"; break;
    case Method::Post: request.method = "POST"; break;
    case Method::Patch: request.method = "PATCH"; break;
    case Method::Delete: request.method = "DELETE"; break;
    }
    request.setHeader("Accept", expect == Expect::Single ? "application/vnd.pgrst.object+json" : "application/json");
    // PostgREST takes the schema from Accept-Profile on reads and from Content-Profile on writes.
    if (m_method == Method::Get) {
        request.setHeader("Accept-Profile", m_schema.toUtf8());
    } else {
        request.setHeader("Content-Profile", m_schema.toUtf8());
        request.setHeader("Content-Type", "application/json");
        QByteArrayList prefer;
        if (m_method == Method::Post && m_upsert)
            prefer.append("resolution=merge-duplicates");
        if (m_returnRows)
            prefer.append("return=representation");
        if (!prefer.isEmpty())
            request.setHeader("Prefer", prefer.join(','));
        if (m_method == Method::Post || m_method == Method::Patch)
            request.body = QJsonDocument(m_body).toJson(QJsonDocument::Compact);
    }
    return request;
}

// Reduces each answer shape to rows: an array as it is, an object as one row, null as none. A bare
// scalar or unparsable text is an error even with a success status.
QCoro::Task<QJsonArray> QueryBuilder::run(const Transport *transport, HttpRequest request, bool matchesNothing)
{
    if (matchesNothing)
        co_return QJsonArray{};
    const HttpResponse response = co_await transport->send(request);
    if (!response.isSuccess()) {
        PostgrestException error = postgrest::errorFromResponse(response);
        qCInfo(lcRest).noquote() << request.method << request.url.path() << "failed:" << error.status()
                                 << error.code() << error.message();
        throw error;
    }
    const QJsonValue body = postgrest::parseJson(response.body);
    if (body.isArray())
        co_return body.toArray();
    if (body.isObject())
        co_return QJsonArray{body};
    // A write without return=representation answers with an empty body, which parses as null.
    if (body.isNull())
        co_return QJsonArray{};
    throw PostgrestException(QStringLiteral("Unexpected answer from the database service"), {}, {}, {}, response.status);
}

QCoro::Task<QJsonArray> QueryBuilder::execute() const
{
    // The flag is dropped for Post, so an insert after in() with an empty list still goes out.
    return run(m_transport, buildRequest(Expect::Many), m_matchesNothing && m_method != Method::Post);
}

QCoro::Task<QJsonObject> QueryBuilder::single() const
{
    // Sent by value into the coroutine below: this builder may be a temporary.
    return [](const Transport *transport, HttpRequest request, bool matchesNothing) -> QCoro::Task<QJsonObject> {
        const QJsonArray rows = co_await run(transport, std::move(request), matchesNothing);
        // A query that skipped the network arrives here with 0 rows and fails like a refusal from
        // the service.
        if (rows.size() != 1 || !rows.at(0).isObject())
            throw notSingle(rows.size());
        co_return rows.at(0).toObject();
    }(m_transport, buildRequest(Expect::Single), m_matchesNothing && m_method != Method::Post);
}

// Asks for a plain array rather than the single-object type, so a query without matches comes back
// as an empty array instead of an error.
QCoro::Task<std::optional<QJsonObject>> QueryBuilder::maybeSingle() const
{
    return [](const Transport *transport, HttpRequest request, bool matchesNothing) -> QCoro::Task<std::optional<QJsonObject>> {
        const QJsonArray rows = co_await run(transport, std::move(request), matchesNothing);
        if (rows.isEmpty())
            co_return std::nullopt;
        if (rows.size() > 1 || !rows.at(0).isObject())
            throw notSingle(rows.size());
        co_return rows.at(0).toObject();
    }(m_transport, buildRequest(Expect::MaybeSingle), m_matchesNothing && m_method != Method::Post);
}

StreamBuilder QueryBuilder::stream(QStringList primaryKey) const
{
    return StreamBuilder(*this, std::move(primaryKey), m_streamFactory);
}

StreamBuilder::StreamBuilder(QueryBuilder base, QStringList primaryKey, StreamFactory factory)
    : m_base(std::move(base)), m_primaryKey(std::move(primaryKey)), m_factory(std::move(factory))
{
}

RowStream *StreamBuilder::eq(QString column, QVariant value, QObject *parent) const
{
    if (!m_factory)
        throw Exception(QStringLiteral("Live streams need a client with realtime"));
    const QueryBuilder query = m_base.select().eq(column, value);
    StreamRequest request;
    request.schema = m_base.schema();
    request.table = m_base.table();
    request.primaryKey = m_primaryKey;
    request.filterColumn = column;
    // Same text as the fetch filter uses, so both compare against one form of the value.
    request.filterValue = postgrest::valueText(value);
    // Captures the query by value, so the stream can fetch after this builder is gone, as long as
    // the transport lives.
    request.fetch = [query]() { return query.execute(); };
    request.parent = parent;
    return m_factory(std::move(request));
}

} // namespace supabase
