/*
 * Drives an incremental HTTP parser and compares what it reports with lists of short texts. run()
 * appends one piece at a time and calls next() until the parser wants more bytes or fails, writing
 * each step down as a line; steps_data() holds the pieces with the lines they must give, and
 * steps() compares the two. A request shows up as two steps, its head and then the whole request,
 * which takeRequest() hands out. headersAndQuery() calls the parser directly to look at the fields
 * that the texts leave out.
 */
#include "backend/local/http_request.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The local backend's HTTP request parser, fed the bytes of one connection in the pieces a
// network hands them over: heads and bodies split anywhere, requests sent back to back, bodies
// by length and in chunks, and the limits that end a connection.
class HttpRequestParserTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void steps_data();
    void steps();
    void headersAndQuery();
};

namespace {

using Pieces = QList<QByteArray>;

// The texts in steps_data() depend on this exact format: a query appears only when there is one,
// while "body=" is written even for an empty body.
QByteArray describe(const HttpRequest &request, bool keepAlive)
{
    QByteArray text = request.method + ' ' + request.path;
    if (!request.rawQuery.isEmpty())
        text += " ?" + request.rawQuery;
    return text + " body=" + request.body + (keepAlive ? " keep" : " close");
}

// Feeds the pieces one by one and lists every step but "need more" as text, then what is left
// in the buffer.
QList<QByteArray> run(const Pieces &pieces, qint64 maxBody)
{
    HttpRequestParser parser(maxBody);
    QList<QByteArray> steps;
    for (const QByteArray &piece : pieces) {
        parser.append(piece);
        // One piece can complete several steps, even several requests, so the parser is asked
        // until it needs more. Asking once per piece would leave pipelined requests in the buffer.
        while (true) {
            const HttpRequestParser::Step step = parser.next();
            if (step == HttpRequestParser::Step::NeedMore)
                break;
            if (step == HttpRequestParser::Step::Head) {
                steps.append(parser.expectsContinue() ? "head, continue" : "head");
            } else if (step == HttpRequestParser::Step::Request) {
                // Read before takeRequest() and not within the same call, because C++ does not fix
                // the order in which arguments are evaluated.
                const bool keepAlive = parser.keepAlive();
                steps.append(describe(parser.takeRequest(), keepAlive));
            } else {
                const auto &failure = parser.failure();
                // The unread count is listed only when it is not zero, so a row without it also
                // states that none was reported.
                steps.append("fail " + QByteArray::number(failure.status) + ' ' + failure.message
                             + (failure.unread ? " unread " + QByteArray::number(failure.unread) : QByteArray()));
                break;   // and again for whatever comes later: nothing more is read
            }
        }
    }
    // Bytes that no step has consumed. A row whose list has no "left" entry thereby checks that
    // the buffer ended up empty.
    if (parser.buffered() > 0)
        steps.append("left " + QByteArray::number(parser.buffered()));
    return steps;
}

// Every split of `bytes` into single bytes: the hardest way a network can hand them over.
Pieces bytewise(const QByteArray &bytes)
{
    Pieces pieces;
    for (char c : bytes)
        pieces.append(QByteArray(1, c));
    return pieces;
}

} // namespace

