#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// A tiny HTTP/1.1 server on loopback for unit tests of request building: it records every
// request exactly as it arrived and answers from a responder function.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;                      // path and query, as sent (still percent-encoded)
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray path() const { return target.split('?').first(); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

struct CannedResponse
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    bool hang = false;                      // never answer (for timeouts)
};

class RecordingServer : public QObject
{
    Q_OBJECT
public:
    using Responder = std::function<CannedResponse(const RecordedRequest &)>;

    explicit RecordingServer(QObject *parent = nullptr);
    QUrl url() const;
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    QList<RecordedRequest> requests;

Q_SIGNALS:
    void received();

private:
    void onConnection();
    void process(class QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    Responder m_responder;
};
