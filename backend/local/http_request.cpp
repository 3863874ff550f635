/*
 * Turns the raw bytes of a connection into requests and looks up their headers and query items.
 * next() is a state machine: Head reads the request line and headers and chooses how the body is
 * sized, Body or Chunked collects it, and a finished request returns the state to Head with later
 * bytes still buffered. Bytes leave the buffer only in whole heads, chunks and bodies, so after
 * NeedMore the same step is simply tried again. A failure leads to Done, which no call leaves.
 */
#include "backend/local/http_request.h"

namespace {

QByteArray percentDecode(QByteArray text, bool plusIsSpace)
{
    // Done before percent-decoding so that an encoded plus survives: a+b%2Bc becomes "a b+c".
    if (plusIsSpace)
        text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(text);
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString HttpRequest::clientAddress() const
{
    bool ipv4 = false;
    const quint32 v4 = peer.toIPv4Address(&ipv4);
    return ipv4 ? QHostAddress(v4).toString() : peer.toString();
}

QList<QPair<QString, QString>> HttpRequest::queryItems() const
{
    QList<QPair<QString, QString>> items;
    for (const QByteArray &part : rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        // Split first and decode after, so an encoded & or = inside a value does not cut it. x=a=b
        // gives x and "a=b"; a bare x gives x with an empty value.
        const qsizetype eq = part.indexOf('=');
        const QByteArray key = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        items.append(qMakePair(QString::fromUtf8(percentDecode(key, true)), QString::fromUtf8(percentDecode(value, true))));
    }
    return items;
}

QString HttpRequest::queryValue(QStringView name) const
{
    // The first item of that name wins; an absent one and an empty one look alike to the caller.
    for (const auto &[key, value] : queryItems()) {
        if (key == name)
            return value;
    }
    return {};
}

HttpRequestParser::Step HttpRequestParser::fail(int status, const char *message, qint64 unread)
{
    m_failure = Failure{status, QByteArray(message), unread};
    m_keepAlive = false;
    m_state = State::Done;
    m_buffer.clear();
    return Step::Failed;
}

HttpRequestParser::Step HttpRequestParser::next()
{
    while (true) {
        switch (m_state) {
        case State::Done:
            return Step::Failed;
        case State::Head:
            return readHead();
        case State::Body:
            // Without a body m_remaining is 0, so the request is complete at once and needs no
            // further bytes.
            if (m_buffer.size() < m_remaining)
                return Step::NeedMore;
            m_request.body = m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining);
            m_state = State::Head;
            return Step::Request;
        case State::Chunked:
            if (const std::optional<Step> step = readChunk())
                return *step;
            break;   // one chunk read: on with the next
        }
    }
}

HttpRequestParser::Step HttpRequestParser::readHead()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > maxHeadSize)
            return fail(431, "Request header too large");
        return Step::NeedMore;
    }
    // Counted before parseHead(), because a failure there empties the buffer.
    const qint64 bodyHere = m_buffer.size() - (end + 4);
    if (!parseHead(m_buffer.left(end))) {
        // A body too large to read: what is still to come is what was announced minus what came.
        if (m_failure.unread > 0)
            m_failure.unread -= bodyHere;
        return Step::Failed;
    }
    m_buffer.remove(0, end + 4);
    return Step::Head;
}

// Chunked: size line, data, CRLF; a zero size ends the body (trailers ignored). Answers nothing
// after one chunk of data: the caller reads the next.
std::optional<HttpRequestParser::Step> HttpRequestParser::readChunk()
{
    const qsizetype lineEnd = m_buffer.indexOf("\r\n");
    if (lineEnd < 0) {
        if (m_buffer.size() > maxChunkLine)
            return fail(400, "Malformed chunked body");
        return Step::NeedMore;
    }
    bool ok = false;
    // Hexadecimal, with extensions after a semicolon dropped: "1A;x=1" means 26 bytes.
    const qint64 size = m_buffer.left(lineEnd).split(';').first().trimmed().toLongLong(&ok, 16);
    if (!ok || size < 0)
        return fail(400, "Malformed chunked body");
    if (size == 0) {
        const qsizetype trailerEnd = m_buffer.indexOf("\r\n\r\n", lineEnd);
        // Without trailers the blank line follows the size line directly: with a single 0 as size,
        // lineEnd is 1 and the body ends after 5 bytes.
        const qsizetype endOfBody = m_buffer.mid(lineEnd, 2) == "\r\n" && m_buffer.mid(lineEnd + 2, 2) == "\r\n"
            ? lineEnd + 4 : (trailerEnd < 0 ? -1 : trailerEnd + 4);
        if (endOfBody < 0)
            return Step::NeedMore;
        m_buffer.remove(0, endOfBody);
        m_state = State::Head;
        return Step::Request;
    }
    // Compared by subtraction: a size near the 64-bit limit must not wrap the sum.
    if (size > m_maxBody - m_request.body.size())
        return fail(413, "Payload too large");
    // Waits for the whole chunk and its closing CRLF: for size 5 with a one-digit size line that
    // is 1 + 2 + 5 + 2 = 10 bytes.
    if (m_buffer.size() < lineEnd + 2 + size + 2)
        return Step::NeedMore;
    m_request.body += m_buffer.mid(lineEnd + 2, size);
    m_buffer.remove(0, lineEnd + 2 + size + 2);
    return std::nullopt;
}

bool HttpRequestParser::parseHead(const QByteArray &head)
{
    // A fresh request also brings its own cancellation, not shared with the request before it.
    m_request = HttpRequest();
    m_expectsContinue = false;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        fail(400, "Malformed request line");
        return false;
    }
    m_request.method = requestLine[0].toUpper();
    const QByteArray &target = requestLine[1];
    const qsizetype q = target.indexOf('?');
    m_request.rawPath = q < 0 ? target : target.left(q);
    m_request.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
    const qsizetype hash = m_request.rawQuery.indexOf('#');
    if (hash >= 0)
        m_request.rawQuery.truncate(hash);
    // A plus sign stays a plus in the path, unlike in the query.
    m_request.path = percentDecode(m_request.rawPath, false);
    const bool http10 = requestLine[2] == "HTTP/1.0";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            fail(400, "Malformed header");
            return false;
        }
        m_request.headers.append(qMakePair(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()));
    }
    const QByteArray connection = m_request.header("connection").toLower();
    // HTTP/1.0 closes unless asked to keep the connection; other 1.x versions keep it unless asked
    // to close.
    m_keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
    const QByteArray transfer = m_request.header("transfer-encoding").toLower();
    const QByteArray lengthText = m_request.header("content-length");
    // Chunked wins when both headers are present; Content-Length is then not parsed.
    if (transfer.contains("chunked")) {
        m_state = State::Chunked;
    } else if (!lengthText.isEmpty()) {
        bool ok = false;
        const qint64 length = lengthText.toLongLong(&ok);
        if (!ok || length < 0) {
            fail(400, "Invalid Content-Length");
            return false;
        }
        if (length > m_maxBody) {
            // Passes on the full announced length, from which readHead() takes what already came:
            // 20,000,000 announced with 5,000 here leaves 19,995,000 unread.
            fail(413, "Payload too large", length);
            return false;
        }
        m_remaining = length;
        m_state = State::Body;
    } else {
        m_remaining = 0;
        m_state = State::Body;
    }
    // With no body to wait for, the Expect header is ignored.
    m_expectsContinue = (m_state != State::Body || m_remaining > 0)
        && m_request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    return true;
}
