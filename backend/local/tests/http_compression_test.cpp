// Which answers the local backend compresses, and that what it sends inflates to the same bytes.
#include "backend/local/http_compression.h"
#include "backend/local/http_server.h"

#include <QTest>

#include <zlib.h>

namespace {

// Gives an empty array when zlib cannot set up or the data is corrupt or cut short, so a broken
// answer fails the comparison with the expected body instead of passing half inflated.
QByteArray gunzip(const QByteArray &data)
{
    z_stream stream{};
    // 15 allows the largest window, and the added 16 makes zlib accept only a gzip wrapper: a bare
    // deflate or zlib stream ends in an error.
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return {};
    QByteArray out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    int result = Z_OK;
    // Each turn moves one buffer into `out`, so a body of 600,000 bytes takes about 37 turns of
    // 16,384. Input that ends early makes inflate() return Z_BUF_ERROR once it can get no further,
    // which ends the loop.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// The first match wins, and an absent header reads the same as an empty one.
QByteArray headerOf(const HttpResponse &response, QByteArrayView name)
{
    for (const auto &[key, value] : response.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Text that compresses, of about `size` bytes.
QByteArray rows(qsizetype size)
{
    QByteArray text = "[";
    // Adds whole rows until the size is reached: 300 gives seven rows of 45 bytes after the
    // bracket, 316 bytes in all. The last comma then makes way for the closing bracket. A size
    // below 2 would add no row, and chop() would take the opening bracket.
    for (int i = 0; text.size() < size; ++i)
        text += "{\"pet_id\":\"" + QByteArray::number(i) + "\",\"name\":\"Luna\",\"species\":\"Dog\"},";
    text.chop(1);
    return text + "]";
}

} // namespace

class HttpCompressionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answer_compressedOnlyWhereItHelps_data();
    void answer_compressedOnlyWhereItHelps();
};

void HttpCompressionTest::answer_compressedOnlyWhereItHelps_data()
{
    QTest::addColumn<QByteArray>("contentType");
    // QTest checks the type of each value against its column, hence the qsizetype casts in the
    // rows.
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QByteArray>("acceptEncoding");
    QTest::addColumn<bool>("compressed");
    QTest::newRow("JSON rows") << QByteArray("application/json; charset=utf-8") << qsizetype(8000)
                               << QByteArray("gzip, deflate, br") << true;
    QTest::newRow("PostgREST's own type") << QByteArray("application/vnd.pgrst.object+json") << qsizetype(4000)
                                          << QByteArray("gzip") << true;
    QTest::newRow("a page") << QByteArray("text/html; charset=utf-8") << qsizetype(4000) << QByteArray("br, gzip")
                            << true;
    // The coding's name counts in any case, and a quality above zero still accepts it.
    QTest::newRow("a script") << QByteArray("text/javascript; charset=utf-8") << qsizetype(4000)
                              << QByteArray("GZIP;q=0.5") << true;
    QTest::newRow("an SVG picture") << QByteArray("image/svg+xml") << qsizetype(4000) << QByteArray("gzip") << true;
    QTest::newRow("a long row list") << QByteArray("application/json") << qsizetype(600000) << QByteArray("gzip")
                                     << true;
    QTest::newRow("larger than 4 MiB") << QByteArray("application/json") << qsizetype(5 * 1024 * 1024)
                                       << QByteArray("gzip") << false;
    QTest::newRow("too small to gain") << QByteArray("application/json") << qsizetype(300) << QByteArray("gzip")
                                       << false;
    QTest::newRow("client takes none") << QByteArray("application/json") << qsizetype(8000) << QByteArray()
                                       << false;
    // In HTTP q=0 means "not acceptable", so finding the word gzip in the header is not enough.
    QTest::newRow("client refuses gzip") << QByteArray("application/json") << qsizetype(8000)
                                         << QByteArray("gzip;q=0, identity") << false;
    QTest::newRow("only another coding") << QByteArray("application/json") << qsizetype(8000) << QByteArray("br")
                                         << false;
    // The body is the same compressible text as in the other rows, so only the content type keeps
    // it plain.
    QTest::newRow("a photo") << QByteArray("image/jpeg") << qsizetype(8000) << QByteArray("gzip") << false;
}

void HttpCompressionTest::answer_compressedOnlyWhereItHelps()
{
    QFETCH(QByteArray, contentType);
    QFETCH(qsizetype, size);
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(bool, compressed);
    const QByteArray body = rows(size);
    HttpResponse response = HttpResponse::raw(200, body, contentType);
    compressForClient(response, acceptEncoding);
    QCOMPARE(headerOf(response, "content-encoding"), compressed ? QByteArray("gzip") : QByteArray());
    if (compressed) {
        QVERIFY(response.body.size() < body.size() / 4);
        QCOMPARE(gunzip(response.body), body);
    } else {
        QCOMPARE(response.body, body);
    }
    // Text answers carry Vary even when sent plain, since a cache must not hand one client's
    // coding to another. Only image/jpeg counts as non-text here: a row with another such type
    // needs this condition extended.
    const bool text = !contentType.startsWith("image/jpeg");
    QCOMPARE(headerOf(response, "vary"), text ? QByteArray("Accept-Encoding") : QByteArray());

    // An answer that is already encoded is left alone.
    HttpResponse encoded = HttpResponse::raw(200, body, contentType);
    encoded.setHeader("Content-Encoding", "br");
    compressForClient(encoded, acceptEncoding);
    QCOMPARE(encoded.body, body);
}

QTEST_GUILESS_MAIN(HttpCompressionTest)
#include "http_compression_test.moc"
