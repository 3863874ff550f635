/*
 * Serves Phoenix channels over websockets and sends database row changes to the subscribers that
 * may see them. accept() checks the API key and wraps the socket in a RealtimeConnection, whose
 * joins create channels with bindings. On the other side, a notification or the poll timer runs
 * drain(), which takes rows out of kivo_realtime.changes and hands them one by one to dispatch();
 * that narrows the bindings by table and event, then by filter, then by read access, and delivers
 * one event per channel. Both sides suspend on database calls, so code after an await uses copies
 * and QPointers and checks again that a connection or channel still exists.
 */
#include "backend/local/realtime/realtime_server.h"

#include "backend/local/database.h"
#include "backend/local/extension.h"
#include "backend/local/sql_text.h"
#include "backend/local/websocket.h"
#include "backend/local/realtime/realtime_filter.h"
#include "realtime_sql.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QQueue>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRealtime, "kivo.backend.realtime")

namespace {

using sql::quoteIdent;
using sql::quoteLiteral;

constexpr int maxChannelsPerSocket = 100;
constexpr int maxBindingsPerChannel = 100;
// Messages pile up while a join waits for the database; a socket with this many waiting is closed
// when the next one arrives.
constexpr int maxQueuedMessages = 1000;
constexpr qint64 maxMessageBytes = 1024 * 1024;
// Rows taken by one delete statement. drain() repeats it until no row comes back, so this bounds
// the size of a result and not the work of one drain.
constexpr int drainBatch = 200;
// The poll picks up changes whose notification did not lead to a successful drain.
// setPollInterval() replaces this default.
constexpr int drainIntervalMs = 2000;
const QString notifyChannel = QStringLiteral("kivo_realtime");

// Type names come from format_type(); still, nothing but a type name may reach the SQL text.
bool isSafeTypeName(const QString &type)
{
    // Lets through names such as numeric(10,2), timestamp with time zone, text[] and quoted,
    // schema-qualified ones, but no semicolon or single quote. A column whose type does not match
    // cannot be filtered on: prepare() reports it as unknown.
    static const QRegularExpression pattern(QStringLiteral(R"(^[A-Za-z0-9_ ."\[\](),]+$)"));
    return pattern.match(type).hasMatch() && !type.contains(QStringLiteral("--"));
}

QString isoUtcMillis(const QJsonValue &value)
{
    // An unreadable timestamp is replaced by the current time, so clients still get a valid one.
    // The conversion to UTC has to come before formatting because the Z is appended as plain text:
    // 12:00:00.250+02:00 becomes 10:00:00.250Z.
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::currentDateTimeUtc();
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

struct Column
{
    QString name;
    QString typeName; // pg_type.typname, as Realtime reports it ("uuid", "timestamptz", "_text")
    QString sqlType;  // format_type(), used for casts
    bool primaryKey = false;
};

// A row-level security policy that decides what SELECT may see.
struct ReadPolicy
{
    bool permissive = true;
    QStringList roles; // "public" for everyone
    QString condition; // the USING expression as SQL text; empty: none
};

// What the catalog says about one table, as tableInfo() read it. The coroutines work on copies, so
// an entry may change in the cache while a change is being delivered.
struct TableInfo
{
    QList<Column> columns;
    bool rowSecurity = false;
    // The letter from pg_class.relreplident: 'd' is the default (the primary key) and 'f' the full
    // row. For other letters oldIdentity() returns an empty object.
    QChar replicaIdentity = u'd';
    QList<ReadPolicy> readPolicies;

    // The pointer leads into this object's list and is valid as long as the TableInfo lives and
    // its columns are left alone.
    const Column *column(const QString &name) const
    {
        for (const Column &c : columns) {
            if (c.name == name)
                return &c;
        }
        return nullptr;
    }
    // Returns the key columns in the order of `columns`. currentRowVisibilitySql() numbers its
    // placeholders by this order and visibilityParams() fills them by it, so the two must keep
    // using the same list.
    QStringList primaryKey() const
    {
        QStringList keys;
        for (const Column &c : columns) {
            if (c.primaryKey)
                keys << c.name;
        }
        return keys;
    }
};

struct Binding
{
    QJsonObject echo; // the binding as requested, plus its id
    int id = 0;
    QString event;    // "*", "INSERT", "UPDATE" or "DELETE"
    QString schema;
    QString table;    // empty: every table of the schema
    std::optional<RealtimeFilter> filter;
    QString filterType; // cast type of the filtered column
    // Set at the very end of prepare(). An early return there leaves the binding inactive, and
    // candidatesFor() passes over it.
    bool active = false;
};

// One recorded row change. drain() fills it by position, so the order of the fields must match the
// initializer there.
struct Change
{
    QString schema;
    QString table;
    QString type;
    QJsonObject record;
    QJsonObject oldRecord;
    QJsonValue commitTimestamp;
};

// The outcome of checking a token. An empty `error` means success; ctx and exp are filled in only
// then.
struct AuthResult
{
    RequestContext ctx;
    qint64 exp = 0; // 0: the token does not expire
    QString error;
};

// A statement that selects one row (when `role` may read it) from the deleted row given as $1
// (jsonb): the table's SELECT privilege and its read policies, evaluated on the row as it was.
QString oldRowVisibilitySql(const QString &schema, const QString &table, const TableInfo &info, const QString &role)
{
    const QString qualified = quoteIdent(schema) + u'.' + quoteIdent(table);
    // The statement runs as the caller, so this form of has_table_privilege, which names no role,
    // tests the caller's own privilege.
    QString condition = QStringLiteral("has_table_privilege(%1, 'select')").arg(quoteLiteral(qualified));
    if (info.rowSecurity) {
        QStringList permissive;
        QStringList restrictive;
        for (const ReadPolicy &policy : info.readPolicies) {
            // Policies for other roles are left out here, which is why the statement depends on
            // the role and cannot be shared by all callers, unlike the one for a current row.
            if (!policy.roles.contains(u"public") && !policy.roles.contains(role))
                continue;
            const QString test = policy.condition.isEmpty() ? QStringLiteral("false") : u'(' + policy.condition + u')';
            (policy.permissive ? permissive : restrictive) << test;
        }
        // Combined as PostgreSQL does it: one permissive policy has to pass and so does each
        // restrictive one. Permissive A and B with restrictive C give ((A) or (B)) and (C).
        // Without a permissive policy the result is false, whatever the restrictive ones say.
        QString policies = permissive.isEmpty() ? QStringLiteral("false") : u'(' + permissive.join(QStringLiteral(" or ")) + u')';
        if (!restrictive.isEmpty())
            policies += QStringLiteral(" and ") + restrictive.join(QStringLiteral(" and "));
        // A role with BYPASSRLS is not subject to policies, so it passes on the table privilege
        // alone. The subselect looks at current_user, which is the caller while the statement
        // runs.
        condition += QStringLiteral(" and ((select rolbypassrls from pg_catalog.pg_roles where rolname = current_user) or (%1))").arg(policies);
    }
    // Named like the table, so that the policies' references to it find the old row.
    return QStringLiteral("select 1 from jsonb_populate_record(null::%1, $1::jsonb) as %2 where %3")
        .arg(qualified, quoteIdent(table), condition);
}

// An integer id for a binding, stable for equal bindings (clients match events by it).
int bindingId(const Binding &b)
{
    // Uses the event and table as prepare() left them: "insert" and "INSERT" get the same id, and
    // so do a missing table and "*".
    const QByteArray key = (b.event + u'|' + b.schema + u'|' + b.table + u'|'
                            + b.echo.value(u"filter").toString()).toUtf8();
    // The fixed seed keeps the id independent of Qt's per-process hash seed. The mask leaves 27
    // bits, so the id is not negative and is at most 134217727. Different bindings may in
    // principle share an id.
    return int(qHash(key, 0x4b69566fU) & 0x7ffffff);
}

QString channelName(const QString &topic)
{
    // Expects a topic that starts with "realtime:", which join() checks before it creates a
    // channel: realtime:room1 gives room1.
    return topic.mid(int(qstrlen("realtime:")));
}

QJsonObject subset(const QJsonObject &record, const QStringList &keys)
{
    QJsonObject out;
    // A key that the record lacks yields an undefined value, and inserting that into a QJsonObject
    // adds nothing, so the result holds just the keys that are present.
    for (const QString &k : keys)
        out.insert(k, record.value(k));
    return out;
}

// A statement that selects the changed row (when the caller may read it) by its primary key,
// given as $1, $2, ... (visibilityParams); empty for a table without one.
QString currentRowVisibilitySql(const Change &change, const TableInfo &info)
{
    QStringList conditions;
    for (const QString &k : info.primaryKey()) {
        const Column *c = info.column(k);
        // The size of the list so far gives the next placeholder number. A key of org_id and id
        // becomes org_id = $1::uuid and id = $2::bigint, with the names quoted. The lookup cannot
        // fail, as the names come from the same column list.
        conditions << QStringLiteral("%1 = $%2::%3").arg(quoteIdent(k)).arg(conditions.size() + 1).arg(c->sqlType);
    }
    if (conditions.isEmpty())
        return {};
    return QStringLiteral("select 1 from %1.%2 where %3").arg(quoteIdent(change.schema), quoteIdent(change.table), conditions.join(u" and "));
}

// The parameters of the visibility statements: the changed row's key, or the deleted row (jsonb).
QList<QVariant> visibilityParams(const Change &change, const TableInfo &info)
{
    QList<QVariant> values;
    // A deleted row can no longer be looked up by its key, so the whole old row goes along as the
    // single parameter that oldRowVisibilitySql() reads as $1.
    if (change.type == u"DELETE") {
        values << QString::fromUtf8(QJsonDocument(change.oldRecord).toJson(QJsonDocument::Compact));
        return values;
    }
    for (const QString &k : info.primaryKey())
        values << QVariant::fromValue(change.record.value(k));
    return values;
}

// The old row as the table's replica identity keeps it: all of it (full), its key (default) or
// nothing.
QJsonObject oldIdentity(const Change &change, const TableInfo &info)
{
    if (info.replicaIdentity == u'f')
        return change.oldRecord;
    // A table without a primary key gives an empty object here. For a deleted row that leaves a
    // filter no value to compare, and the filter fails.
    if (info.replicaIdentity == u'd')
        return subset(change.oldRecord, info.primaryKey());
    return {};
}

// The `data` of a postgres_changes event. A deleted row of a table under row-level security
// shows only its key.
QJsonObject changeData(const Change &change, const TableInfo &info)
{
    QJsonArray columns;
    for (const Column &c : info.columns)
        columns << QJsonObject{{QStringLiteral("name"), c.name}, {QStringLiteral("type"), c.typeName}};
    QJsonObject data{{QStringLiteral("schema"), change.schema},
                     {QStringLiteral("table"), change.table},
                     {QStringLiteral("commit_timestamp"), isoUtcMillis(change.commitTimestamp)},
                     {QStringLiteral("type"), change.type},
                     {QStringLiteral("columns"), columns},
                     {QStringLiteral("errors"), QJsonValue::Null}};
    if (change.type == u"DELETE") {
        // Row-level security takes precedence over the replica identity: even with a full
        // identity, such a table reveals no more than the key of a deleted row.
        data.insert(QStringLiteral("old_record"), info.rowSecurity ? subset(change.oldRecord, info.primaryKey()) : oldIdentity(change, info));
        return data;
    }
    data.insert(QStringLiteral("record"), change.record);
    // An UPDATE carries both rows, while an INSERT has no earlier row and goes out with `record`
    // alone.
    if (change.type == u"UPDATE")
        data.insert(QStringLiteral("old_record"), oldIdentity(change, info));
    return data;
}

} // namespace

class RealtimeConnection;

// One joined channel of a socket.
struct RealtimeChannel
{
    QString topic;
    // Kept from the join, so that later system messages and the closing message can refer to it.
    QJsonValue joinRef;
    AuthResult auth;
    // The token text as it was last accepted. updateToken() compares with it, so a client that
    // resends the same token causes no new check and no new announcement.
    QByteArray token;
    QList<Binding> bindings;
    // Null when the token does not expire. The timer is a child of the connection and not of this
    // struct, so whoever drops the channel has to stop and release it, as removeChannel() does.
    QTimer *expiry = nullptr;
};

class RealtimeServerPrivate
{
public:
    RealtimeServerPrivate(RealtimeServer *q, Database &db, Jwt jwt) : q(q), db(db), jwt(std::move(jwt)) {}

