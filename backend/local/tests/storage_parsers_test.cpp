/*
 * Checks how storage requests are taken apart and how uploads are judged by their bytes. Tables
 * feed the parsers for routes, form bodies, type lists and object keys, while encoded and jpegHead
 * make picture bytes for the imageInfo and checkUpload tables. Where a parser reports failure by
 * throwing StorageError, the test tells both outcomes apart with an expected status or an ok flag,
 * so an unexpected success fails as surely as an unexpected refusal. In refused rows the remaining
 * columns are just filled in and are not compared.
 */
#include "backend/local/storage_parsers.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace storage;

// The pure parts of storage requests: object routes, upload bodies (the JS client sends a File
// or Blob as multipart/form-data) and a bucket's allowed content types.
class StorageParsersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void objectRoute_data();
    void objectRoute();
    void multipart_data();
    void multipart();
    void rawBodyKeepsItsHeaders();
    void mimeTypeAllowed_data();
    void mimeTypeAllowed();
    void keys_data();
    void keys();
    void imageInfo_data();
    void imageInfo();
    void checkUpload_data();
    void checkUpload();
};

namespace {

// A real picture of 3 x 2 pixels as Qt's encoders write it; quality 100 makes WebP lossless, an
// alpha channel makes it an extended WebP.
QByteArray encoded(const char *format, int quality = -1, bool alpha = false)
{
    // The size is deliberately not square, so that a reader which swaps width and height fails the
    // comparison. The WebP samples need the plugin of Qt's Image Formats module when the test
    // runs.
    QImage image(3, 2, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? qRgba(200, 40, 40, 120) : qRgb(200, 40, 40));
    QByteArray bytes;
    // The buffer writes straight into bytes, which must therefore outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// The smallest JPEG head that announces a size: start of image, a JFIF segment, a frame header.
QByteArray jpegHead(quint16 width, quint16 height)
{
    // The explicit lengths are needed because the data contains zero bytes, at which a plain
    // literal would end.
    QByteArray b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    b += QByteArray("\xFF\xC0\x00\x11\x08", 5);
    // Height goes before width, each with the high byte first: 65500 is 0xFFDC and becomes FF DC.
    // The quint16 parameters match the two bytes the format has for each.
    b += char(height >> 8);
    b += char(height & 0xFF);
    b += char(width >> 8);
    b += char(width & 0xFF);
    b += QByteArray("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return b;
}

// The bucket's rule in the form of a PostgreSQL array literal, as mimeTypeAllowed reads it too.
const QString petImages = QStringLiteral("{image/jpeg,image/png,image/webp}");

} // namespace

void StorageParsersTest::objectRoute_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("refusal"); // 0: parsed
    QTest::addColumn<bool>("publicRead");
    QTest::addColumn<QString>("bucket");
    QTest::addColumn<QString>("key");

    // The first segment after "object/" is the bucket and the rest, slashes included, is the key.
    QTest::newRow("object") << "object/pet-images/u1/p1.jpg" << 0 << false << "pet-images" << "u1/p1.jpg";
    QTest::newRow("public read") << "object/public/pet-images/u1/p1.jpg" << 0 << true << "pet-images" << "u1/p1.jpg";
    // "authenticated" is dropped from the path like "public", but it does not set publicRead.
    QTest::newRow("authenticated read") << "object/authenticated/pet-images/a.png" << 0 << false << "pet-images" << "a.png";
    // A route without a key parses and leaves the key empty, although validKey refuses an empty
    // key.
    QTest::newRow("bucket alone") << "object/pet-images" << 0 << false << "pet-images" << "";
    // Routes that do not fit and bucket names that are not accepted share the status 404.
    QTest::newRow("other route") << "bucket/pet-images" << 404 << false << "" << "";
    QTest::newRow("bucket with a space") << "object/pet images/a.png" << 404 << false << "" << "";
    QTest::newRow("bucket ..") << "object/../a.png" << 404 << false << "" << "";
    QTest::newRow("no bucket") << "object/" << 404 << false << "" << "";
}

void StorageParsersTest::objectRoute()
{
    QFETCH(QString, path);
    QFETCH(int, refusal);
    try {
        const ObjectRoute route = parseObjectRoute(path);
        // Reached only when parsing succeeded, so a row that expects a refusal fails here. In the
        // other direction a thrown error carries a status other than 0 and fails in the catch
        // block.
        QCOMPARE(refusal, 0);
        QTEST(route.publicRead, "publicRead");
        QTEST(route.bucket, "bucket");
        QTEST(route.key, "key");
    } catch (const StorageError &e) {
        QCOMPARE(e.status, refusal);
    }
}

void StorageParsersTest::multipart_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("partType");
    QTest::addColumn<QString>("cacheControl");

