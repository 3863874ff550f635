#pragma once

// The pure parsers of Storage requests: object routes, bucket names and keys, upload bodies (raw
// or multipart/form-data) and a bucket's rules for them. They touch no file and run no SQL; what
// they refuse they refuse with Storage's error body.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct HttpResponse;

namespace storage {

// Headers every Storage answer carries (nosniff, a sandboxing Content-Security-Policy, and
// Content-Disposition: attachment for anything that is not a JPEG, PNG or WebP image).
void protectAnswer(HttpResponse &response);

// Storage answers HTTP 400 for nearly every failure and puts the real status in the body.
struct StorageError
{
    int status; // logical status, sent as text
    QString code;
    QString error;
    QString message;
};

// An object key: segments of allowed characters, none of them empty, "." or "..", or longer than
// a file name may be.
bool validKey(const QString &key);
bool validBucket(const QString &bucket);

// object/[public/|authenticated/]<bucket>[/<key>], the part of the path after /storage/v1/.
// Refuses another route (404 NotFound) and a malformed bucket name (404 NoSuchBucket); the key
// is checked by each operation, which answers for it differently.
struct ObjectRoute
{
    bool publicRead = false;
    QString bucket;
    QString key;
};
ObjectRoute parseObjectRoute(const QString &path);

struct Upload
{
    QByteArray data;
    QByteArray contentType;
    QString cacheControl;
};

// multipart/form-data: the file part (the one with a filename or an empty name) and the
// cacheControl field.
std::optional<Upload> parseMultipart(const QByteArray &body, const QByteArray &contentType);
// The file a POST or PUT carries: a multipart body's file part, else the body itself with the
// request's Content-Type and Cache-Control.
Upload parseUpload(const QByteArray &body, const QByteArray &contentType, const QByteArray &cacheControl);
// The Cache-Control an object is served with: "3600" means max-age=3600.
QString cacheControlValue(const QString &given);
// Whether a bucket whose allowed_mime_types are `allowed` (PostgreSQL array text such as
// {image/*,application/pdf}; empty or {} allows everything) takes this content type.
bool mimeTypeAllowed(const QByteArray &contentType, const QString &allowed);
// The names of a DELETE's {"prefixes": [...]}: 1 to 1,000 strings.
QStringList parsePrefixes(const QByteArray &body);

// What a file's bytes say it is, whatever name or Content-Type it came with: a JPEG, PNG or WebP
// whose header parses (type and size in pixels), else nothing.
struct ImageInfo
{
    QByteArray type; // image/jpeg, image/png, image/webp
    qint64 width = 0;
    qint64 height = 0;
};
std::optional<ImageInfo> imageInfo(QByteArrayView data);
// The Content-Type a stored file is served with: its image type, else application/octet-stream.
QByteArray servedContentType(QByteArrayView data);
// Whether a bucket's allowed types (as for mimeTypeAllowed) are all images: such a bucket stores
// only files whose bytes are an image of an allowed type.
bool imagesOnly(const QString &allowed);
// A bucket's rules applied to an upload's bytes: its size limit (-1: none), its allowed types
// (checked against the type the bytes show, never the one the client declared) and, for a bucket
// of images, a bound on pixels (decoding a huge image costs every viewer its memory). Gives the
// type to store.
QByteArray checkUpload(const Upload &upload, qint64 sizeLimit, const QString &allowed, qint64 maxPixels);

} // namespace storage
