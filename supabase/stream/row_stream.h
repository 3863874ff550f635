#pragma once

#include "supabase/stream/row_list.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

class QTimer;
#include <optional>

namespace supabase {

class RealtimeChannel;
class RealtimeClient;

// A live list of the rows of one table that match one eq filter: the complete list first, then
// the complete list again after every insert, update or delete among them. Joins a Realtime
// channel first and reads the table only once the join (and the change feed) is active, so no
// change falls between the read and the feed; it reads again after every rejoin. Parent it to
// the screen that shows it: deleting it leaves the channel.
class RowStream : public QObject
{
    Q_OBJECT
public:
    // Reads the current rows (e.g. GET /rest/v1/<table>?select=*&<column>=eq.<value>). The
    // stream keeps a copy of the function alive while a read runs; throw on failure.
    using Fetch = std::function<QCoro::Task<QJsonArray>()>;

    // Starts by itself once control returns to the event loop (or at start()).
    RowStream(RealtimeClient &realtime, QString schema, QString table, QStringList primaryKey,
              QString filterColumn, QString filterValue, Fetch fetch, QObject *parent = nullptr);
    ~RowStream() override;

    // Client-side order and limit of the delivered list, as the official stream() applies them.
    RowStream &order(const QString &column, bool ascending = true);
    RowStream &limit(int count);

    void start();

    // The latest delivered list, for a listener that arrives late.
    QList<QJsonObject> rows() const { return m_lastRows; }
    bool hasRows() const { return m_emitted; }
    RealtimeChannel *channel() const;

Q_SIGNALS:
    void data(const QList<QJsonObject> &rows);
    // A failed read of the table (reported once until a read succeeds; reads are retried with
    // back-off while the channel is joined), or a channel error (the channel keeps rejoining).
    void error(const QString &message);
    // The server ended the channel; no more lists follow.
    void closed();

private:
    void onStatus(int status, const QString &message);
    void onSystem(const QJsonObject &payload);
    void onChange(const PostgresChangePayload &change);
    void fetch();
    QCoro::Task<> runFetch(quint64 generation);
    void finishFetch(quint64 generation, const QJsonArray &rows, const std::optional<QString> &failure);
    void emitRows(bool onlyIfChanged);

    QPointer<RealtimeClient> m_realtime; // the backend client may close first
    QString m_schema;
    QString m_table;
    QStringList m_primaryKey;
    QString m_filterColumn;
    QString m_filterValue;
    Fetch m_fetch;
    std::optional<RowList::Order> m_order;
    int m_limit = 0;

    QPointer<RealtimeChannel> m_channel;
    RowList m_rows;
    bool m_loaded = false;           // m_rows reflects the table (plus changes since)
    bool m_awaitFeedReady = false;   // joined; the change feed's "ok" not seen yet
    quint64 m_generation = 0;        // of the latest read started
    quint64 m_appliedGeneration = 0; // of the latest read whose rows we hold
    int m_inFlight = 0;
    QList<PostgresChangePayload> m_pending; // changes seen while a read runs
    QList<QJsonObject> m_lastRows;
    bool m_emitted = false;
    QTimer *m_retryTimer = nullptr;
    int m_retryAttempt = 0;
    bool m_failureReported = false;
};

} // namespace supabase