    // A form as a browser sends it: a named field, then the file in a part with an empty name. The
    // file's data contains a line break and two dashes, which must not end the part because the
    // boundary does not follow them.
    const QByteArray browser = "--XyZ\r\n"
                               "Content-Disposition: form-data; name=\"cacheControl\"\r\n\r\n"
                               "3600\r\n"
                               "--XyZ\r\n"
                               "Content-Disposition: form-data; name=\"\"; filename=\"p.png\"\r\n"
                               "Content-Type: image/png\r\n\r\n"
                               "\x89PNG\r\n--not-a-boundary\r\n"
                               "--XyZ--\r\n";
    // The line break before the closing boundary belongs to the delimiter, so the expected data
    // ends at "boundary". QByteArray columns need the explicit type, since a bare literal is
    // stored in the row as a QString.
    QTest::newRow("file and cacheControl") << QByteArray("multipart/form-data; boundary=XyZ") << browser << true
                                           << QByteArray("\x89PNG\r\n--not-a-boundary") << QByteArray("image/png") << "3600";
    // The quotes are not part of the boundary, and the value ends before the next parameter.
    QTest::newRow("quoted boundary, more parameters") << QByteArray("multipart/form-data; boundary=\"XyZ\"; charset=utf-8") << browser
                                                      << true << QByteArray("\x89PNG\r\n--not-a-boundary") << QByteArray("image/png")
                                                      << "3600";
    // This part has neither a name nor a content type, so it counts as the file and gets
    // text/plain.
    const QByteArray unnamed = "--b\r\nContent-Disposition: form-data\r\n\r\nhello\r\n--b--\r\n";
    QTest::newRow("unnamed part is the file") << QByteArray("multipart/form-data; boundary=b") << unnamed << true
                                              << QByteArray("hello") << QByteArray("text/plain") << "";
    // A form with nothing but the cacheControl field has no file to store and is refused.
    const QByteArray fieldsOnly = "--b\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n60\r\n--b--\r\n";
    QTest::newRow("no file part") << QByteArray("multipart/form-data; boundary=b") << fieldsOnly << false << QByteArray()
                                  << QByteArray() << "";
    // The closing delimiter with its line breaks takes 11 bytes, so removing 12 also takes the
    // last byte of the data. The file part then has no end and must be refused, not stored
    // shortened.
    QTest::newRow("cut off") << QByteArray("multipart/form-data; boundary=XyZ") << browser.left(browser.size() - 12) << false
                             << QByteArray() << QByteArray() << "";
    QTest::newRow("no boundary") << QByteArray("multipart/form-data") << browser << false << QByteArray() << QByteArray() << "";
    // An empty boundary is refused like a missing one; otherwise a line break and two dashes in
    // the file would already count as a delimiter.
    QTest::newRow("empty boundary") << QByteArray("multipart/form-data; boundary=\"\"") << browser << false << QByteArray()
                                    << QByteArray() << "";
}

void StorageParsersTest::multipart()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    try {
        // The third argument is the request's own cache header. No row expects "no-store" back:
        // for a form the field inside it counts, and without that field the value is empty.
        const Upload upload = parseUpload(body, contentType, "no-store");
        QVERIFY(ok);
        QTEST(upload.data, "data");
        QTEST(upload.contentType, "partType");
        QTEST(upload.cacheControl, "cacheControl");
    } catch (const StorageError &e) {
        QVERIFY(!ok);
        // Malformed forms share one status and code, whichever part of them was wrong.
        QCOMPARE(e.status, 400);
        QCOMPARE(e.code, QStringLiteral("InvalidRequest"));
    }
}

void StorageParsersTest::rawBodyKeepsItsHeaders()
{
    // Without a multipart content type the body is the file as it stands, and the headers describe
    // it.
    const Upload typed = parseUpload("abc", "image/jpeg", "3600");
    QCOMPARE(typed.data, QByteArray("abc"));
    QCOMPARE(typed.contentType, QByteArray("image/jpeg"));
    // A bare number of seconds becomes a max-age directive.
    QCOMPARE(cacheControlValue(typed.cacheControl), QStringLiteral("max-age=3600"));
    // With no headers the type falls back to application/octet-stream, and the empty cache value
    // reads as "no-cache".
    const Upload untyped = parseUpload("abc", {}, {});
    QCOMPARE(untyped.contentType, QByteArray("application/octet-stream"));
    QCOMPARE(cacheControlValue(untyped.cacheControl), QStringLiteral("no-cache"));
}

