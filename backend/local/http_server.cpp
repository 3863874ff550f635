/*
 * Accepts TCP connections, reads HTTP/1.x requests from them and passes each request to the
 * handler with the longest matching path prefix. HttpConnection feeds arriving bytes to its
 * parser; a complete request goes through serve() and dispatch(), and its answer is written before
 * the next request is parsed. Two flags steer this: m_handling holds back parsing, m_closing makes
 * later events do nothing. A websocket handshake takes the socket out of this cycle. A connection
 * may vanish while a handler is suspended, so serve() watches it through a QPointer.
 */
#include "backend/local/http_server.h"

#include "backend/local/database.h"
#include "backend/local/http_compression.h"
#include "backend/local/websocket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <map>

Q_LOGGING_CATEGORY(lcHttp, "kivo.backend.http")

namespace {
// Counted from the last bytes received or the last answer written, whichever is later.
constexpr int idleTimeoutMs = 120 * 1000;
} // namespace

QByteArray reasonPhrase(int status)
{
    // A code not listed still gives a well-formed status line, such as "418 Status"; clients go by
    // the number.
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Replaces the value of an existing header whatever the case of its name, so a handler can
    // override a default without sending the header twice.
    for (auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    }
    headers.append(qMakePair(name, value));
}

HttpResponse HttpResponse::json(int status, const QJsonValue &value)
{
    HttpResponse r;
    r.status = status;
    if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else {
        // QJsonDocument holds only an object or an array at the top, so a plain value is wrapped
        // in an array and the brackets are cut off: 5 becomes [5], then 5.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        r.body = wrapped.mid(1, wrapped.size() - 2);
    }
    r.setHeader("Content-Type", "application/json; charset=utf-8");
    return r;
}

HttpResponse HttpResponse::raw(int status, QByteArray body, QByteArray contentType)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.setHeader("Content-Type", contentType);
    return r;
}

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse r;
    r.status = status;
    return r;
}

// One TCP connection: parses requests one at a time and writes each answer when its handler is
// done. A second request that arrives meanwhile waits in the buffer (answers stay in order).
class HttpConnection : public QObject
{
public:
    HttpConnection(HttpServer *server, QTcpSocket *socket) : QObject(server), m_server(server), m_socket(socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::close);
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        // A slow handler is not cut off by this timer. It is single-shot, so after firing during a
        // request it stays stopped until new bytes arrive or serve() starts it again.
        connect(&m_idle, &QTimer::timeout, this, [this] {
            if (!m_handling)
                close();
        });
        m_idle.start();
    }

    ~HttpConnection() override
    {
        // Null when close() or upgrade() has given the socket away; it must then live on without
        // this object.
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->deleteLater();
        }
    }

