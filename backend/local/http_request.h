#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include "backend/local/cancellation.h"

#include <memory>
#include <optional>
#include <utility>

// One HTTP request as the services see it. Header names are lower case.
struct HttpRequest
{
    QByteArray method;   // upper case, e.g. "GET"
    QByteArray path;     // percent-decoded path, UTF-8, e.g. "/rest/v1/pets"
    QByteArray rawPath;  // as sent, still percent-encoded
    QByteArray rawQuery; // the part after '?', still encoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;
    std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();

    QByteArray header(QByteArrayView name) const;
    // The client's address as text (an IPv4 address also when it came as IPv6-mapped).
    QString clientAddress() const;
    // Query items decoded the way browsers and PostgREST encode them ('+' is a space).
    QList<QPair<QString, QString>> queryItems() const;
    QString queryValue(QStringView name) const;
};

// Reads the requests of one HTTP/1.1 connection out of the bytes as they arrive, in whatever
// pieces: a head (request line and headers), then a body sized by Content-Length or sent in
// chunks. Requests sent back to back (pipelined) come out one by one, in order. Knows no socket:
// the connection feeds it and acts on what next() answers.
class HttpRequestParser
{
public:
    enum class Step {
        NeedMore,   // the buffered bytes end inside a request
        Head,       // a head was read: request() holds method, path and headers, no body yet
        Request,    // a whole request was read: takeRequest()
        Failed,     // the bytes break the protocol or a limit: failure() says how to answer
    };
    struct Failure
    {
        int status = 0;
        QByteArray message;
        // Body bytes the client announced but has not sent yet: the connection may swallow
        // them before closing, so that a client still sending sees the answer, not a reset.
        qint64 unread = 0;
    };

    static constexpr qsizetype maxHeadSize = 64 * 1024;
    static constexpr qsizetype maxChunkLine = 1024;

    explicit HttpRequestParser(qint64 maxBodySize = 10 * 1024 * 1024) : m_maxBody(maxBodySize) {}

    void setMaxBodySize(qint64 bytes) { m_maxBody = bytes; }
    void append(const QByteArray &bytes) { m_buffer += bytes; }
    qsizetype buffered() const { return m_buffer.size(); }
    // The bytes after the last head or request read (a websocket's first frames after its
    // handshake); the parser is empty afterwards.
    QByteArray takeBuffered() { return std::exchange(m_buffer, QByteArray()); }

    // Reads on from where the last call stopped. After Head, call again for the body; after
    // Request, take it before calling again; after Failed the connection is done.
    Step next();

    const HttpRequest &request() const { return m_request; }
    HttpRequest takeRequest() { return std::exchange(m_request, HttpRequest()); }
    const Failure &failure() const { return m_failure; }
    // Of the request last read: whether the connection stays open after the answer.
    bool keepAlive() const { return m_keepAlive; }
    // Of the head last read: the client waits for "100 Continue" before it sends the body.
    bool expectsContinue() const { return m_expectsContinue; }

private:
    enum class State { Head, Body, Chunked, Done };

    Step fail(int status, const char *message, qint64 unread = 0);
    Step readHead();
    std::optional<Step> readChunk();
    bool parseHead(const QByteArray &head);

    QByteArray m_buffer;
    HttpRequest m_request;
    Failure m_failure;
    State m_state = State::Head;
    qint64 m_maxBody;
    qint64 m_remaining = 0;
    bool m_keepAlive = true;
    bool m_expectsContinue = false;
};