    AuthResult authorize(const QByteArray &token) const;
    // The parameters are taken by value, here and in the coroutines below, because the body may
    // resume after the caller's own objects have changed or gone.
    QCoro::Task<std::optional<TableInfo>> tableInfo(QString schema, QString table);
    QCoro::Task<> drain();
    // A change to the channels whose bindings match it, whose filters pass and whose caller may
    // read the row.
    QCoro::Task<> dispatch(Change change);

    // A binding that a change concerns, with all that deciding on it needs (copied: channels may
    // go away while we wait).
    struct Candidate
    {
        // Turns null when the connection is deleted, which can happen during any of the queries
        // between candidatesFor() and deliver().
        QPointer<RealtimeConnection> connection;
        QString topic;
        RequestContext ctx;
        int bindingId;
        std::optional<RealtimeFilter> filter;
        QString filterType;
    };
    // The ids of the bindings of one channel that an event is for.
    struct Delivery
    {
        QPointer<RealtimeConnection> connection;
        QString topic;
        QList<int> ids;
    };
    QList<Candidate> candidatesFor(const Change &change) const;
    // Those whose filter passes on `row`; nothing when the filters cannot be tested.
    QCoro::Task<std::optional<QList<Candidate>>> matchFilters(QList<Candidate> candidates, QJsonObject row);
    QCoro::Task<QList<Candidate>> readersOf(QList<Candidate> candidates, Change change, TableInfo info);
    QCoro::Task<bool> mayRead(RequestContext caller, QString sql, QList<QVariant> params);
    static QList<Delivery> groupByChannel(const QList<Candidate> &candidates);
    static void deliver(const QList<Delivery> &deliveries, const QJsonObject &data);