private:
    void close()
    {
        // Several paths lead here, among them the socket's signal, the timers and serve(), so a
        // second call has to do nothing.
        if (m_closing)
            return;
        m_closing = true;
        // The client went away while its request runs: stop the work done for it.
        if (m_handling && m_cancellation)
            m_cancellation->cancel();
        if (m_socket) {
            m_socket->disconnect(this);
            if (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() > 0) {
                // An answer is still on its way (a connection the server closes after it): the
                // socket outlives this object until the last byte is out, or a minute passed.
                QTcpSocket *socket = m_socket;
                // Cleared so that the destructor does not delete the socket while it is still
                // sending.
                m_socket = nullptr;
                socket->setParent(m_server);
                connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
                // The socket is the timer's context object: if it is deleted earlier, the call is
                // dropped.
                QTimer::singleShot(60000, socket, [socket] { socket->abort(); socket->deleteLater(); });
                socket->disconnectFromHost();
            } else if (m_socket->state() == QAbstractSocket::ConnectedState) {
                m_socket->disconnectFromHost();
            }
        }
        // Deferred because close() often runs inside a slot or a method of this object, which
        // still has to return.
        deleteLater();
    }

    // Answers and closes. With `unread` > 0 (a body that will not be read) the connection
    // first swallows that many bytes, for a few seconds at most, so that a client still
    // sending sees the answer instead of a reset.
    void fail(int status, const QByteArray &message, qint64 unread = 0)
    {
        HttpResponse r = HttpResponse::json(status, QJsonObject{{QStringLiteral("message"), QString::fromUtf8(message)},
                                                                {QStringLiteral("code"), status}});
        // Set before write(), which takes its Connection header from this flag.
        m_keepAlive = false;
        write(r, false);
        m_parser.takeBuffered();
        // Capped at 1 GiB. Zero or a negative count, when the whole body had already come, closes
        // at once.
        m_discard = qMin<qint64>(unread, qint64(1) << 30);
        if (m_discard <= 0) {
            close();
            return;
        }
        // From here onReadyRead() only counts bytes down and parses nothing; the connection closes
        // when the count or the ten seconds run out, whichever is first.
        m_discarding = true;
        QTimer::singleShot(10000, this, [this] { close(); });
    }

    void onReadyRead()
    {
        if (!m_socket || m_closing)
            return;
        m_idle.start();
        if (m_discarding) {
            m_discard -= m_socket->readAll().size();
            if (m_discard <= 0)
                close();
            return;
        }
        m_parser.append(m_socket->readAll());
        if (m_handling) {
            // While a handler runs, bytes are only stored. More than one largest body plus one
            // largest head closes the connection, which also cancels the running request.
            if (m_parser.buffered() > m_server->maxBodySize() + HttpRequestParser::maxHeadSize)
                close();
            return;
        }
        parse();
    }

    // A websocket handshake on a websocket path: answered here, the connection then belongs to
    // the route's handler.
    bool isUpgrade(const HttpRequest &request) const
    {
        // The path must match a websocket route exactly. A request that fails any of these tests
        // goes on as ordinary HTTP.
        return request.method == "GET" && m_server->isWebSocketPath(request.path)
            && request.header("upgrade").trimmed().compare("websocket", Qt::CaseInsensitive) == 0;
    }

    void upgrade()
    {
        const HttpRequest &request = m_parser.request();
        const QByteArray key = request.header("sec-websocket-key").trimmed();
        // RFC 6455 asks for a base64 key of 16 bytes and version 13; anything else gets a 400 and
        // the connection closes.
        if (QByteArray::fromBase64(key).size() != 16 || request.header("sec-websocket-version").trimmed() != "13") {
            fail(400, "Invalid websocket handshake");
            return;
        }
        m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                        + WebSocketConnection::acceptKey(key) + "\r\n\r\n");
        QTcpSocket *socket = m_socket;
        // Signals are cut before the hand-over, so that data or a disconnect on the socket no
        // longer reaches this object. With m_socket null and m_closing set, the destructor and a
        // late close() leave the socket alone too.
        m_socket->disconnect(this);
        m_socket = nullptr;
        m_closing = true;
        // Bytes behind the handshake may already be websocket frames, so they go along. The
        // request is still the parser's own object here, and takeBuffered() does not touch it.
        m_server->acceptWebSocket(socket, request, m_parser.takeBuffered());
        deleteLater();
    }

    void parse()
    {
        // Read again on each round, so a changed server limit applies to a connection that is
        // already open.
        m_parser.setMaxBodySize(m_server->maxBodySize());
        while (!m_handling && !m_closing) {
            switch (m_parser.next()) {
            case HttpRequestParser::Step::NeedMore:
                return;
            case HttpRequestParser::Step::Failed: {
                const HttpRequestParser::Failure failure = m_parser.failure();
                fail(failure.status, failure.message, failure.unread);
                return;
            }
            case HttpRequestParser::Step::Head:
                if (isUpgrade(m_parser.request())) {
                    upgrade();
                    return;
                }
                // Sent before the loop asks for the body, since such a client holds the body back
                // until it sees this line.
                if (m_parser.expectsContinue())
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                break;
            case HttpRequestParser::Step::Request:
                startHandling();
                return;
            }
        }
    }

    void startHandling()
    {
        // Set before serve(), which starts running at once and may finish before it returns; set
        // afterwards, the flag would stay true and no further request would be parsed.
        m_handling = true;
        m_keepAlive = m_parser.keepAlive();
        HttpRequest request = m_parser.takeRequest();
        request.peer = m_socket->peerAddress();
        // Shared with the request that is about to be moved away, so that close() can still reach
        // the running handler.
        m_cancellation = request.cancellation;
        serve(QPointer<HttpConnection>(this), std::move(request));
    }

    // Results of co_await are always bound at their declaration here: g++ 12 mis-compiles
    // assigning one to a variable declared earlier (in a try block) at -O2.
    static QCoro::Task<HttpResponse> guardedDispatch(HttpServer *server, HttpRequest request)
    {
        try {
            co_return co_await server->dispatch(std::move(request));
        } catch (const std::exception &e) {
            // The exception text goes to the log only; the client gets the general 500 below.
            qCWarning(lcHttp) << "request failed:" << e.what();
        }
        co_return HttpResponse::json(500, QJsonObject{{QStringLiteral("message"), QStringLiteral("Internal server error")}});
    }

    static QCoro::Task<> serve(QPointer<HttpConnection> self, HttpRequest request)
    {
        // Whatever is needed after the wait is taken now: the request is moved into the handler,
        // and the connection may be gone by then.
        HttpServer *server = self->m_server;
        const bool head = request.method == "HEAD";
        const QByteArray acceptEncoding = request.header("accept-encoding");
        HttpResponse response = co_await guardedDispatch(server, std::move(request));
        if (!self)
            co_return; // the client went away meanwhile
        // Before write(), so that Content-Length gives the compressed size.
        compressForClient(response, acceptEncoding);
        self->write(response, head);
        self->m_handling = false;
        if (!self->m_keepAlive) {
            self->close();
            co_return;
        }
        self->m_idle.start();
        // A request that arrived while this one was handled.
        if (self->m_parser.buffered() > 0) {
            // Goes through the event loop instead of calling parse() directly: with many pipelined
            // requests whose handlers finish at once, parse() and serve() would otherwise nest
            // deeper with each one.
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->parse();
            });
        }
    }

    void write(const HttpResponse &response, bool headOnly)
    {
        if (!m_socket)
            return;
        QByteArray out;
        out.reserve(256 + response.body.size());
        out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        bool hasCors = false;
        for (const auto &[name, value] : response.headers) {
            // Header values never carry line breaks, whatever a handler put in them.
            QByteArray clean = value;
            clean.replace('\r', ' ').replace('\n', ' ');
            out += name + ": " + clean + "\r\n";
            if (name.compare("access-control-allow-origin", Qt::CaseInsensitive) == 0)
                hasCors = true;
        }
        // Any origin is allowed by default. A handler's own header takes precedence, and a route
        // registered without crossOrigin sends none.
        if (!hasCors && response.crossOrigin)
            out += "Access-Control-Allow-Origin: *\r\n";
        // 1xx, 204 and 304 answers have no body and so no length. A HEAD answer does state the
        // length of the body it leaves out.
        if (response.status != 204 && response.status != 304 && response.status >= 200)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        out += "\r\n";
        if (!headOnly && response.status != 204 && response.status != 304)
            out += response.body;
        // Head and body go out in one write, which suits the low-delay option set on the socket.
        m_socket->write(out);
        // Out now, rather than on the event loop's next round (QTcpSocket writes when told the
        // socket is writable): one wake-up less per answer.
        m_socket->flush();
    }

    HttpServer *m_server;
    // Also becomes null by itself when the socket is deleted elsewhere, hence the checks before
    // use.
    QPointer<QTcpSocket> m_socket;
    HttpRequestParser m_parser;
    bool m_handling = false;
    bool m_keepAlive = true;
    // Once true it stays true: the object is only waiting for its deletion.
    bool m_closing = false;
    bool m_discarding = false;
    qint64 m_discard = 0;
    QTimer m_idle;
    std::shared_ptr<Cancellation> m_cancellation; // of the request being handled
};