void StorageParsersTest::mimeTypeAllowed_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<bool>("expected");

    // An empty text and an empty array both mean that the bucket does not restrict types.
    QTest::newRow("no rule") << QByteArray("application/x-sh") << "" << true;
    QTest::newRow("empty list") << QByteArray("application/x-sh") << "{}" << true;
    QTest::newRow("exact") << QByteArray("image/png") << "{image/png,image/jpeg}" << true;
    // The comparison stops at the semicolon, so "image/jpeg; q=1" counts as image/jpeg.
    QTest::newRow("parameters ignored") << QByteArray("image/jpeg; q=1") << "{image/png,image/jpeg}" << true;
    QTest::newRow("wildcard") << QByteArray("image/webp") << "{image/*}" << true;
    QTest::newRow("quoted element") << QByteArray("image/webp") << "{\"image/*\"}" << true;
    QTest::newRow("not listed") << QByteArray("text/html") << "{image/*,application/pdf}" << false;
    QTest::newRow("wildcard is a prefix of the type, not of the name") << QByteArray("imagery/x") << "{image/*}" << false;
}

void StorageParsersTest::mimeTypeAllowed()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QString, allowed);
    // The namespace has to be written out, because inside the class the slot of the same name
    // hides the function despite the using directive. The calls to imageInfo and checkUpload below
    // need it for the same reason.
    QTEST(storage::mimeTypeAllowed(contentType, allowed), "expected");
}

void StorageParsersTest::keys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");

    QTest::newRow("folder and file") << "u1/p1.jpg" << true;
    // Spaces and these punctuation marks are allowed within a segment; the slash alone separates
    // segments.
    QTest::newRow("punctuation") << "a (1)/b's=c+d,e;f@g.jpg" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading slash") << "/etc/passwd" << false;
    // A key is refused for the dot segments themselves and is not normalized, so "u1/./x" fails
    // although it would lead to the same place as "u1/x".
    QTest::newRow("dot-dot segment") << "u1/../../x" << false;
    QTest::newRow("dot segment") << "u1/./x" << false;
    QTest::newRow("empty segment") << "u1//x" << false;
    QTest::newRow("backslash") << "u1\\x" << false;
    // The length limit applies to a segment: 255 characters pass and 256 do not.
    QTest::newRow("segment of 255") << QString(255, u'k') << true;
    QTest::newRow("segment of 256") << QString(256, u'k') << false;
}

void StorageParsersTest::keys()
{
    QFETCH(QString, key);
    QTEST(validKey(key), "valid");
}

void StorageParsersTest::imageInfo_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("type"); // empty: not an image
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");

    // Kept in a variable because the rows for a cut and an altered PNG are made from the same
    // bytes.
    const QByteArray png = encoded("PNG");
    QTest::newRow("JPEG") << encoded("JPEG") << QByteArray("image/jpeg") << qint64(3) << qint64(2);
    QTest::newRow("PNG") << png << QByteArray("image/png") << qint64(3) << qint64(2);
    // The three WebP rows cover the three layouts of the format, each of which stores its size
    // differently.
    QTest::newRow("WebP, lossy") << encoded("WEBP") << QByteArray("image/webp") << qint64(3) << qint64(2);
    QTest::newRow("WebP, lossless") << encoded("WEBP", 100) << QByteArray("image/webp") << qint64(3) << qint64(2);
    QTest::newRow("WebP, extended (alpha)") << encoded("WEBP", 75, true) << QByteArray("image/webp") << qint64(3) << qint64(2);
    // The sample is a head without picture data, so the size must come from the header and not
    // from decoding. imageInfo reports even this size; refusing it is left to checkUpload.
    QTest::newRow("JPEG head claiming 65,500 x 65,500") << jpegHead(65500, 65500) << QByteArray("image/jpeg") << qint64(65500) << qint64(65500);
    QTest::newRow("empty") << QByteArray() << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("HTML") << QByteArray("<!doctype html><script>alert(1)</script>") << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>") << QByteArray()
                         << qint64(0) << qint64(0);
    QTest::newRow("GIF") << encoded("GIF") << QByteArray() << qint64(0) << qint64(0);
    // A PNG holds its width in bytes 16 to 19 and its height in bytes 20 to 23, so 20 bytes end
    // just before the height.
    QTest::newRow("PNG cut inside its header") << png.left(20) << QByteArray() << qint64(0) << qint64(0);
    // Overwrites the four bytes of the width and leaves the rest of the header intact. A picture
    // without width counts as no image.
    QByteArray zeroWidth = png;
    zeroWidth.replace(16, 4, QByteArray(4, '\0'));
    QTest::newRow("PNG of width 0") << zeroWidth << QByteArray() << qint64(0) << qint64(0);
    // Of the head's 39 bytes 22 remain: the first 20 and the two that start the frame header, so
    // no size can be read.
    QTest::newRow("JPEG cut before its frame header") << jpegHead(3, 2).left(22) << QByteArray() << qint64(0) << qint64(0);
    // The opening bytes of a JPEG are not enough; without a readable frame header the result is
    // empty.
    QTest::newRow("JPEG start followed by HTML") << QByteArray("\xFF\xD8\xFF<html><script>alert(1)</script>") << QByteArray()
                                                 << qint64(0) << qint64(0);
    // The explicit 16 keeps the zero bytes in the literal. With 24 more the sample has 40 bytes,
    // which agrees with its size field of 32 plus the 8 bytes before the content, so only the form
    // type tells it from a WebP.
    QTest::newRow("RIFF that is not WebP") << QByteArray("RIFF\x20\0\0\0WAVEfmt ", 16).append(24, '\0') << QByteArray() << qint64(0)
                                           << qint64(0);
}