    RealtimeServer *q;
    Database &db;
    Jwt jwt;
    QList<QPointer<RealtimeConnection>> connections;
    // Cached by "schema.table". A table that was not found is not entered, and start() empties the
    // cache.
    QHash<QString, TableInfo> tables;
    QTimer drainTimer;
    // One drain runs at a time, so that changes go out in the order of their ids. A call made
    // meanwhile sets drainAgain, and the running drain then makes another round.
    bool draining = false;
    bool drainAgain = false;
    bool started = false;
    int idleTimeoutMs = 60000;
};

// One websocket: decodes Phoenix messages in the negotiated format, handles them strictly in
// arrival order (joins await the database) and owns its channels.
class RealtimeConnection : public QObject
{
public:
    // Takes ownership of the socket by making it a child. The socket's signals drive the rest:
    // text goes to the queue, binary data merely counts as a sign of life, and a disconnect leads
    // to closeDown(). The idle time is copied from the server here, so a later change of it does
    // not reach this connection.
    RealtimeConnection(RealtimeServerPrivate *server, WebSocketConnection *socket, bool v2, AuthResult apiKey)
        : m_server(server), m_socket(socket), m_v2(v2), m_apiKey(std::move(apiKey))
    {
        socket->setParent(this);
        socket->setMaxMessageSize(maxMessageBytes);
        connect(socket, &WebSocketConnection::textMessageReceived, this, [this](const QString &text) { onText(text); });
        connect(socket, &WebSocketConnection::binaryMessageReceived, this, [this](const QByteArray &) { touch(); });
        connect(socket, &WebSocketConnection::disconnected, this, [this] { closeDown(); });
        m_idle.setSingleShot(true);
        m_idle.setInterval(server->idleTimeoutMs);
        // This just closes the socket. The cleanup follows from its disconnected signal, the same
        // way as when the client leaves.
        connect(&m_idle, &QTimer::timeout, this, [this] {
            m_socket->close(WebSocketConnection::GoingAway, QStringLiteral("heartbeat timeout"));
        });
        m_idle.start();
    }

    // Frees the channels themselves; their expiry timers are child objects and go with the QObject
    // base.
    ~RealtimeConnection() override { qDeleteAll(m_channels); }

    const QHash<QString, RealtimeChannel *> &channels() const { return m_channels; }

    // For messages that answer no request, hence the null ref.
    void push(const QJsonValue &joinRef, const QString &topic, const QString &event, const QJsonObject &payload)
    {
        send(joinRef, QJsonValue::Null, topic, event, payload);
    }

private:
    void touch() { m_idle.start(); }

    void closeDown()
    {
        if (m_closed)
            return;
        // Set before the deferred deletion, so that send() and processQueue() stop using the
        // socket at once. The object must outlive this call because the call comes from a signal
        // of the socket, which is its child.
        m_closed = true;
        m_idle.stop();
        deleteLater();
    }

