#include "utils/photo_preparation.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

bool isJpeg(QIODevice &device)
{
    return device.peek(3) == QByteArrayLiteral("\xFF\xD8\xFF");
}

// libjpeg fills a cut-off JPEG with grey and still reports success; a complete one has the
// end-of-image marker near its end (some cameras append data after it, so search the tail).
// Leaves the device at its start.
bool jpegLooksComplete(QIODevice &device)
{
    const qint64 size = device.size();
    const qint64 tail = std::min<qint64>(size, 1 << 20);
    const bool complete = size >= 4 && device.seek(size - tail)
        && device.read(tail).contains(QByteArrayLiteral("\xFF\xD9"));
    device.seek(0);
    return complete;
}

} // namespace

PhotoPreparation::Result PhotoPreparation::prepare(const QString &source, const QString &target)
{
    Result result;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = Problem::Unreadable;
        return result;
    }
    result.sourceBytes = file.size();
    if (isJpeg(file) && !jpegLooksComplete(file)) {
        result.problem = Problem::Damaged;
        return result;
    }

    QImageReader reader(&file);
    reader.setAutoTransform(true);   // EXIF orientation: the upload is upright for every viewer
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        result.problem = Problem::NotAPicture;
        return result;
    }
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxPixels) {
        result.problem = Problem::TooLarge;
        return result;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        // A header with no size and a huge body ends here too, at the reader's allocation limit.
        result.problem = reader.error() == QImageReader::UnsupportedFormatError ? Problem::NotAPicture
                                                                                 : Problem::Damaged;
        return result;
    }
    if (qint64(image.width()) * image.height() > maxPixels) {
        result.problem = Problem::TooLarge;
        return result;
    }

    // A phone's 4032 x 3024 photo becomes 2048 x 1536: sharp on every screen, a fraction of the bytes.
    if (std::max(image.width(), image.height()) > maxEdge)
        image = image.scaled(maxEdge, maxEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    // JPEG has no transparency: what was see-through is white, as on the page behind it.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = std::move(flat);
    }

    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        result.problem = Problem::CannotWrite;
        return result;
    }
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(jpegQuality);
    writer.setOptimizedWrite(true);
    if (!writer.write(image) || !out.commit()) {
        result.problem = Problem::CannotWrite;
        return result;
    }
    result.path = target;
    result.size = image.size();
    result.bytes = QFileInfo(target).size();

    const QString thumbnailTarget = thumbnailPathFor(target);
    const QImage thumbnail = image.width() > thumbnailEdge || image.height() > thumbnailEdge
        ? image.scaled(thumbnailEdge, thumbnailEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : image;
    QSaveFile thumbnailOut(thumbnailTarget);
    if (!thumbnailOut.open(QIODevice::WriteOnly)) {
        result = Result{Problem::CannotWrite};
        return result;
    }
    QImageWriter thumbnailWriter(&thumbnailOut, "jpeg");
    thumbnailWriter.setQuality(jpegQuality);
    thumbnailWriter.setOptimizedWrite(true);
    if (!thumbnailWriter.write(thumbnail) || !thumbnailOut.commit()) {
        result = Result{Problem::CannotWrite};
        return result;
    }
    result.thumbnailPath = thumbnailTarget;
    result.thumbnailSize = thumbnail.size();
    return result;
}

QString PhotoPreparation::thumbnailPathFor(const QString &photoPath)
{
    const qsizetype slash = photoPath.lastIndexOf(u'/');
    const qsizetype dot = photoPath.lastIndexOf(u'.');
    const QString stem = dot > slash + 1 ? photoPath.left(dot) : photoPath;
    return stem + QStringLiteral(".thumb.jpg");
}

QCoro::Task<PhotoPreparation::Result> PhotoPreparation::prepareInBackground(QString source, QString target)
{
    QFuture<Result> future = QtConcurrent::run([source, target] { return prepare(source, target); });
    const Result result = co_await future;
    co_return result;
}
