#include "backend/local/storage_parsers.h"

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
};

void StorageParsersTest::objectRoute_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("refusal"); // 0: parsed
    QTest::addColumn<bool>("publicRead");
    QTest::addColumn<QString>("bucket");
    QTest::addColumn<QString>("key");

    QTest::newRow("object") << "object/pet-images/u1/p1.jpg" << 0 << false << "pet-images" << "u1/p1.jpg";
    QTest::newRow("public read") << "object/public/pet-images/u1/p1.jpg" << 0 << true << "pet-images" << "u1/p1.jpg";
    QTest::newRow("authenticated read") << "object/authenticated/pet-images/a.png" << 0 << false << "pet-images" << "a.png";
    QTest::newRow("bucket alone") << "object/pet-images" << 0 << false << "pet-images" << "";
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

    const QByteArray browser = "--XyZ\r\n"
                               "Content-Disposition: form-data; name=\"cacheControl\"\r\n\r\n"
                               "3600\r\n"
                               "--XyZ\r\n"
                               "Content-Disposition: form-data; name=\"\"; filename=\"p.png\"\r\n"
                               "Content-Type: image/png\r\n\r\n"
                               "\x89PNG\r\n--not-a-boundary\r\n"
                               "--XyZ--\r\n";
    QTest::newRow("file and cacheControl") << QByteArray("multipart/form-data; boundary=XyZ") << browser << true
                                           << QByteArray("\x89PNG\r\n--not-a-boundary") << QByteArray("image/png") << "3600";
    QTest::newRow("quoted boundary, more parameters") << QByteArray("multipart/form-data; boundary=\"XyZ\"; charset=utf-8") << browser
                                                      << true << QByteArray("\x89PNG\r\n--not-a-boundary") << QByteArray("image/png")
                                                      << "3600";
    const QByteArray unnamed = "--b\r\nContent-Disposition: form-data\r\n\r\nhello\r\n--b--\r\n";
    QTest::newRow("unnamed part is the file") << QByteArray("multipart/form-data; boundary=b") << unnamed << true
                                              << QByteArray("hello") << QByteArray("text/plain") << "";
    const QByteArray fieldsOnly = "--b\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n60\r\n--b--\r\n";
    QTest::newRow("no file part") << QByteArray("multipart/form-data; boundary=b") << fieldsOnly << false << QByteArray()
                                  << QByteArray() << "";
    QTest::newRow("cut off") << QByteArray("multipart/form-data; boundary=XyZ") << browser.left(browser.size() - 12) << false
                             << QByteArray() << QByteArray() << "";
    QTest::newRow("no boundary") << QByteArray("multipart/form-data") << browser << false << QByteArray() << QByteArray() << "";
    QTest::newRow("empty boundary") << QByteArray("multipart/form-data; boundary=\"\"") << browser << false << QByteArray()
                                    << QByteArray() << "";
}

void StorageParsersTest::multipart()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    try {
        const Upload upload = parseUpload(body, contentType, "no-store");
        QVERIFY(ok);
        QTEST(upload.data, "data");
        QTEST(upload.contentType, "partType");
        QTEST(upload.cacheControl, "cacheControl");
    } catch (const StorageError &e) {
        QVERIFY(!ok);
        QCOMPARE(e.status, 400);
        QCOMPARE(e.code, QStringLiteral("InvalidRequest"));
    }
}

void StorageParsersTest::rawBodyKeepsItsHeaders()
{
    const Upload typed = parseUpload("abc", "image/jpeg", "3600");
    QCOMPARE(typed.data, QByteArray("abc"));
    QCOMPARE(typed.contentType, QByteArray("image/jpeg"));
    QCOMPARE(cacheControlValue(typed.cacheControl), QStringLiteral("max-age=3600"));
    const Upload untyped = parseUpload("abc", {}, {});
    QCOMPARE(untyped.contentType, QByteArray("application/octet-stream"));
    QCOMPARE(cacheControlValue(untyped.cacheControl), QStringLiteral("no-cache"));
}

void StorageParsersTest::mimeTypeAllowed_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<bool>("expected");

    QTest::newRow("no rule") << QByteArray("application/x-sh") << "" << true;
    QTest::newRow("empty list") << QByteArray("application/x-sh") << "{}" << true;
    QTest::newRow("exact") << QByteArray("image/png") << "{image/png,image/jpeg}" << true;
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
    QTEST(storage::mimeTypeAllowed(contentType, allowed), "expected");
}

void StorageParsersTest::keys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");

    QTest::newRow("folder and file") << "u1/p1.jpg" << true;
    QTest::newRow("punctuation") << "a (1)/b's=c+d,e;f@g.jpg" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading slash") << "/etc/passwd" << false;
    QTest::newRow("dot-dot segment") << "u1/../../x" << false;
    QTest::newRow("dot segment") << "u1/./x" << false;
    QTest::newRow("empty segment") << "u1//x" << false;
    QTest::newRow("backslash") << "u1\\x" << false;
    QTest::newRow("segment of 255") << QString(255, u'k') << true;
    QTest::newRow("segment of 256") << QString(256, u'k') << false;
}

void StorageParsersTest::keys()
{
    QFETCH(QString, key);
    QTEST(validKey(key), "valid");
}

QTEST_APPLESS_MAIN(StorageParsersTest)
#include "storage_parsers_test.moc"