    void send(const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic, const QString &event,
              const QJsonObject &payload)
    {
        if (m_closed)
            return;
        QJsonDocument doc;
        // Version 2 frames are arrays of join_ref, ref, topic, event and payload. The older object
        // form sent here has no join_ref, so joinRef is dropped for it.
        if (m_v2) {
            doc = QJsonDocument(QJsonArray{joinRef, ref, topic, event, payload});
        } else {
            doc = QJsonDocument(QJsonObject{{QStringLiteral("topic"), topic}, {QStringLiteral("event"), event},
                                            {QStringLiteral("payload"), payload}, {QStringLiteral("ref"), ref}});
        }
        m_socket->sendTextMessage(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
    }

    void reply(const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic, bool ok,
               const QJsonObject &response)
    {
        // Hands back the ref of the request, by which the client finds the message that is being
        // answered.
        send(joinRef, ref, topic, QStringLiteral("phx_reply"),
             QJsonObject{{QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("error")},
                         {QStringLiteral("response"), response}});
    }

    void replyError(const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic, const QString &reason)
    {
        reply(joinRef, ref, topic, false, QJsonObject{{QStringLiteral("reason"), reason}});
    }

    void onText(const QString &text)
    {
        // Any text counts as a sign of life, even a malformed or refused message, so the idle
        // timeout hits only sockets that have gone quiet.
        touch();
        if (m_queue.size() >= maxQueuedMessages) {
            m_socket->close(WebSocketConnection::PolicyViolated, QStringLiteral("too many messages"));
            return;
        }
        m_queue.enqueue(text);
        // A running processQueue() will reach the new message by itself. Starting a second one
        // would let this message overtake a join that still waits for the database.
        if (!m_busy)
            processQueue();
    }

    QCoro::Task<> processQueue()
    {
        // The connection may be deleted while a message is being handled. The loop condition and
        // the last step therefore test `self` before they touch a member.
        QPointer self(this);
        m_busy = true;
        while (self && !m_closed && !m_queue.isEmpty()) {
            const QString text = m_queue.dequeue();
            // An exception is caught per message. If it left the loop, m_busy would stay true and
            // later messages would be queued but not handled.
            try {
                co_await handle(text);
            } catch (const std::exception &e) {
                qCWarning(lcRealtime) << "message failed:" << e.what();
            }
        }
        if (self)
            m_busy = false;
    }

    QCoro::Task<> handle(QString text)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        QJsonValue joinRef, ref;
        QString topic, event;
        QJsonObject payload;
        // The format was settled when the socket was accepted, so a frame in the other format
        // counts as malformed. A version 2 array must have exactly five elements.
        if (m_v2 && doc.isArray() && doc.array().size() == 5) {
            const QJsonArray a = doc.array();
            joinRef = a[0];
            ref = a[1];
            topic = a[2].toString();
            event = a[3].toString();
            payload = a[4].toObject();
        } else if (!m_v2 && doc.isObject()) {
            const QJsonObject o = doc.object();
            joinRef = o.value(u"join_ref");
            ref = o.value(u"ref");
            topic = o.value(u"topic").toString();
            event = o.value(u"event").toString();
            payload = o.value(u"payload").toObject();
        } else {
            qCDebug(lcRealtime) << "ignoring a malformed message";
            co_return;
        }
        if (joinRef.isUndefined())
            joinRef = QJsonValue::Null;
        // A missing ref is undefined, and isNull() is false for that. Without this step the
        // acknowledgement at the end would also go to messages that asked for none.
        if (ref.isUndefined())
            ref = QJsonValue::Null;

        if (topic == u"phoenix") {
            if (event == u"heartbeat")
                reply(QJsonValue::Null, ref, topic, true, {});
            co_return;
        }
        if (event == u"phx_join") {
            // Awaited, so messages that follow a join, such as a token update for its topic, find
            // the finished channel.
            co_await join(topic, joinRef, ref, payload);
            co_return;
        }
        RealtimeChannel *channel = m_channels.value(topic);
        // Leaving a topic that was not joined also gets "ok", so a repeated leave is no error for
        // the client.
        if (event == u"phx_leave") {
            if (channel)
                removeChannel(topic);
            reply(joinRef, ref, topic, true, {});
            co_return;
        }
        if (!channel) {
            replyError(joinRef, ref, topic, QStringLiteral("unmatched topic"));
            co_return;
        }
        if (event == u"access_token") {
            // A good token gets no direct reply. The client sees its effect as a system message,
            // or as the end of the channel if the token is refused.
            updateToken(channel, payload.value(u"access_token").toString().toUtf8());
            co_return;
        }
        // Broadcast and presence are not offered; acknowledge pushes that wait for a reply.
        if (!ref.isNull())
            reply(joinRef, ref, topic, true, {});
    }

    QCoro::Task<> join(QString topic, QJsonValue joinRef, QJsonValue ref, QJsonObject payload)
    {
        QPointer self(this);
        if (!topic.startsWith(u"realtime:") || channelName(topic).isEmpty()) {
            replyError(joinRef, ref, topic, QStringLiteral("TopicNameRequired: You must provide a topic name"));
            co_return;
        }
        // Joining a topic again is allowed at the limit, since it replaces a channel and does not
        // add one.
        if (!m_channels.contains(topic) && m_channels.size() >= maxChannelsPerSocket) {
            replyError(joinRef, ref, topic, QStringLiteral("ChannelRateLimitReached: Too many channels"));
            co_return;
        }
        QByteArray token = payload.value(u"access_token").toString().toUtf8();
        // Without a token of its own, or with one that starts with "sb_", the channel acts as the
        // caller of the socket's API key, which accept() has already checked.
        AuthResult auth = (token.isEmpty() || token.startsWith("sb_")) ? m_apiKey : m_server->authorize(token);
        if (!auth.error.isEmpty()) {
            replyError(joinRef, ref, topic, auth.error);
            co_return;
        }

        const QJsonValue requested = payload.value(u"config").toObject().value(u"postgres_changes");
        // A missing config or a value that is not an array reads as an empty list. Such a join
        // succeeds with no bindings and gets no system message.
        const QJsonArray list = requested.toArray();
        if (list.size() > maxBindingsPerChannel) {
            replyError(joinRef, ref, topic, QStringLiteral("TooManyBindings: at most %1 postgres_changes bindings")
                                                .arg(maxBindingsPerChannel));
            co_return;
        }
        QList<Binding> bindings;
        QStringList problems;
        for (const QJsonValue &entry : list) {
            Binding b;
            b.echo = entry.toObject();
            QString problem;
            // A problem does not fail the join: the binding is still echoed with an id, and the
            // text goes into the system message. Passing references is fine here because this
            // coroutine's frame keeps `b` and `problem` alive until prepare() has finished.
            co_await prepare(b, &problem, auth.ctx.role);
            if (!self)
                co_return;
            if (!problem.isEmpty())
                problems << problem;
            // The id has to wait for prepare(), which brings the event, schema and table into the
            // form that is hashed.
            b.id = bindingId(b);
            b.echo.insert(QStringLiteral("id"), b.id);
            bindings << b;
        }

        // The old channel is replaced only now, after the last await. Until then it keeps
        // receiving events, and a join that was refused above leaves it untouched. From here to
        // the end nothing suspends, so no change can be matched against a half-built channel.
        if (m_channels.contains(topic))
            removeChannel(topic); // a second join replaces the channel, as in Phoenix

        auto *channel = new RealtimeChannel;
        channel->topic = topic;
        channel->joinRef = joinRef;
        channel->auth = auth;
        channel->token = token;
        channel->bindings = bindings;
        m_channels.insert(topic, channel);
        armExpiry(channel);

        QJsonArray echoes;
        for (const Binding &b : std::as_const(bindings))
            echoes << b.echo;
        // The echoes keep the order of the request and carry the ids. They go out before the
        // system message and before any event, so the client knows the ids when events start to
        // refer to them.
        reply(joinRef, ref, topic, true, QJsonObject{{QStringLiteral("postgres_changes"), echoes}});
        if (!bindings.isEmpty())
            announce(channel, problems);
    }

