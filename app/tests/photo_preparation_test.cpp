// Preparing a picked picture for upload: upright JPEG of quality 85, transparency on white, a
// thumbnail beside it, the picked file untouched, and every kind of bad picture refused with its
// reason.
#include "utils/photo_preparation.h"
#include "toolkit/wait.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using Problem = PhotoPreparation::Problem;

namespace {

// A picture, 60x30 unless told: red on the left half, blue on the right.
QImage halves(QSize size = QSize(60, 30))
{
    // A new QImage holds uninitialised pixels, so the two fills must cover all of it. The right
    // half takes the width left over: at width 5 the left gets 2 columns and the right 3, leaving
    // no gap.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
    painter.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), Qt::blue);
    return image;
}

// Encodes in memory and returns the file's bytes. With "jpeg" the transformation is not applied to
// the pixels but stored as an orientation tag, which is how the rows below get pictures that lie
// sideways.
QByteArray encode(const QImage &image, const char *format,
                  QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    writer.write(image);
    return bytes;
}

// A real JPEG whose frame header claims `width` x `height` (the baseline SOF0 marker's fields).
QByteArray jpegClaiming(int width, int height)
{
    QByteArray bytes = encode(halves(), "jpeg");
    // After the two marker bytes come two of segment length and one of sample precision, so height
    // starts at offset 5 and width at offset 7, each with its high byte first. 10000 is 0x2710 and
    // is stored as 0x27, 0x10. The compressed data still describes 60x30.
    const qsizetype sof = bytes.indexOf(QByteArrayLiteral("\xFF\xC0"));
    Q_ASSERT(sof > 0);
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

// JPEG is lossy, so colours are compared with a tolerance of 39 per channel. Red, blue and white
// differ from each other by 255 in at least one channel, so they cannot be mixed up.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40
        && std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

// Qt Test runs a slot once for each row of the slot that shares its name plus "_data". The rows
// share one directory and reuse the same file names, so each run overwrites what the previous row
// left there.
class PhotoPreparationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void goodPictures_becomeUprightJpegs_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("topLeft");
        QTest::addColumn<QColor>("bottomRight");
        QTest::newRow("jpeg") << encode(halves(), "jpeg") << QSize(60, 30) << QColor(Qt::red) << QColor(Qt::blue);
        // Stored sideways with "rotate 90° to view": the prepared photo is turned upright.
        QTest::newRow("jpeg with EXIF orientation")
            << encode(halves(), "jpeg", QImageIOHandler::TransformationRotate90) << QSize(30, 60)
            << QColor(Qt::red) << QColor(Qt::blue);
        QTest::newRow("png") << encode(halves(), "png") << QSize(60, 30) << QColor(Qt::red) << QColor(Qt::blue);
        QImage clear(40, 20, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        // The painter is a temporary that ends with this statement, so painting is finished before
        // the image is encoded. The left half stays transparent and must come out white.
        QPainter(&clear).fillRect(20, 0, 20, 20, Qt::blue);
        QTest::newRow("transparent png on white")
            << encode(clear, "png") << QSize(40, 20) << QColor(Qt::white) << QColor(Qt::blue);
        QTest::newRow("bmp") << encode(halves(), "bmp") << QSize(60, 30) << QColor(Qt::red) << QColor(Qt::blue);
        // A phone's portrait photo, stored landscape with its orientation in EXIF: upright and at
        // most 2048 pixels on its long edge.
        QTest::newRow("phone photo sideways")
            << encode(halves(QSize(4032, 3024)), "jpeg", QImageIOHandler::TransformationRotate90)
            << QSize(1536, 2048) << QColor(Qt::red) << QColor(Qt::blue);
        // The long edge shrinks from 5000 to 2048, and 1000 * 2048 / 5000 is 409.6, expected here
        // with the fraction dropped.
        QTest::newRow("wide panorama") << encode(halves(QSize(5000, 1000)), "png") << QSize(2048, 409)
                                       << QColor(Qt::red) << QColor(Qt::blue);
        // Boundary case: a long edge of exactly 2048 must not be scaled.
        QTest::newRow("exactly the long edge") << encode(halves(QSize(2048, 100)), "png") << QSize(2048, 100)
                                               << QColor(Qt::red) << QColor(Qt::blue);
    }
    void goodPictures_becomeUprightJpegs()
    {
        QFETCH(QByteArray, source);
        QFETCH(QSize, size);
        QFETCH(QColor, topLeft);
        QFETCH(QColor, bottomRight);
        // The .img extension names no picture format, so the type has to be recognised from the
        // bytes.
        const QString picked = write(u"picked.img"_s, source);
        const QString target = m_dir.filePath(u"prepared.jpg"_s);

        const auto result = toolkit::waitFor(PhotoPreparation::prepareInBackground(picked, target));
        QCOMPARE(result.problem, Problem::None);
        QCOMPARE(result.path, target);
        QCOMPARE(result.size, size);
        QCOMPARE(result.sourceBytes, qint64(source.size()));
        QCOMPARE(result.bytes, QFileInfo(target).size());

        QImageReader reader(target);
        reader.setAutoTransform(false);   // upright in its pixels, not through a tag
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage prepared = reader.read();
        QCOMPARE(prepared.size(), size);
        // Turning clockwise by 90° moves the red left half to the top, so the corners expect the
        // same colours as in an unturned picture. A turn the wrong way would swap them, while a
        // missing turn is caught by the size check above.
        QVERIFY(near(prepared.pixelColor(2, 2), topLeft));
        QVERIFY(near(prepared.pixelColor(size.width() - 3, size.height() - 3), bottomRight));
        QCOMPARE(readAll(picked), source);   // the picked file is only read
        // No metadata travels with the upload: no EXIF block (the camera, the place, the time).
        QVERIFY(!readAll(target).contains("Exif"));
        // An orientation tag left on pixels that are already upright would make viewers turn them
        // a second time.
        QCOMPARE(QImageReader(target).transformation(), QImageIOHandler::TransformationNone);
    }

    // The thumbnail lies beside the photo, upright, at most 256 pixels on its long edge and never
    // enlarged.
    void thumbnail_besideThePhoto_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QSize>("thumbnailSize");
        QTest::addColumn<QColor>("topLeft");
        QTest::addColumn<QColor>("bottomRight");
        QTest::newRow("landscape photo") << encode(halves(QSize(2000, 1000)), "jpeg") << QSize(256, 128)
                                         << QColor(Qt::red) << QColor(Qt::blue);
        QTest::newRow("sideways by EXIF")
            << encode(halves(QSize(1200, 600)), "jpeg", QImageIOHandler::TransformationRotate90) << QSize(128, 256)
            << QColor(Qt::red) << QColor(Qt::blue);
        // 60x30 is already below 256, so photo and thumbnail have equal dimensions.
        QTest::newRow("small picture keeps its size")
            << encode(halves(), "png") << QSize(60, 30) << QColor(Qt::red) << QColor(Qt::blue);
    }
    void thumbnail_besideThePhoto()
    {
        QFETCH(QByteArray, source);
        QFETCH(QSize, thumbnailSize);
        QFETCH(QColor, topLeft);
        QFETCH(QColor, bottomRight);
        const QString picked = write(u"picked.img"_s, source);
        const QString target = m_dir.filePath(u"pet-1.jpg"_s);

        const auto result = toolkit::waitFor(PhotoPreparation::prepareInBackground(picked, target));
        QCOMPARE(result.problem, Problem::None);
        QCOMPARE(result.thumbnailPath, m_dir.filePath(u"pet-1.thumb.jpg"_s));
        QCOMPARE(result.thumbnailSize, thumbnailSize);
        QImageReader reader(result.thumbnailPath);
        reader.setAutoTransform(false);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage thumbnail = reader.read();
        QCOMPARE(thumbnail.size(), thumbnailSize);
        QVERIFY(near(thumbnail.pixelColor(2, 2), topLeft));
        QVERIFY(near(thumbnail.pixelColor(thumbnailSize.width() - 3, thumbnailSize.height() - 3), bottomRight));
        // The thumbnail must take fewer bytes than the photo, except when both have the same
        // dimensions and there is nothing to save.
        QVERIFY(QFileInfo(result.thumbnailPath).size() < result.bytes || thumbnailSize == result.size);
    }

    void thumbnailPath_replacesTheExtension_data()
    {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<QString>("thumbnail");
        QTest::newRow("storage object") << u"owner-1/pet-1.jpg"_s << u"owner-1/pet-1.thumb.jpg"_s;
        QTest::newRow("local file") << u"/tmp/x/photo.png"_s << u"/tmp/x/photo.thumb.jpg"_s;
        QTest::newRow("no extension") << u"owner-1/pet-1"_s << u"owner-1/pet-1.thumb.jpg"_s;
        // Only a dot in the last path segment starts an extension. Cutting at the last dot of the
        // whole path would give "a.thumb.jpg" and lose the folder.
        QTest::newRow("dot in a folder only") << u"a.b/pet"_s << u"a.b/pet.thumb.jpg"_s;
        // A leading dot belongs to the name, so nothing is removed and the suffix is appended.
        QTest::newRow("hidden-file name") << u"dir/.jpg"_s << u"dir/.jpg.thumb.jpg"_s;
    }
    void thumbnailPath_replacesTheExtension()
    {
        QFETCH(QString, photo);
        QFETCH(QString, thumbnail);
        QCOMPARE(PhotoPreparation::thumbnailPathFor(photo), thumbnail);
    }

    void badPictures_areRefusedWithTheirReason_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<Problem>("problem");
        const QByteArray jpeg = encode(halves(), "jpeg");
        const QByteArray png = encode(halves(), "png");
        QTest::newRow("text file") << QByteArray("name,species\nRex,Dog\n") << Problem::NotAPicture;
        QTest::newRow("empty file") << QByteArray() << Problem::NotAPicture;
        // The start of the file survives the cut, so the format is still recognised and the answer
        // is Damaged, not NotAPicture.
        QTest::newRow("jpeg cut in half") << jpeg.left(jpeg.size() / 2) << Problem::Damaged;
        QTest::newRow("png cut in half") << png.left(png.size() / 2) << Problem::Damaged;
        QByteArray scrambled = png;
        // Keeps the PNG signature and the header chunk, which fill the first 33 bytes, and the
        // closing 12-byte IEND chunk. The filler is the low byte of i * 7, the same on every run:
        // at 40, 280 becomes 24.
        for (qsizetype i = 40; i < scrambled.size() - 12; ++i)
            scrambled[i] = char(i * 7);
        QTest::newRow("png with a scrambled body") << scrambled << Problem::Damaged;
        QTest::newRow("100 megapixels") << jpegClaiming(10000, 10000) << Problem::TooLarge;
        // 8000 * 6251 is 50,008,000 pixels, just past 50 million. The real data is only 60x30, so
        // the refusal has to come from the claimed size.
        QTest::newRow("just over the limit") << jpegClaiming(8000, 6251) << Problem::TooLarge;
    }
    void badPictures_areRefusedWithTheirReason()
    {
        QFETCH(QByteArray, source);
        QFETCH(Problem, problem);
        const QString picked = write(u"bad.jpg"_s, source);
        const QString target = m_dir.filePath(u"bad-prepared.jpg"_s);
        const auto result = toolkit::waitFor(PhotoPreparation::prepareInBackground(picked, target));
        QCOMPARE(result.problem, problem);
        QVERIFY(result.path.isEmpty());
        // No other test writes to this name, so a file found here could only come from a refused
        // picture.
        QVERIFY(!QFile::exists(target));
        QCOMPARE(readAll(picked), source);
    }

    void missingFile_isUnreadable()
    {
        // Calls the synchronous variant directly, so there is nothing to wait for. No test creates
        // gone.jpg, and a missing file must be told apart from one that opens but holds no
        // picture.
        const auto result = PhotoPreparation::prepare(m_dir.filePath(u"gone.jpg"_s), m_dir.filePath(u"out.jpg"_s));
        QCOMPARE(result.problem, Problem::Unreadable);
    }

private:
    // Opening with WriteOnly truncates, so a shorter row keeps no tail of a longer one. A failed
    // or short write aborts the whole run, because later checks would judge the wrong input.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // A file that cannot be opened reads as empty, the same as a file with no content.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Lives as long as the test object and deletes the directory with its contents when destroyed.
    QTemporaryDir m_dir;
};

// Supplies main() with an application object. The moc output is included below because the
// Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(PhotoPreparationTest)
#include "photo_preparation_test.moc"
