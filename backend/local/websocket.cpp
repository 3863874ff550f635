/*
 * Turns the byte stream of an upgraded socket into whole messages and writes server frames back.
 * Arriving bytes are appended to m_buffer, and process() cuts complete frames off its front,
 * unmasks them and gathers data fragments in m_message until the final one triggers a signal.
 * Pings and the peer's close are answered on the way through sendFrame(). m_closing is set once,
 * by close() or by the peer's close frame, and is never reset: from then on nothing more is parsed
 * and no text is sent.
 */
#include "backend/local/websocket.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace {
// How long close() waits for the socket to disconnect before aborting it.
constexpr int closeTimeoutMs = 5000;
}

QByteArray WebSocketConnection::acceptKey(const QByteArray &key)
{
    // The key is hashed exactly as passed, so the caller strips any surrounding whitespace. The
    // raw 20-byte digest is encoded, not its hex form, which gives 28 characters.
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
}

WebSocketConnection::WebSocketConnection(QTcpSocket *socket, QUrl requestUrl, QByteArray pending, QObject *parent)
    : QObject(parent), m_socket(socket), m_url(std::move(requestUrl)), m_buffer(std::move(pending))
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &WebSocketConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &WebSocketConnection::onDisconnected);
    // Frames that came with the handshake are read once the new owner is connected.
    QTimer::singleShot(0, this, &WebSocketConnection::onReadyRead);
}

WebSocketConnection::~WebSocketConnection()
{
    // The socket is a child, destroyed only in ~QObject. Cutting its signals here keeps a late
    // disconnect from reaching slots of an object whose members are already gone.
    if (m_socket)
        m_socket->disconnect(this);
}

bool WebSocketConnection::isOpen() const
{
    return m_socket && !m_closing && m_socket->state() == QAbstractSocket::ConnectedState;
}

void WebSocketConnection::onDisconnected()
{
    // m_gone is never cleared, so disconnected() is emitted at most once.
    if (std::exchange(m_gone, true))
        return;
    Q_EMIT disconnected();
}

void WebSocketConnection::onReadyRead()
{
    if (!m_socket || m_closing)
        return;
    m_buffer += m_socket->readAll();
    process();
}

void WebSocketConnection::process()
{
    // Two bytes are the shortest header. Each early return for missing bytes leaves m_buffer
    // untouched, so the same frame is parsed again from its start when more data arrives.
    while (!m_closing && m_buffer.size() >= 2) {
        const auto *bytes = reinterpret_cast<const uchar *>(m_buffer.constData());
        const bool fin = bytes[0] & 0x80;
        const quint8 opcode = bytes[0] & 0x0f;
        const bool masked = bytes[1] & 0x80;
        if (bytes[0] & 0x70)
            return close(ProtocolError, QStringLiteral("reserved bits set"));
        if (!masked)
            return close(ProtocolError, QStringLiteral("client frames must be masked"));
        qsizetype header = 2;
        quint64 length = bytes[1] & 0x7f;
        // 126 and 127 announce a 16-bit or 64-bit big-endian length. A 300-byte payload arrives as
        // 126, 0x01, 0x2C: header is 4 and, with the 4 mask bytes, frameSize is 308.
        if (length == 126) {
            if (m_buffer.size() < 4)
                return;
            length = qFromBigEndian<quint16>(bytes + 2);
            header = 4;
        } else if (length == 127) {
            if (m_buffer.size() < 10)
                return;
            length = qFromBigEndian<quint64>(bytes + 2);
            header = 10;
        }
        const bool control = opcode & 0x08;
        if (control) {
            if (!fin || length > 125 || (opcode != 0x8 && opcode != 0x9 && opcode != 0xA))
                return close(ProtocolError, QStringLiteral("invalid control frame"));
        } else {
            // A continuation (0x0) needs an open message, and a new text or binary frame needs
            // that none is open.
            if (opcode > 0x2 || (opcode == 0x0) != (m_messageOpcode != 0))
                return close(ProtocolError, QStringLiteral("unexpected frame"));
            // Refused on the header: nothing of an oversized message is kept.
            if (length > quint64(m_maxMessage) || quint64(m_message.size()) + length > quint64(m_maxMessage))
                return close(TooMuchData, QStringLiteral("message too big"));
        }
        // The size checks above keep length small enough here for the conversion to qsizetype.
        const qsizetype frameSize = header + 4 + qsizetype(length);
        if (m_buffer.size() < frameSize)
            return;
        const uchar *mask = bytes + header;
        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        for (qsizetype i = 0; i < qsizetype(length); ++i)
            payload[i] = char(bytes[header + 4 + i] ^ mask[i % 4]);
        // Removal invalidates bytes and mask, so the payload was copied out first. It also comes
        // before any signal, so a handler that calls close() finds the frame already consumed.
        m_buffer.remove(0, frameSize);

        if (opcode == 0x8) {
            // The peer closes: answer with the same code and end the connection.
            sendFrame(0x8, payload.left(2));
            m_closing = true;
            if (m_socket)
                m_socket->disconnectFromHost();
            return;
        }
        // A ping between two fragments leaves m_message and m_messageOpcode alone, so the open
        // message continues afterwards.
        if (opcode == 0x9) {
            sendFrame(0xA, payload);
            continue;
        }
        if (opcode == 0xA)
            continue;
        if (opcode != 0x0)
            m_messageOpcode = opcode;
        m_message += payload;
        if (!fin)
            continue;
        // Both fields are reset before the signal, leaving the next frame free to start a new
        // message. Decoding waits until here because a fragment may end in the middle of a UTF-8
        // character.
        const QByteArray message = std::exchange(m_message, QByteArray());
        const quint8 kind = std::exchange(m_messageOpcode, quint8(0));
        if (kind == 0x1) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder(message);
            if (decoder.hasError())
                return close(InvalidData, QStringLiteral("text is not UTF-8"));
            Q_EMIT textMessageReceived(text);
        } else {
            Q_EMIT binaryMessageReceived(message);
        }
    }
}

// Writes one unfragmented, unmasked frame using the shortest length form: 125 bytes take one
// length byte, 126 take three, 65536 take nine. Without a connected socket the frame is dropped
// silently.
void WebSocketConnection::sendFrame(quint8 opcode, const QByteArray &payload)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    frame += char(0x80 | opcode);
    const quint64 length = quint64(payload.size());
    if (length < 126) {
        frame += char(length);
    } else if (length <= 0xffff) {
        frame += char(126);
        frame += char(length >> 8);
        frame += char(length & 0xff);
    } else {
        frame += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((length >> shift) & 0xff);
    }
    frame += payload;
    m_socket->write(frame);
}

void WebSocketConnection::sendTextMessage(const QString &text)
{
    if (!m_closing)
        sendFrame(0x1, text.toUtf8());
}

void WebSocketConnection::close(CloseCode code, const QString &reason)
{
    if (m_closing || !m_socket)
        return;
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian<quint16>(code, payload.data());
    // With the 2-byte code the payload is at most 122 bytes, within the 125 a control frame may
    // carry.
    payload += reason.toUtf8().left(120);
    sendFrame(0x8, payload);
    m_closing = true;
    m_buffer.clear();
    m_message.clear();
    QTcpSocket *socket = m_socket;
    // disconnectFromHost() lets pending writes finish, so the close frame still goes out. The
    // socket is also the timer's context object, so the abort is dropped if the socket is
    // destroyed first.
    socket->disconnectFromHost();
    // A peer that neither answers nor leaves is cut off.
    QTimer::singleShot(closeTimeoutMs, socket, [socket] { socket->abort(); });
}