void StorageParsersTest::imageInfo()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, type);
    const std::optional<ImageInfo> info = storage::imageInfo(bytes);
    QCOMPARE(info.has_value(), !type.isEmpty());
    // servedContentType must agree with imageInfo: a recognized picture is served under its own
    // type, everything else as application/octet-stream.
    QCOMPARE(servedContentType(bytes), type.isEmpty() ? QByteArray("application/octet-stream") : type);
    if (info) {
        QCOMPARE(info->type, type);
        QTEST(info->width, "width");
        QTEST(info->height, "height");
    }
}

void StorageParsersTest::checkUpload_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("declared");
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<int>("refusal"); // 0: stored
    QTest::addColumn<QByteArray>("stored");

    // The same HTML goes through several rows under different declared types and rules, so the
    // differing results come from those alone.
    const QByteArray html("<!doctype html><script>fetch('/mailbox')</script>");
    // The stored type is the one found in the bytes; the declared image/jpeg is neither kept nor a
    // reason to refuse.
    QTest::newRow("PNG sent as a .jpg") << encoded("PNG") << QByteArray("image/jpeg") << petImages << 0 << QByteArray("image/png");
    QTest::newRow("JPEG sent as octet-stream") << encoded("JPEG") << QByteArray("application/octet-stream") << petImages << 0
                                               << QByteArray("image/jpeg");
    QTest::newRow("WebP") << encoded("WEBP") << QByteArray("image/webp") << petImages << 0 << QByteArray("image/webp");
    QTest::newRow("HTML") << html << QByteArray("text/html") << petImages << 415 << QByteArray();
    QTest::newRow("HTML sent as a PNG") << html << QByteArray("image/png") << petImages << 415 << QByteArray();
    QTest::newRow("SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") << QByteArray("image/svg+xml") << petImages << 415
                         << QByteArray();
    QTest::newRow("empty file") << QByteArray() << QByteArray("image/jpeg") << petImages << 415 << QByteArray();
    QTest::newRow("GIF, an image of another type") << encoded("GIF") << QByteArray("image/gif") << petImages << 415 << QByteArray();
    // The body is 39 bytes long, far below the size limit, but announces 65500 x 65500 =
    // 4,290,250,000 pixels. That product does not fit a signed 32-bit integer, so it has to be
    // computed in 64 bits.
    QTest::newRow("65,500 x 65,500 pixels") << jpegHead(65500, 65500) << QByteArray("image/jpeg") << petImages << 413 << QByteArray();
    // The 2000 appended bytes alone exceed the limit of 1500, while the picture at the front stays
    // readable.
    QTest::newRow("over the size limit") << encoded("PNG").append(2000, '\0') << QByteArray("image/png") << petImages << 413 << QByteArray();
    // Without a rule nothing is refused for its type, but the declared text/html is not stored.
    QTest::newRow("a bucket without rules stores HTML as a download")
        << html << QByteArray("text/html") << QString() << 0 << QByteArray("application/octet-stream");
    // The list names the declared type, yet the bytes are no recognized image, and the bucket's
    // rule does not make up for that.
    QTest::newRow("a bucket of other types goes by the bytes too")
        << html << QByteArray("text/html") << QStringLiteral("{text/html}") << 415 << QByteArray();
}

void StorageParsersTest::checkUpload()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, declared);
    QFETCH(QString, allowed);
    QFETCH(int, refusal);
    try {
        // The limits are fixed for the whole table: 1500 bytes, which the small encoded pictures
        // must fit into, and 50 million pixels.
        const QByteArray type = storage::checkUpload(Upload{bytes, declared, QString()}, 1500, allowed, 50'000'000);
        QCOMPARE(refusal, 0);
        QTEST(type, "stored");
    } catch (const StorageError &e) {
        QCOMPARE(e.status, refusal);
        // Each refusal in the table must also carry a message, whatever its status.
        QVERIFY2(!e.message.isEmpty(), "a refusal says why");
    }
}

// QImage and its encoders work without a GUI application, so a QCoreApplication is enough here.
QTEST_GUILESS_MAIN(StorageParsersTest)
#include "storage_parsers_test.moc"