    // Checks one requested binding; a binding with a problem is echoed but never matches.
    QCoro::Task<> prepare(Binding &b, QString *problem, QString role)
    {
        const QString event = b.echo.value(u"event").toString().toUpper();
        b.schema = b.echo.value(u"schema").toString();
        b.table = b.echo.value(u"table").toString();
        // "*" and a missing table mean the same from here on: the whole schema.
        if (b.table == u"*")
            b.table.clear();
        b.event = event;
        if (!QStringList{QStringLiteral("*"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                         QStringLiteral("DELETE")}.contains(event)) {
            *problem = QStringLiteral("invalid event %1").arg(b.echo.value(u"event").toString());
            co_return;
        }
        if (b.schema.isEmpty()) {
            *problem = QStringLiteral("a schema is required");
            co_return;
        }
        const QJsonValue filterValue = b.echo.value(u"filter");
        if (!filterValue.isUndefined() && !filterValue.isNull() && !filterValue.toString().isEmpty()) {
            QString why;
            b.filter = RealtimeFilter::parse(filterValue.toString(), &why);
            if (!b.filter) {
                *problem = QStringLiteral("Error parsing `filter` params: %1").arg(why);
                co_return;
            }
            // A column has a type only within a table, and the comparison needs that type, so a
            // filter on a whole schema is refused.
            if (b.table.isEmpty()) {
                *problem = QStringLiteral("Error parsing `filter` params: a filter needs a table");
                co_return;
            }
            const std::optional<TableInfo> info = co_await m_server->tableInfo(b.schema, b.table);
            // Points into `info`, which stays in this coroutine's frame across the awaits below. A
            // table that was not found ends up in the same error as an unknown column.
            const Column *column = info ? info->column(b.filter->column) : nullptr;
            if (!column || !isSafeTypeName(column->sqlType)) {
                *problem = QStringLiteral("Error parsing `filter` params: unknown column %1").arg(b.filter->column);
                co_return;
            }
            b.filterType = column->sqlType;
            // A filter may only test what its subscriber may read.
            QList<QVariant> privilegeParams;
            // Asks for the subscriber's role by name, because this query does not run as the
            // subscriber. The table name is quoted since the cast to regclass parses it as an
            // identifier.
            privilegeParams << role << quoteIdent(b.schema) + u'.' + quoteIdent(b.table) << b.filter->column;
            const QString privilegeSql = QStringLiteral("select has_column_privilege($1, $2::text::regclass, $3, 'SELECT') as ok");
            const QueryResult readable = co_await m_server->db.exec(privilegeSql, privilegeParams);
            if (!readable.first().value(u"ok").toBool()) {
                *problem = QStringLiteral("Unauthorized: the filter's column %1 cannot be read").arg(b.filter->column);
                co_return;
            }
            // Cast the value once now, so that comparing changes later cannot fail on it.
            const bool isList = b.filter->op == u"in";
            QList<QVariant> params;
            // For an integer column, eq.abc fails in this cast and the database's message is
            // reported to the client. Left until later, it would fail the shared statement in
            // matchFilters() and cost other subscribers their event.
            params << (isList ? b.filter->arrayLiteral() : b.filter->values.value(0));
            const QString sql = QString::fromLatin1(isList ? "select $1::%1[]" : "select $1::%1").arg(b.filterType);
            try {
                co_await m_server->db.exec(sql, params);
            } catch (const DbError &e) {
                *problem = QStringLiteral("Error parsing `filter` params: %1").arg(e.message);
                co_return;
            }
        }
        b.active = true;
    }

    // Tells the client the state of its subscription after a join or a new token. A single problem
    // turns the status to "error", though the other bindings of the channel still work.
    void announce(RealtimeChannel *channel, const QStringList &problems)
    {
        const bool ok = problems.isEmpty();
        push(channel->joinRef, channel->topic, QStringLiteral("system"),
             QJsonObject{{QStringLiteral("extension"), QStringLiteral("postgres_changes")},
                         {QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("error")},
                         {QStringLiteral("message"), ok ? QStringLiteral("Subscribed to PostgreSQL")
                                                        : problems.join(QStringLiteral("; "))},
                         {QStringLiteral("channel"), channelName(channel->topic)}});
    }

    void updateToken(RealtimeChannel *channel, const QByteArray &token)
    {
        // An empty token, or one with the "sb_" prefix, does not replace the channel's caller, and
        // the present token needs no new check.
        if (token.isEmpty() || token.startsWith("sb_") || token == channel->token)
            return;
        const AuthResult auth = m_server->authorize(token);
        if (!auth.error.isEmpty()) {
            // The channel does not go on with its earlier token when the new one is refused.
            // shutDown() frees the channel, so nothing may use the pointer afterwards.
            shutDown(channel->topic, auth.error);
            return;
        }
        // Changes matched from now on are checked for the new caller; those already on their way
        // carry a copy of the old context. The timer must be set again because it follows the
        // token's expiry.
        channel->auth = auth;
        channel->token = token;
        armExpiry(channel);
        QStringList problems;
        // The texts of the original problems are not stored, so a binding that failed at the join
        // is named by its id.
        for (const Binding &b : std::as_const(channel->bindings)) {
            if (!b.active)
                problems << QStringLiteral("invalid binding %1").arg(b.id);
        }
        if (!channel->bindings.isEmpty())
            announce(channel, problems);
    }

    void armExpiry(RealtimeChannel *channel)
    {
        if (channel->expiry) {
            channel->expiry->stop();
            channel->expiry->deleteLater(); // may be the timer whose timeout is running
        }
        // Cleared before the early return, so that a channel whose new token does not expire is
        // not left with a pointer to a timer about to be deleted.
        channel->expiry = nullptr;
        if (channel->auth.exp <= 0)
            return;
        // `exp` is in seconds and the timer in milliseconds. A time already past gives 0, and the
        // channel then ends on the next turn of the event loop, not inside this call.
        const qint64 ms = qMax<qint64>(0, channel->auth.exp * 1000 - QDateTime::currentMSecsSinceEpoch());
        channel->expiry = new QTimer(this);
        channel->expiry->setSingleShot(true);
        // The timer remembers the topic and not the channel pointer; shutDown() looks the channel
        // up again and does nothing if it is gone.
        const QString topic = channel->topic;
        connect(channel->expiry, &QTimer::timeout, this, [this, topic] {
            shutDown(topic, QStringLiteral("Token has expired 0 seconds ago"));
        });
        channel->expiry->start(int(qMin<qint64>(ms, std::numeric_limits<int>::max())));
    }

    // Ends a channel from the server side: a system error, then phx_close.
    void shutDown(QString topic, const QString &message) // by value: removing the channel frees its topic
    {
        RealtimeChannel *channel = m_channels.value(topic);
        if (!channel)
            return;
        // Copied because removeChannel() deletes the channel before the last message is sent.
        const QJsonValue joinRef = channel->joinRef;
        push(joinRef, topic, QStringLiteral("system"),
             QJsonObject{{QStringLiteral("extension"), QStringLiteral("system")},
                         {QStringLiteral("status"), QStringLiteral("error")},
                         {QStringLiteral("message"), message},
                         {QStringLiteral("channel"), channelName(topic)}});
        removeChannel(topic);
        send(joinRef, joinRef, topic, QStringLiteral("phx_close"), {});
    }

    void removeChannel(const QString &topic)
    {
        // Taken out of the hash before it is deleted, so channels() does not show a dangling
        // pointer. The argument may refer to the channel's own topic string and must not be used
        // after the delete.
        RealtimeChannel *channel = m_channels.take(topic);
        if (!channel)
            return;
        if (channel->expiry) {
            // Stopped at once, but deleted later: when a token expires, this runs inside the
            // timeout signal of this very timer.
            channel->expiry->stop();
            channel->expiry->deleteLater();
        }
        delete channel;
    }

    RealtimeServerPrivate *m_server;
    WebSocketConnection *m_socket;
    bool m_v2;
    // The caller of the API key given with the socket, used by joins that bring no token of their
    // own.
    AuthResult m_apiKey;
    QHash<QString, RealtimeChannel *> m_channels;
    QQueue<QString> m_queue;
    QTimer m_idle;
    bool m_busy = false;
    bool m_closed = false;
};

// Checks a token and reports the outcome in the result; on failure just `error` is set, in the
// wording that clients receive. join(), updateToken() and accept() share it, so a socket's key and
// a channel's token meet the same rules.
AuthResult RealtimeServerPrivate::authorize(const QByteArray &token) const
{
    AuthResult result;
    Jwt::Error error = Jwt::Error::None;
    const std::optional<RequestContext> caller = requestContextFromToken(jwt, token, &error);
    if (!caller) {
        if (error == Jwt::Error::Expired) {
            // The signature was fine; read `exp` to say how long ago, as the hosted service does.
            const QList<QByteArray> parts = token.split('.');
            const QJsonObject payload = QJsonDocument::fromJson(
                QByteArray::fromBase64(parts.value(1), QByteArray::Base64UrlEncoding)).object();
            // Cut off at 0 below, so that a slight difference between clocks does not produce a
            // negative number of seconds.
            const qint64 ago = QDateTime::currentSecsSinceEpoch() - payload.value(u"exp").toInteger();
            result.error = QStringLiteral("InvalidJWTToken: Token has expired %1 seconds ago").arg(qMax<qint64>(0, ago));
        } else if (error == Jwt::Error::ForbiddenRole) {
            result.error = QStringLiteral("Unauthorized: You do not have permissions to read from this Channel topic");
        } else {
            result.error = QStringLiteral("InvalidJWTToken: The token provided is not a valid JWT");
        }
        return result;
    }
    // The role must stand in the token itself, so a caller context without a role claim is refused
    // here.
    if (!caller->claims.contains(u"role")) {
        result.error = QStringLiteral("InvalidJWTToken: Fields `role` and `exp` are required in JWT");
        return result;
    }
    result.ctx = *caller;
    result.exp = caller->claims.value(u"exp").toInteger();
    return result;
}

QCoro::Task<std::optional<TableInfo>> RealtimeServerPrivate::tableInfo(QString schema, QString table)
{
    const QString key = schema + u'.' + table;
    if (auto it = tables.constFind(key); it != tables.constEnd())
        co_return *it;
    QList<QVariant> params;
    params << schema << table;
    // Gives one row per live column. The left join keeps tables that have no primary key, and
    // coalesce then makes `pk` false. Only ordinary and partitioned tables are found, so a view
    // counts as unknown.
    const QueryResult r = co_await db.exec(QStringLiteral(
        "select a.attname, t.typname, format_type(a.atttypid, a.atttypmod) as sql_type,"
        "       coalesce(a.attnum = any(i.indkey), false) as pk, c.relrowsecurity, c.relreplident::text"
        "  from pg_class c"
        "  join pg_namespace n on n.oid = c.relnamespace"
        "  join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped"
        "  join pg_type t on t.oid = a.atttypid"
        "  left join pg_index i on i.indrelid = c.oid and i.indisprimary"
        " where n.nspname = $1 and c.relname = $2 and c.relkind in ('r', 'p')"
        " order by a.attnum"), params);
    if (r.isEmpty())
        co_return std::nullopt; // not cached: the table may be created later
    TableInfo info;
    for (const QJsonValue &row : r.rows) {
        const QJsonObject o = row.toObject();
        info.columns << Column{o.value(u"attname").toString(), o.value(u"typname").toString(),
                               o.value(u"sql_type").toString(), o.value(u"pk").toBool()};
        // The table's own settings are repeated on each column's row, so setting them again each
        // time changes nothing.
        info.rowSecurity = o.value(u"relrowsecurity").toBool();
        const QString identity = o.value(u"relreplident").toString();
        info.replicaIdentity = identity.isEmpty() ? QChar(u'd') : identity.front();
    }
    if (info.rowSecurity) {
        // Reads the policies for SELECT ('r') and for all commands ('*'). Role 0 stands for
        // everyone and becomes "public", the name that oldRowVisibilitySql() looks for.
        const QueryResult policies = co_await db.exec(QStringLiteral(
            "select p.polpermissive as permissive, pg_get_expr(p.polqual, p.polrelid) as condition,"
            "       to_json(array(select case when r = 0 then 'public' else pg_get_userbyid(r)::text end"
            "                       from unnest(p.polroles) r)) as roles"
            "  from pg_policy p join pg_class c on c.oid = p.polrelid join pg_namespace n on n.oid = c.relnamespace"
            " where n.nspname = $1 and c.relname = $2 and p.polcmd in ('r', '*')"), params);
        for (const QJsonValue &row : policies.rows) {
            const QJsonObject o = row.toObject();
            ReadPolicy policy;
            policy.permissive = o.value(u"permissive").toBool();
            policy.condition = o.value(u"condition").toString();
            for (const QJsonValue &role : o.value(u"roles").toArray())
                policy.roles << role.toString();
            info.readPolicies << policy;
        }
    }
    // Stored only after the policies have been read. If that query throws, no entry without
    // policies is left behind for later changes to use.
    tables.insert(key, info);
    co_return info;
}

QCoro::Task<> RealtimeServerPrivate::drain()
{
    if (draining) {
        drainAgain = true;
        co_return;
    }
    draining = true;
    try {
        do {
            // Cleared before reading, so a notification that arrives during the queries or
            // deliveries below sets it again and leads to another round.
            drainAgain = false;
            for (;;) {
                // Reading and removing are one statement, so a change is handed out once and is
                // not tried again if its delivery fails.
                const QueryResult r = co_await db.exec(QStringLiteral(
                    "delete from kivo_realtime.changes where id in "
                    "(select id from kivo_realtime.changes order by id limit %1) "
                    "returning id, schema_name, table_name, type, record, old_record, commit_timestamp")
                                                           .arg(drainBatch));
                if (r.isEmpty())
                    break;
                QList<QJsonObject> rows;
                for (const QJsonValue &v : r.rows)
                    rows << v.toObject();
                // DELETE ... RETURNING promises no order, even with the ordered subselect, so the
                // batch is sorted by id before delivery.
                std::sort(rows.begin(), rows.end(), [](const QJsonObject &a, const QJsonObject &b) {
                    return a.value(u"id").toInteger() < b.value(u"id").toInteger();
                });
                for (const QJsonObject &row : std::as_const(rows)) {
                    Change change{row.value(u"schema_name").toString(), row.value(u"table_name").toString(),
                                  row.value(u"type").toString(), row.value(u"record").toObject(),
                                  row.value(u"old_record").toObject(), row.value(u"commit_timestamp")};
                    // Caught per change: these rows are already deleted from the table, so a
                    // failure of one must not lose the rest of the batch.
                    try {
                        co_await dispatch(change);
                    } catch (const std::exception &e) {
                        qCWarning(lcRealtime) << "delivering a change failed:" << e.what();
                    }
                }
            }
        } while (drainAgain);
    } catch (const std::exception &e) {
        qCWarning(lcRealtime) << "reading changes failed:" << e.what();
    }
    // Reached after an error as well. Otherwise later calls would just set drainAgain and no
    // change would be delivered any more. What is left in the table waits for the next
    // notification or poll.
    draining = false;
}

QCoro::Task<> RealtimeServerPrivate::dispatch(Change change)
{
    // This test needs no query, so a change that nobody subscribed to costs nothing beyond its
    // removal from the table.
    const QList<Candidate> candidates = candidatesFor(change);
    if (candidates.isEmpty())
        co_return;
    const std::optional<TableInfo> info = co_await tableInfo(change.schema, change.table);
    if (!info)
        co_return;
    // A filter sees what the event will show: the new row, or of a deleted row its identity.
    const QJsonObject subject = change.type == u"DELETE" ? oldIdentity(change, *info) : change.record;
    const std::optional<QList<Candidate>> passing = co_await matchFilters(candidates, subject);
    if (!passing)
        co_return;
    const QList<Candidate> allowed = co_await readersOf(*passing, change, *info);
    // The data is built once and is the same for each receiver; only the binding ids differ
    // between channels.
    deliver(groupByChannel(allowed), changeData(change, *info));
}

QList<RealtimeServerPrivate::Candidate> RealtimeServerPrivate::candidatesFor(const Change &change) const
{
    QList<Candidate> candidates;
    for (const auto &connection : std::as_const(connections)) {
        if (!connection)
            continue;
        for (RealtimeChannel *channel : connection->channels()) {
            for (const Binding &b : std::as_const(channel->bindings)) {
                // An empty table in the binding matches the whole schema, and "*" matches the
                // three event types. Inactive bindings drop out first.
                if (!b.active || b.schema != change.schema || (!b.table.isEmpty() && b.table != change.table)
                    || (b.event != u"*" && b.event != change.type))
                    continue;
                candidates << Candidate{connection, channel->topic, channel->auth.ctx, b.id, b.filter, b.filterType};
            }
        }
    }
    return candidates;
}

QCoro::Task<std::optional<QList<RealtimeServerPrivate::Candidate>>> RealtimeServerPrivate::matchFilters(QList<Candidate> candidates,
                                                                                                         QJsonObject row)
{
    // The distinct filters, tested together in one statement; a candidate whose filter fails is
    // dropped before anyone checks whether it may see the row.
    RealtimeFilterSet filters;
    QList<int> filterOf; // per candidate: index into filters, -1 for none
    // add() returns the same index for equal filters, so a hundred subscribers to id=eq.5 cost one
    // comparison. A candidate without a filter gets -1 and passes.
    for (const Candidate &c : std::as_const(candidates))
        filterOf << (c.filter ? filters.add(*c.filter, c.filterType) : -1);
    QJsonObject answer;
    // With no filter at all the query is skipped, which also keeps sql() from being called on an
    // empty set.
    if (!filters.isEmpty()) {
        try {
            const QString sql = filters.sql();
            const QList<QVariant> params = filters.params(row);
            const QueryResult r = co_await db.exec(sql, params);
            answer = r.first();
        } catch (const DbError &e) {
            qCWarning(lcRealtime) << "filter check failed:" << e.what();
            // Without an answer nobody can be said to match, so dispatch() gives up the change for
            // all candidates.
            co_return std::nullopt;
        }
    }
    QList<Candidate> passing;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (filterOf[i] < 0 || RealtimeFilterSet::passed(answer, filterOf[i]))
            passing << candidates[i];
    }
    co_return passing;
}

QCoro::Task<QList<RealtimeServerPrivate::Candidate>> RealtimeServerPrivate::readersOf(QList<Candidate> candidates, Change change,
                                                                                     TableInfo info)
{
    // Who may see the row, each distinct caller once per change: a new or changed row as it is
    // now, a deleted row as it was, through the table's read policies. Only those get the event,
    // so no filter tells a subscriber anything of a row it may not read.
    const bool isDelete = change.type == u"DELETE";
    // For a new or changed row one statement serves all callers, since the database applies its
    // own policies when it runs as them. For a deleted row the text depends on the role and is
    // built in the loop.
    const QString currentRowSql = isDelete ? QString() : currentRowVisibilitySql(change, info);
    if (!isDelete && currentRowSql.isEmpty())
        co_return QList<Candidate>(); // without a key the row cannot be checked for a caller
    const QList<QVariant> params = visibilityParams(change, info);
    QHash<QByteArray, bool> visible;
    QList<Candidate> allowed;
    for (const Candidate &c : std::as_const(candidates)) {
        // Policies can look at the claims, so two users with the same role may see different rows
        // and are checked separately. QJsonObject keeps its keys sorted, so equal claims give
        // equal text, and many channels of one user need a single query.
        const QByteArray who = c.ctx.role.toUtf8() + '\n' + QJsonDocument(c.ctx.claims).toJson(QJsonDocument::Compact);
        if (!visible.contains(who)) {
            const QString sql = isDelete ? oldRowVisibilitySql(change.schema, change.table, info, c.ctx.role) : currentRowSql;
            const bool ok = co_await mayRead(c.ctx, sql, params);
            visible.insert(who, ok);
        }
        if (visible.value(who))
            allowed << c;
    }
    co_return allowed;
}

QCoro::Task<bool> RealtimeServerPrivate::mayRead(RequestContext caller, QString sql, QList<QVariant> params)
{
    try {
        // Runs with the caller's role and claims, so a returned row is the proof of access and its
        // content does not matter. An error counts as a refusal, and the other callers are still
        // checked.
        const QueryResult r = co_await db.execAs(caller, sql, params);
        co_return !r.isEmpty();
    } catch (const DbError &) {
        co_return false; // no privilege on the table
    }
}

// Makes one delivery per channel with the ids of its matching bindings: if bindings 7 and 9 of a
// channel both match, it gets one event with the ids 7 and 9. Channels keep the order in which
// their first candidate appears.
QList<RealtimeServerPrivate::Delivery> RealtimeServerPrivate::groupByChannel(const QList<Candidate> &candidates)
{
    QList<Delivery> deliveries;
    for (const Candidate &c : candidates) {
        if (!c.connection)
            continue;
        auto target = std::find_if(deliveries.begin(), deliveries.end(), [&c](const Delivery &d) {
            return d.connection == c.connection && d.topic == c.topic;
        });
        if (target == deliveries.end()) {
            deliveries << Delivery{c.connection, c.topic, {}};
            // Appending may move the list's storage, so the iterator from the search is replaced
            // and not reused.
            target = deliveries.end() - 1;
        }
        // Equal bindings in one channel share an id, which is listed once.
        if (!target->ids.contains(c.bindingId))
            target->ids << c.bindingId;
    }
    return deliveries;
}

void RealtimeServerPrivate::deliver(const QList<Delivery> &deliveries, const QJsonObject &data)
{
    for (const Delivery &delivery : deliveries) {
        // The access checks suspended in between, so the channel may have ended since it was
        // matched; the topic is looked up again before sending.
        if (!delivery.connection || !delivery.connection->channels().contains(delivery.topic))
            continue; // gone, or left while we were checking
        QJsonArray ids;
        for (int id : delivery.ids)
            ids << id;
        delivery.connection->push(QJsonValue::Null, delivery.topic, QStringLiteral("postgres_changes"),
                                  QJsonObject{{QStringLiteral("ids"), ids}, {QStringLiteral("data"), data}});
    }
}

RealtimeServer::RealtimeServer(Database &db, Jwt jwt, QObject *parent)
    : QObject(parent), d(std::make_unique<RealtimeServerPrivate>(this, db, std::move(jwt)))
{
    // The timer is only prepared here. start() sets it going once the database objects it reads
    // are in place.
    d->drainTimer.setInterval(drainIntervalMs);
    connect(&d->drainTimer, &QTimer::timeout, this, [this] { d->drain(); });
}

RealtimeServer::~RealtimeServer()
{
    // The connections are children and would be deleted by the QObject base anyway, but after `d`
    // is gone. Deleting them here lets them go before the RealtimeServerPrivate they point to.
    for (const auto &connection : std::as_const(d->connections))
        delete connection.data();
}

QCoro::Task<> RealtimeServer::start()
{
    // The script comes first because drain() reads the changes table. Listening starts before the
    // first drain, so a change recorded in between is either read by it or announced by a
    // notification.
    co_await d->db.execScript(QString::fromUtf8(realtimeSql));
    d->tables.clear();
    Listener *listener = d->db.listen(notifyChannel);
    connect(listener, &Listener::notification, this, [this](const QString &) { d->drain(); });
    d->drainTimer.start();
    d->started = true;
    co_await d->drain(); // changes left from before a restart have no subscribers; clear them
}

void RealtimeServer::accept(WebSocketConnection *socket)
{
    const QUrlQuery query(socket->requestUrl());
    const QString vsn = query.queryItemValue(QStringLiteral("vsn"));
    const QByteArray apiKey = query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded).toUtf8();
    QString problem;
    AuthResult auth;
    // An empty version is accepted and treated like 1.0.0.
    if (vsn != u"1.0.0" && vsn != u"2.0.0" && !vsn.isEmpty()) {
        problem = QStringLiteral("Unsupported vsn %1").arg(vsn);
    } else if (apiKey.isEmpty()) {
        problem = QStringLiteral("API key is missing");
    } else {
        auth = d->authorize(apiKey);
        problem = auth.error;
    }
    if (!problem.isEmpty()) {
        qCInfo(lcRealtime) << "refusing a socket:" << problem;
        // No connection object takes over a refused socket, so it is made to delete itself. This
        // is connected before close(), so that a disconnect during that call is seen too.
        connect(socket, &WebSocketConnection::disconnected, socket, &QObject::deleteLater);
        socket->close(WebSocketConnection::PolicyViolated, problem);
        return;
    }
    auto *connection = new RealtimeConnection(d.get(), socket, vsn == u"2.0.0", auth);
    connection->setParent(this);
    // Entries of deleted connections are cleared out when a new one arrives, which keeps the list
    // from growing with each reconnect.
    d->connections.removeIf([](const QPointer<RealtimeConnection> &c) { return c.isNull(); });
    d->connections << connection;
}

int RealtimeServer::connectionCount() const
{
    // Skips entries whose connection is deleted but not yet cleared out by accept().
    return int(std::count_if(d->connections.cbegin(), d->connections.cend(),
                             [](const QPointer<RealtimeConnection> &c) { return !c.isNull(); }));
}

// Applies to sockets accepted from now on, as a connection copies the value when it is created.
void RealtimeServer::setIdleTimeout(int ms)
{
    d->idleTimeoutMs = ms;
}

void RealtimeServer::setPollInterval(int ms)
{
    d->drainTimer.setInterval(ms);
}

QCoro::Task<> realtime::install(BackendContext &context)
{
    // Lives as long as the HTTP server that hands it its sockets.
    auto *server = new RealtimeServer(context.db, context.jwt, &context.http);
    // Set before start(), so that the timer begins with the configured interval and not the
    // default.
    server->setPollInterval(context.config.realtimePollMs);
    context.http.webSocketRoute("/realtime/v1/websocket", [server](WebSocketConnection *socket) { server->accept(socket); });
    co_await server->start();
}
