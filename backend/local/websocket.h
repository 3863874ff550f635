#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QTcpSocket;

// The server side of one websocket (RFC 6455) after the HTTP upgrade: text and binary messages,
// fragmented or whole, ping and pong, and the closing handshake. It refuses what a server must
// refuse by closing the connection: an unmasked client frame or reserved bits (1002), a message
// over the size limit as soon as its frame header announces it, before any of it is buffered
// (1009), and text that is not UTF-8 (1007).
class WebSocketConnection : public QObject
{
    Q_OBJECT
public:
    enum CloseCode : quint16 {
        Normal = 1000,
        GoingAway = 1001,
        ProtocolError = 1002,
        InvalidData = 1007,
        PolicyViolated = 1008,
        TooMuchData = 1009,
    };

    // Takes over `socket`, whose handshake is answered; `pending` holds bytes that arrived after it.
    WebSocketConnection(QTcpSocket *socket, QUrl requestUrl, QByteArray pending, QObject *parent = nullptr);
    ~WebSocketConnection() override;

    // The path and query of the upgrade request.
    QUrl requestUrl() const { return m_url; }
    void setMaxMessageSize(qint64 bytes) { m_maxMessage = bytes; }
    bool isOpen() const;

    void sendTextMessage(const QString &text);
    // Sends a close frame and ends the connection once it is out.
    void close(CloseCode code = Normal, const QString &reason = {});

    // The answer to a valid upgrade request's Sec-WebSocket-Key.
    static QByteArray acceptKey(const QByteArray &key);

Q_SIGNALS:
    void textMessageReceived(const QString &text);
    void binaryMessageReceived(const QByteArray &data);
    void disconnected();

private:
    void onReadyRead();
    void process();
    void sendFrame(quint8 opcode, const QByteArray &payload);
    void onDisconnected();

    QPointer<QTcpSocket> m_socket;
    QUrl m_url;
    QByteArray m_buffer;
    QByteArray m_message;   // the fragments of a message so far
    quint8 m_messageOpcode = 0; // 1 text, 2 binary, 0 when no message is open
    qint64 m_maxMessage = 1024 * 1024;
    bool m_closing = false;
    bool m_gone = false;
};