class HttpServer::Private
{
public:
    QTcpServer tcp;
    struct Route
    {
        HttpHandler handler;
        bool crossOrigin = true;
    };
    std::map<QByteArray, Route, std::greater<>> routes; // longest prefix first among equals

    const Route *find(const QByteArray &path) const
    {
        const Route *best = nullptr;
        qsizetype bestLength = -1;
        // The length decides, not the order of the map: for /rest/v1/pets the prefix /rest/v1/
        // with 9 characters beats /rest/ with 6. Prefixes are compared as plain bytes, so /rest
        // also matches /restore.
        for (const auto &[prefix, route] : routes) {
            if (path.startsWith(prefix) && prefix.size() > bestLength) {
                best = &route;
                bestLength = prefix.size();
            }
        }
        return best;
    }
    QHash<QByteArray, WebSocketHandler> wsRoutes;
};

HttpServer::HttpServer(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    connect(&d->tcp, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QTcpSocket *socket = d->tcp.nextPendingConnection()) {
            // An answer is one write: it goes out at once, not held back for more (Nagle).
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Owned by the server as its QObject parent, and deleted earlier by its own close() or
            // upgrade().
            new HttpConnection(this, socket);
        }
    });
}

// Defined here because the unique_ptr needs the complete Private class to delete it.
HttpServer::~HttpServer() = default;

