#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include "backend/local/http_request.h"

#include <functional>
#include <memory>

class WebSocketConnection;


struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Off for answers a web page of another origin must not read (the default allows any).
    bool crossOrigin = true;

    void setHeader(const QByteArray &name, const QByteArray &value);
    static HttpResponse json(int status, const QJsonValue &value);
    static HttpResponse raw(int status, QByteArray body, QByteArray contentType);
    static HttpResponse empty(int status);
};

using HttpHandler = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;
// Receives an accepted websocket (and owns it from then on); requestUrl() holds path and query.
using WebSocketHandler = std::function<void(WebSocketConnection *socket)>;

// A small HTTP/1.1 server for the local backend: keep-alive, chunked and sized bodies with a cap,
// handlers that are coroutines (answers come whenever the database is done), routing by path
// prefix, and websocket upgrades (websocket.h) handed to registered paths. Listens where it is
// told (loopback).
class HttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const;

    // The longest matching prefix wins; "/rest/v1/" matches "/rest/v1/pets". A route that is not
    // `crossOrigin` answers without CORS headers (preflights included), so other origins' pages
    // cannot read it.
    void route(const QByteArray &prefix, HttpHandler handler, bool crossOrigin = true);
    void webSocketRoute(const QByteArray &path, WebSocketHandler handler);
    void setMaxBodySize(qint64 bytes) { m_maxBody = bytes; }
    qint64 maxBodySize() const { return m_maxBody; }

    // Used by the connections.
    QCoro::Task<HttpResponse> dispatch(HttpRequest request);
    bool isWebSocketPath(const QByteArray &path) const;
    // Hands an upgraded connection (handshake answered) to its websocket route.
    void acceptWebSocket(class QTcpSocket *socket, const HttpRequest &request, QByteArray pending);

private:
    class Private;
    std::unique_ptr<Private> d;
    qint64 m_maxBody = 10 * 1024 * 1024;
};

QByteArray reasonPhrase(int status);
