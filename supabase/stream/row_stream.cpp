#include "supabase/stream/row_stream.h"

#include "supabase/error.h"
#include "supabase/realtime/realtime_client.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcRowStream, "kivo.supabase.stream", QtInfoMsg)

namespace supabase {

namespace {
int nextStreamNumber()
{
    static int counter = 0;
    return counter++;
}
} // namespace

RowStream::RowStream(RealtimeClient &realtime, QString schema, QString table, QStringList primaryKey,
                     QString filterColumn, QString filterValue, Fetch fetch, QObject *parent)
    : QObject(parent), m_realtime(&realtime), m_schema(std::move(schema)), m_table(std::move(table)),
      m_primaryKey(std::move(primaryKey)), m_filterColumn(std::move(filterColumn)),
      m_filterValue(std::move(filterValue)), m_fetch(std::move(fetch)),
      m_rows(m_primaryKey, m_filterColumn, m_filterValue), m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_channel && m_channel->state() == RealtimeChannel::State::Joined)
            this->fetch();
    });
    if (m_primaryKey.isEmpty())
        qCWarning(lcRowStream) << "stream on" << m_table << "without a primary key: changes cannot be matched";
    QMetaObject::invokeMethod(this, &RowStream::start, Qt::QueuedConnection);
}

RealtimeChannel *RowStream::channel() const
{
    return m_channel.data();
}

RowStream::~RowStream()
{
    delete m_channel; // leaves the channel now, before our members go
}

RowStream &RowStream::order(const QString &column, bool ascending)
{
    m_order = RowList::Order{column, ascending};
    if (m_emitted)
        emitRows(true);
    return *this;
}

RowStream &RowStream::limit(int count)
{
    m_limit = count;
    if (m_emitted)
        emitRows(true);
    return *this;
}

void RowStream::start()
{
    if (m_channel || !m_realtime)
        return;
    m_channel = m_realtime->channel(m_schema + u':' + m_table + u':' + QString::number(nextStreamNumber()), this);
    const QString filter = m_filterColumn.isEmpty() ? QString() : postgresFilter(m_filterColumn, u"eq"_s, m_filterValue);
    const auto onChange = [this](const PostgresChangePayload &change) { this->onChange(change); };
    m_channel->onPostgresChanges(u"*"_s, m_schema, m_table, filter, onChange);
    // A filter on a non-key column does not match the old identity of a deleted row unless the
    // table replicates full rows, so deletions are also watched unfiltered; only keys we hold
    // count.
    if (!m_filterColumn.isEmpty() && !m_primaryKey.contains(m_filterColumn))
        m_channel->onPostgresChanges(u"DELETE"_s, m_schema, m_table, QString(), onChange);
    connect(m_channel, &RealtimeChannel::systemMessage, this, &RowStream::onSystem);
    m_channel->subscribe([this](RealtimeChannel::Status status, const QString &message) {
        onStatus(int(status), message);
    });
}

void RowStream::onStatus(int statusValue, const QString &message)
{
    const auto status = RealtimeChannel::Status(statusValue);
    switch (status) {
    case RealtimeChannel::Status::Subscribed:
        m_awaitFeedReady = true;
        m_retryTimer->stop();
        fetch();
        break;
    case RealtimeChannel::Status::ChannelError:
    case RealtimeChannel::Status::TimedOut: {
        QPointer self(this);
        Q_EMIT error(message.isEmpty() ? RealtimeChannel::statusName(status)
                                       : RealtimeChannel::statusName(status) + u": "_s + message);
        // Without a channel the rows can still be shown; they become live at the next join.
        if (self && !m_loaded && m_inFlight == 0)
            fetch();
        break;
    }
    case RealtimeChannel::Status::Closed:
        Q_EMIT closed();
        break;
    }
}

void RowStream::onSystem(const QJsonObject &payload)
{
    // Changes committed between the join reply and this notice are not delivered; reading
    // again now closes that gap.
    if (m_awaitFeedReady && payload.value("extension"_L1).toString() == "postgres_changes"_L1
        && payload.value("status"_L1).toString() == "ok"_L1) {
        m_awaitFeedReady = false;
        fetch();
    }
}

void RowStream::onChange(const PostgresChangePayload &change)
{
    if (m_inFlight > 0)
        m_pending.append(change);
    if (!m_loaded)
        return;
    if (!change.errors.isEmpty()) {
        // The server dropped values from the record (too large, not allowed): read the table.
        fetch();
        return;
    }
    if (m_rows.apply(change))
        emitRows(false);
}

void RowStream::fetch()
{
    ++m_inFlight;
    runFetch(++m_generation);
}

QCoro::Task<> RowStream::runFetch(quint64 generation)
{
    QPointer self(this);
    const Fetch fetch = m_fetch; // kept in this frame: the stream may go while we wait
    QJsonArray rows;
    std::optional<QString> failure;
    try {
        if (!fetch)
            throw Exception(u"no way to read the rows of this stream"_s);
        rows = co_await fetch();
    } catch (const Exception &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = u"unknown error while reading the rows"_s;
    }
    if (failure && failure->isEmpty())
        failure = u"reading the rows failed"_s;
    if (self)
        finishFetch(generation, rows, failure);
}

void RowStream::finishFetch(quint64 generation, const QJsonArray &rows, const std::optional<QString> &failure)
{
    --m_inFlight;
    // A slower, older read must not overwrite a newer one.
    if (generation < m_appliedGeneration)
        return;
    const bool latest = generation == m_generation;
    if (failure) {
        if (latest) {
            qCInfo(lcRowStream) << "reading" << m_table << "failed:" << *failure;
            m_pending.clear();
            // Changes alone would make a partial list look whole: none are shown until a read
            // succeeds, so keep trying while the channel is up (a rejoin reads anyway).
            m_loaded = false;
            if (m_channel && m_channel->state() == RealtimeChannel::State::Joined && m_realtime)
                m_retryTimer->start(backoffDelay(m_realtime->reconnectDelays(), m_retryAttempt++));
            if (!m_failureReported) {
                m_failureReported = true;
                Q_EMIT error(*failure);
            }
        }
        return;
    }
    QList<QJsonObject> list;
    list.reserve(rows.size());
    for (const QJsonValue &row : rows) {
        if (row.isObject())
            list.append(row.toObject());
    }
    m_rows.replace(std::move(list));
    // Changes seen since the read started may or may not be in its answer; replaying them in
    // order leaves every touched row in its latest state either way.
    for (const PostgresChangePayload &change : std::as_const(m_pending)) {
        if (change.errors.isEmpty())
            m_rows.apply(change);
    }
    if (latest || m_inFlight == 0)
        m_pending.clear();
    m_appliedGeneration = generation;
    m_loaded = true;
    m_retryAttempt = 0;
    m_failureReported = false;
    m_retryTimer->stop();
    emitRows(true);
}

void RowStream::emitRows(bool onlyIfChanged)
{
    QList<QJsonObject> view = m_rows.view(m_order, m_limit);
    if (onlyIfChanged && m_emitted && view == m_lastRows)
        return;
    m_lastRows = std::move(view);
    m_emitted = true;
    Q_EMIT data(m_lastRows);
}

} // namespace supabase