bool HttpServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!d->tcp.listen(address, port)) {
        if (error)
            *error = d->tcp.errorString();
        return false;
    }
    return true;
}

quint16 HttpServer::port() const
{
    // Tells the port the system chose when listen() was given 0.
    return d->tcp.serverPort();
}

void HttpServer::route(const QByteArray &prefix, HttpHandler handler, bool crossOrigin)
{
    // Registering a prefix again replaces its handler.
    d->routes[prefix] = Private::Route{std::move(handler), crossOrigin};
}

void HttpServer::webSocketRoute(const QByteArray &path, WebSocketHandler handler)
{
    d->wsRoutes.insert(path, std::move(handler));
}

bool HttpServer::isWebSocketPath(const QByteArray &path) const
{
    return d->wsRoutes.contains(path);
}

void HttpServer::acceptWebSocket(QTcpSocket *socket, const HttpRequest &request, QByteArray pending)
{
    QUrl url;
    url.setPath(QString::fromUtf8(request.path));
    url.setQuery(QString::fromUtf8(request.rawQuery));
    auto *connection = new WebSocketConnection(socket, url, std::move(pending));
    // upgrade() comes here only after isWebSocketPath() found this same path, so the lookup has a
    // handler to return.
    d->wsRoutes.value(request.path)(connection);
}

QCoro::Task<HttpResponse> HttpServer::dispatch(HttpRequest request)
{
    const Private::Route *route = d->find(request.path);
    // Answered here for every path, even one without a route; handlers do not see OPTIONS
    // requests.
    if (request.method == "OPTIONS") {
        // CORS preflight from browsers (the finder page, web clients).
        HttpResponse r = HttpResponse::empty(204);
        // A bare 204 without CORS headers makes the browser refuse the cross-origin call.
        if (route && !route->crossOrigin) {
            r.crossOrigin = false;
            co_return r;
        }
        r.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD");
        const QByteArray asked = request.header("access-control-request-headers");
        // Echoes the headers the browser asked for, so handlers need not list theirs.
        r.setHeader("Access-Control-Allow-Headers", asked.isEmpty() ? QByteArray("*") : asked);
        r.setHeader("Access-Control-Max-Age", "86400");
        co_return r;
    }
    if (!route)
        co_return HttpResponse::json(404, QJsonObject{{QStringLiteral("message"), QStringLiteral("no Route matched with those values")}});
    // Copied out of the table before the wait: route() could replace the entry while the handler
    // is suspended, and with it anything the handler has captured.
    const HttpHandler handler = route->handler;
    const bool crossOrigin = route->crossOrigin;
    HttpResponse response = co_await handler(std::move(request));
    // Only ever switches the flag off, so a handler that cleared it itself on a cross-origin route
    // keeps its choice.
    if (!crossOrigin)
        response.crossOrigin = false;
    co_return response;
}
