/*
 * Plays the HTTP server for tests by turning raw socket bytes into recorded requests and canned
 * answers. Each accepted socket feeds process(), which collects its bytes in m_buffers until a
 * whole request is there. The request then goes into requests and through the responder, and
 * received() is emitted before any answer is written.
 */
#include "recording_server.h"

#include <QTcpSocket>

RecordingServer::RecordingServer(QObject *parent) : QObject(parent)
{
    m_responder = [](const RecordedRequest &) { return CannedResponse{200, "{}"}; };
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingServer::onConnection);
    // Port 0 lets the system pick a free port, which url() reads back from the server.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl RecordingServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void RecordingServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { process(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void RecordingServer::process(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may hold several requests or part of one, so this loops until the buffer runs
    // short.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() < 2)
            return;
        request.method = requestLine[0];
        request.target = requestLine[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // The 4 is the blank line's "\r\n\r\n": with headerEnd 50 and length 10, 64 bytes are
        // needed. Until then the buffer stays whole and is parsed again from its start.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        requests.append(request);
        const CannedResponse response = m_responder(request);
        Q_EMIT received();
        // A hanging request is still recorded and signalled, and its socket stays open.
        if (response.hang)
            continue;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n" + response.body;
        socket->write(out);
    }
}