void HttpRequestParserTest::steps_data()
{
    // "pieces" and "expected" have the same type, so QTest's type check would not notice the two
    // swapped in a row.
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<qint64>("maxBody");
    QTest::addColumn<QList<QByteArray>>("expected");

    // Typed as qint64 to match the maxBody column; a plain int would fail QTest's type check.
    const qint64 max = 1024;
    const QByteArray get = "GET /rest/v1/pets HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray post = "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    // Two chunks, 5 and 6 bytes long, make "hello world". The ";ext=1" after the second size is an
    // extension that must not end up in the body, and the chunk of size 0 with the blank line ends
    // the request.
    const QByteArray chunked = "PATCH /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n";
    using L = QList<QByteArray>;

    QTest::newRow("one piece") << Pieces{get} << max << L{"head", "GET /rest/v1/pets body= keep"};
    QTest::newRow("head split byte by byte") << bytewise(get) << max << L{"head", "GET /rest/v1/pets body= keep"};
    QTest::newRow("head split inside the blank line")
        << Pieces{"GET /a HTTP/1.1\r\nHost: x\r", "\n\r", "\n"} << max << L{"head", "GET /a body= keep"};
    QTest::newRow("sized body split byte by byte")
        << bytewise(post) << max << L{"head", "POST /auth/v1/token ?grant_type=password body=hello keep"};
    QTest::newRow("chunked body split byte by byte")
        << bytewise(chunked) << max << L{"head", "PATCH /a body=hello world keep"};
    // The X-Sum line after the last chunk has to be consumed with the request: otherwise it would
    // be left in the buffer or taken for the next request line.
    QTest::newRow("chunked body with trailers")
        << Pieces{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"} << max
        << L{"head", "POST /a body=abc keep"};
    QTest::newRow("pipelined in one piece")
        << Pieces{get + post + chunked} << max
        << L{"head", "GET /rest/v1/pets body= keep", "head", "POST /auth/v1/token ?grant_type=password body=hello keep",
             "head", "PATCH /a body=hello world keep"};
    QTest::newRow("pipelined, the second still coming")
        << Pieces{get + post.left(30)} << max << L{"head", "GET /rest/v1/pets body= keep", "left 30"};
    // Without its last two bytes the body is "hel". The second head is reported and gone from the
    // buffer, while the 3 body bytes wait there for the rest.
    QTest::newRow("pipelined, the second's body still coming")
        << Pieces{get + post.chopped(2)} << max
        << L{"head", "GET /rest/v1/pets body= keep", "head", "left 3"};
    // Only the path is decoded: %20 becomes a space, but the query keeps its %2B, so that an
    // encoded separator can still be told from a real one when the items are split.
    QTest::newRow("percent-decoded path, fragment dropped, method upper-cased")
        << Pieces{"get /storage/v1/object/a%20b.png?x=1%2B2#top HTTP/1.1\r\n\r\n"} << max
        << L{"head", "GET /storage/v1/object/a b.png ?x=1%2B2 body= keep"};
    QTest::newRow("HTTP/1.0 closes by default")
        << Pieces{"GET / HTTP/1.0\r\n\r\n"} << max << L{"head", "GET / body= close"};
    QTest::newRow("HTTP/1.0 asking for keep-alive")
        << Pieces{"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"} << max << L{"head", "GET / body= keep"};
    QTest::newRow("HTTP/1.1 asking to close")
        << Pieces{"GET / HTTP/1.1\r\nConnection: close\r\n\r\n"} << max << L{"head", "GET / body= close"};
    // The head step has to come before the body, since such a client may hold the body back until
    // it is told to continue.
    QTest::newRow("expect 100-continue with a body")
        << Pieces{"PUT /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", "ok"} << max
        << L{"head, continue", "PUT /a body=ok keep"};
    // With no body announced there is nothing to wait for, so the step is a plain "head".
    QTest::newRow("expect 100-continue without a body")
        << Pieces{"PUT /a HTTP/1.1\r\nExpect: 100-continue\r\n\r\n"} << max << L{"head", "PUT /a body= keep"};

    QTest::newRow("head over the limit, never ended")
        << Pieces{"GET /a HTTP/1.1\r\nX: " + QByteArray(HttpRequestParser::maxHeadSize, 'a')} << max
        << L{"fail 431 Request header too large"};
    // Refused on the announced length alone, before any head step: 2000 is over 1024, and with 4
    // bytes already here 1996 are still to come.
    QTest::newRow("sized body over the limit: what is still to come is counted")
        << Pieces{"POST /a HTTP/1.1\r\nContent-Length: 2000\r\n\r\nabcd"} << max
        << L{"fail 413 Payload too large unread 1996"};
    // Sizes are hexadecimal: 200 is 512 and 201 is 513, together 1025, one byte over the limit.
    // The second size line is enough to fail, before any of its data arrives.
    QTest::newRow("chunks adding up over the limit")
        << Pieces{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + QByteArray(512, 'a')
                  + "\r\n201\r\n"} << max << L{"head", "fail 413 Payload too large"};
    // The largest signed 64-bit number: adding even one byte to it would overflow, yet it must end
    // as an ordinary 413.
    QTest::newRow("chunk size near the 64-bit limit")
        << Pieces{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n"} << max
        << L{"head", "fail 413 Payload too large"};
    QTest::newRow("chunk size not hexadecimal")
        << Pieces{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"} << max
        << L{"head", "fail 400 Malformed chunked body"};
    // No line end ever comes, so the parser has to give up by itself instead of buffering digits
    // for as long as they arrive.
    QTest::newRow("chunk size line that never ends")
        << Pieces{"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(2000, '1')} << max
        << L{"head", "fail 400 Malformed chunked body"};
    QTest::newRow("Content-Length not a number")
        << Pieces{"POST /a HTTP/1.1\r\nContent-Length: 12a\r\n\r\n"} << max << L{"fail 400 Invalid Content-Length"};
    QTest::newRow("Content-Length negative")
        << Pieces{"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n"} << max << L{"fail 400 Invalid Content-Length"};
    QTest::newRow("request line without version")
        << Pieces{"GET /a\r\n\r\n"} << max << L{"fail 400 Malformed request line"};
    QTest::newRow("request line of another protocol")
        << Pieces{"GET /a SPDY/3\r\n\r\n"} << max << L{"fail 400 Malformed request line"};
    QTest::newRow("header without a colon")
        << Pieces{"GET /a HTTP/1.1\r\nHost x\r\n\r\n"} << max << L{"fail 400 Malformed header"};
    // The failure is listed once for each piece, as next() repeats it. The first piece is no
    // longer in the buffer, and the 39 bytes of the second stay there unread.
    QTest::newRow("nothing read after a failure")
        << Pieces{"GET /a\r\n\r\n", get} << max
        << L{"fail 400 Malformed request line", "fail 400 Malformed request line", "left 39"};
}

void HttpRequestParserTest::steps()
{
    QFETCH(Pieces, pieces);
    QFETCH(qint64, maxBody);
    QFETCH(QList<QByteArray>, expected);
    QCOMPARE(run(pieces, maxBody), expected);
}

void HttpRequestParserTest::headersAndQuery()
{
    HttpRequestParser parser;
    // Has two spaces before and one after the content type to show the trimming, and a query with
    // a plus sign, an encoded ampersand and a name without a value.
    parser.append("POST /rest/v1/pets?select=name,age&name=eq.Rex+Jr&note=a%26b&flag HTTP/1.1\r\n"
                  "Content-Type:  application/json \r\n"
                  "X-Client-Info: supabase-js/2\r\n"
                  "Content-Length: 2\r\n\r\n{}");
    QCOMPARE(parser.next(), HttpRequestParser::Step::Head);
    QCOMPARE(parser.next(), HttpRequestParser::Step::Request);
    const HttpRequest request = parser.takeRequest();
    // Names lower case, values trimmed, looked up in any case.
    QCOMPARE(request.headers.first().first, QByteArray("content-type"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("x-client-info"), QByteArray("supabase-js/2"));
    QCOMPARE(request.header("authorization"), QByteArray());
    QCOMPARE(request.body, QByteArray("{}"));
    // The query is split before it is decoded: %26 turns into an ampersand inside the value of
    // `note` instead of starting a new item. The plus sign becomes a space, and `flag` gets an
    // empty value.
    const QList<QPair<QString, QString>> items{
        {u"select"_s, u"name,age"_s}, {u"name"_s, u"eq.Rex Jr"_s}, {u"note"_s, u"a&b"_s}, {u"flag"_s, QString()}};
    QCOMPARE(request.queryItems(), items);
    QCOMPARE(request.queryValue(u"note"), QStringLiteral("a&b"));
    QCOMPARE(parser.buffered(), 0);
}

QTEST_GUILESS_MAIN(HttpRequestParserTest)
#include "http_request_parser_test.moc"
