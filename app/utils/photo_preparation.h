#pragma once

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>

// Turns a picture the owner picked into the photo the app uploads: decoded, turned upright by
// its EXIF orientation, made at most 2048 pixels on its long edge (every finder downloads it,
// often on mobile data), flattened on white where it is transparent and written as a JPEG of
// quality 85 without EXIF or other metadata to a file of our own, with a thumbnail beside it (at
// most 256 pixels on the long edge) for lists and previews, which must not download a phone photo
// for a small circle. The picked file is only read. Pictures too large to decode safely are
// refused from their header, before any pixel is decoded.
class PhotoPreparation
{
public:
    static constexpr int jpegQuality = 85;
    static constexpr int maxEdge = 2048;
    // 50 megapixels (a 200 MB decode): every phone's normal photo fits, 100-megapixel panoramas
    // and scans do not.
    static constexpr qint64 maxPixels = 50'000'000;
    // The long edge of the thumbnail: sharp in a list's photo circle and a page's preview at
    // twice the pixel density.
    static constexpr int thumbnailEdge = 256;

    enum class Problem {
        None,
        Unreadable,     // the file cannot be opened
        NotAPicture,    // no picture format we can read
        Damaged,        // truncated or corrupt
        TooLarge,       // more than maxPixels
        CannotWrite,    // the prepared copy cannot be written
    };

    struct Result
    {
        Problem problem = Problem::None;
        QString path;            // the prepared JPEG (empty on a problem)
        QSize size;              // its pixel size, upright
        qint64 sourceBytes = 0;
        qint64 bytes = 0;
        QString thumbnailPath;   // the thumbnail JPEG, thumbnailPathFor(path)
        QSize thumbnailSize;
    };

    // Where the thumbnail of the photo at `photoPath` lives, beside it: "a/b.jpg" gives
    // "a/b.thumb.jpg". The same rule names a file here and an object in Storage.
    static QString thumbnailPathFor(const QString &photoPath);

    // Does the work on the calling thread (a worker thread in the app).
    static Result prepare(const QString &source, const QString &target);
    // Does the work on a pool thread and resumes the caller on its own thread.
    static QCoro::Task<Result> prepareInBackground(QString source, QString target);
};
