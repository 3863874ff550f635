/*
 * Turns the raw parts of a Storage request into checked values: a path into bucket and key, a body
 * into an Upload, a bucket's array text into a yes or no for a type. Bad input ends in a thrown
 * StorageError or, in the inner parsers, in false or an empty optional that the caller turns into
 * its own answer. An upload goes through parseUpload and then checkUpload, which takes the type
 * from the data and uses the declared one only in an error text. parseObjectRoute leaves the key
 * unchecked, so run validKey before building a file path.
 */
#include "backend/local/storage_parsers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace storage {

bool validKey(const QString &key)
{
    // The pattern admits only ASCII, so size() counts bytes as well as characters, and the limits
    // of 1024 and 255 hold for the stored name.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_/!.*'() &$=@;:+,?-]+$"));
    if (key.isEmpty() || key.size() > 1024 || !allowed.match(key).hasMatch() || key.startsWith(u'/'))
        return false;
    // No path tricks: "." and ".." segments never name an object. Each segment becomes a file or
    // folder name, which the file system limits to 255 bytes.
    for (const QString &segment : key.split(u'/')) {
        // The empty check refuses doubled and trailing slashes: "a//b" splits into "a", "", "b"
        // and "a/" into "a", "".
        if (segment.isEmpty() || segment == u"." || segment == u".." || segment.size() > 255)
            return false;
    }
    return true;
}

bool validBucket(const QString &bucket)
{
    // No slash is admitted, so a bucket is a single folder name; "." and ".." would match the
    // pattern and are refused separately.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]{1,100}$"));
    return allowed.match(bucket).hasMatch() && bucket != u"." && bucket != u"..";
}

ObjectRoute parseObjectRoute(const QString &path)
{
    if (!path.startsWith(u"object/"))
        throw StorageError{404, QStringLiteral("NotFound"), QStringLiteral("Not Found"), QStringLiteral("Route not found")};
    QString rest = path.mid(7);
    ObjectRoute route;
    // For "object/public/pets/a/b.jpg" the rest is "public/pets/a/b.jpg", and dropping 7 more
    // characters leaves bucket "pets" and key "a/b.jpg". The "authenticated/" prefix is dropped
    // without setting a flag, so it reads the same as a route with no prefix.
    route.publicRead = rest.startsWith(u"public/");
    if (route.publicRead)
        rest = rest.mid(7);
    else if (rest.startsWith(u"authenticated/"))
        rest = rest.mid(14);
    const qsizetype slash = rest.indexOf(u'/');
    route.bucket = slash < 0 ? rest : rest.left(slash);
    route.key = slash < 0 ? QString() : rest.mid(slash + 1);
    if (!validBucket(route.bucket))
        throw StorageError{404, QStringLiteral("NoSuchBucket"), QStringLiteral("Bucket not found"), QStringLiteral("Bucket not found")};
    return route;
}

// Walks from delimiter to delimiter and treats a part without a header end or a following
// delimiter as malformed, so a body cut off on the way is refused instead of stored short. With
// boundary "X", in "--X\r\nA:1\r\n\r\nhi\r\n--X--" the header ends at 8, the content starts at 12
// and next is 14, so the content is 14 - 8 - 4 = 2 bytes.
std::optional<Upload> parseMultipart(const QByteArray &body, const QByteArray &contentType)
{
    const qsizetype b = contentType.indexOf("boundary=");
    if (b < 0)
        return std::nullopt;
    QByteArray boundary = contentType.mid(b + 9);
    const qsizetype semi = boundary.indexOf(';');
    if (semi >= 0)
        boundary.truncate(semi);
    boundary = boundary.trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    Upload upload;
    bool haveFile = false;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            return std::nullopt;
        // The line break before a delimiter belongs to the delimiter, so it is searched for along
        // with it and stays out of the content.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            return std::nullopt;
        const QByteArray head = body.mid(pos, headEnd - pos);
        const QByteArray content = body.mid(headEnd + 4, next - headEnd - 4);
        QByteArray partType = "text/plain";
        QByteArray disposition;
        // Splitting at the line feed leaves a carriage return on a line, which trimmed() removes;
        // the first piece, the rest of the delimiter line, has no colon and is skipped.
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "content-type")
                partType = line.mid(colon + 1).trimmed();
            else if (name == "content-disposition")
                disposition = line.mid(colon + 1).trimmed();
        }
        // Requiring the start or a semicolon before name= keeps the pattern from matching inside
        // filename=.
        static const QRegularExpression nameRe(QStringLiteral("(?:^|;)\\s*name=\"([^\"]*)\""));
        const QString fieldName = nameRe.match(QString::fromUtf8(disposition)).captured(1);
        if (disposition.contains("filename=") || fieldName.isEmpty()) {
            if (!haveFile) {
                upload.data = content;
                upload.contentType = partType;
                haveFile = true;
            }
        } else if (fieldName == u"cacheControl") {
            upload.cacheControl = QString::fromUtf8(content).trimmed();
        }
        // Skips the line break only, so the loop adds the delimiter's length from its first dash;
        // "--" right after it marks the end.
        pos = next + 2;
    }
    if (!haveFile)
        return std::nullopt;
    return upload;
}

Upload parseUpload(const QByteArray &body, const QByteArray &contentType, const QByteArray &cacheControl)
{
    if (contentType.startsWith("multipart/form-data")) {
        std::optional<Upload> parsed = parseMultipart(body, contentType);
        if (!parsed)
            throw StorageError{400, QStringLiteral("InvalidRequest"), QStringLiteral("Invalid Input"), QStringLiteral("The multipart body is malformed")};
        return std::move(*parsed);
    }
    return Upload{body, contentType.isEmpty() ? QByteArray("application/octet-stream") : contentType, QString::fromUtf8(cacheControl)};
}

QString cacheControlValue(const QString &given)
{
    if (given.isEmpty())
        return QStringLiteral("no-cache");
    // The whole text must parse as a number: "60" becomes "max-age=60", while "max-age=60" or
    // "no-store" fails to parse and is kept.
    bool numeric = false;
    given.toLongLong(&numeric);
    return numeric ? QStringLiteral("max-age=") + given : given;
}

bool mimeTypeAllowed(const QByteArray &contentType, const QString &allowed)
{
    if (allowed.isEmpty() || allowed == u"{}")
        return true;
    const QString type = QString::fromUtf8(contentType).section(u';', 0, 0).trimmed();
    for (const QString &m : allowed.mid(1, allowed.size() - 2).split(u',')) {
        const QString pattern = m.trimmed().remove(u'"');
        if (pattern == type || (pattern.endsWith(u"/*") && type.startsWith(pattern.left(pattern.size() - 1))))
            return true;
    }
    return false;
}

QStringList parsePrefixes(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A body that is not an object, or has no such array, gives an empty array here, so one test
    // refuses them all. The names themselves are not checked as keys.
    const QJsonArray prefixes = doc.object().value(u"prefixes").toArray();
    if (parseError.error != QJsonParseError::NoError || prefixes.isEmpty() || prefixes.size() > 1000)
        throw StorageError{400, QStringLiteral("InvalidRequest"), QStringLiteral("Invalid Input"),
                           QStringLiteral("body/prefixes must NOT have fewer than 1 items")};
    QStringList names;
    for (const QJsonValue &p : prefixes) {
        if (!p.isString())
            throw StorageError{400, QStringLiteral("InvalidRequest"), QStringLiteral("Invalid Input"), QStringLiteral("body/prefixes must be strings")};
        names << p.toString();
    }
    return names;
}

namespace {

// The caller must have checked that at + bytes lies within d, and bytes may be at most 4. The
// bytes 01 2C give 1 * 256 + 44 = 300.
quint32 bigEndian(QByteArrayView d, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | quint8(d[at + i]);
    return v;
}

quint32 littleEndian(QByteArrayView d, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(d[at + i]);
    return v;
}

std::optional<ImageInfo> pngInfo(QByteArrayView d)
{
    // Signature, then the IHDR chunk first: length 13, width, height, bit depth, colour type.
    static const QByteArrayView signature("\x89PNG\r\n\x1a\n", 8);
    // 33 bytes are the signature (8) and the whole first chunk: length 4, type 4, data 13,
    // checksum 4. Checking that once lets the fixed offsets below be read without further tests.
    if (d.size() < 33 || !d.startsWith(signature) || bigEndian(d, 8, 4) != 13 || d.sliced(12, 4) != "IHDR")
        return std::nullopt;
    const quint32 width = bigEndian(d, 16, 4);
    const quint32 height = bigEndian(d, 20, 4);
    const int depth = quint8(d[24]);
    const int colour = quint8(d[25]);
    const bool validDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    const bool validColour = colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6;
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || !validDepth || !validColour)
        return std::nullopt;
    return ImageInfo{"image/png", width, height};
}

std::optional<ImageInfo> jpegInfo(QByteArrayView d)
{
    // Start of image, then marker segments up to the first start of frame, which holds the size.
    if (d.size() < 4 || quint8(d[0]) != 0xFF || quint8(d[1]) != 0xD8 || quint8(d[2]) != 0xFF)
        return std::nullopt;
    qsizetype pos = 2;
    while (pos + 4 <= d.size()) {
        if (quint8(d[pos]) != 0xFF)
            return std::nullopt;
        while (pos < d.size() && quint8(d[pos]) == 0xFF) // fill bytes
            ++pos;
        if (pos + 3 > d.size())
            return std::nullopt;
        const int marker = quint8(d[pos]);
        ++pos;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a segment
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return std::nullopt; // a second start, the end or the scan before any frame header
        const quint32 length = bigEndian(d, pos, 2);
        // The length counts its own two bytes, so less than 2 is impossible and pos + length is
        // where the next marker starts.
        if (length < 2 || pos + length > quint32(d.size()))
            return std::nullopt;
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // 8 bytes cover length (2), sample precision (1), height (2), width (2) and component
            // count (1); height comes before width.
            if (length < 8)
                return std::nullopt;
            const quint32 height = bigEndian(d, pos + 3, 2);
            const quint32 width = bigEndian(d, pos + 5, 2);
            if (width == 0 || height == 0)
                return std::nullopt;
            return ImageInfo{"image/jpeg", width, height};
        }
        pos += length;
    }
    return std::nullopt;
}

std::optional<ImageInfo> webpInfo(QByteArrayView d)
{
    // RIFF container of type WEBP; the first chunk is a lossy (VP8), lossless (VP8L) or extended
    // (VP8X) header, each of which carries the canvas size.
    if (d.size() < 30 || !d.startsWith("RIFF") || d.sliced(8, 4) != "WEBP")
        return std::nullopt;
    const quint32 riffSize = littleEndian(d, 4, 4);
    // The RIFF size leaves out the first 8 bytes, so the 30 bytes required above mean at least 22
    // here; RIFF pads chunks to even sizes.
    if (riffSize < 22 || riffSize % 2 != 0)
        return std::nullopt;
    const QByteArrayView chunk = d.sliced(12, 4);
    quint32 width = 0, height = 0;
    if (chunk == "VP8 ") {
        if (quint8(d[23]) != 0x9D || quint8(d[24]) != 0x01 || quint8(d[25]) != 0x2A)
            return std::nullopt;
        width = littleEndian(d, 26, 2) & 0x3FFF;
        height = littleEndian(d, 28, 2) & 0x3FFF;
    } else if (chunk == "VP8L") {
        if (quint8(d[20]) != 0x2F)
            return std::nullopt;
        const quint32 bits = littleEndian(d, 21, 4);
        // Both sizes are stored less one, in 14 bits each: width 640 is stored as 639.
        width = (bits & 0x3FFF) + 1;
        height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (chunk == "VP8X") {
        width = littleEndian(d, 24, 3) + 1;
        height = littleEndian(d, 27, 3) + 1;
    } else {
        return std::nullopt;
    }
    if (width == 0 || height == 0)
        return std::nullopt;
    return ImageInfo{"image/webp", width, height};
}

QStringList allowedTypes(const QString &allowed)
{
    QStringList types;
    for (const QString &m : allowed.mid(1, allowed.size() - 2).split(u',', Qt::SkipEmptyParts))
        types << m.trimmed().remove(u'"');
    return types;
}

} // namespace

std::optional<ImageInfo> imageInfo(QByteArrayView data)
{
    if (auto png = pngInfo(data))
        return png;
    if (auto jpeg = jpegInfo(data))
        return jpeg;
    return webpInfo(data);
}

QByteArray servedContentType(QByteArrayView data)
{
    const std::optional<ImageInfo> image = imageInfo(data);
    return image ? image->type : QByteArray("application/octet-stream");
}

bool imagesOnly(const QString &allowed)
{
    const QStringList types = allowedTypes(allowed);
    // all_of is true for an empty list, so the empty test keeps a bucket without a type list from
    // counting as images only.
    return !types.isEmpty() && std::all_of(types.cbegin(), types.cend(), [](const QString &t) { return t.startsWith(u"image/"); });
}

QByteArray checkUpload(const Upload &upload, qint64 sizeLimit, const QString &allowed, qint64 maxPixels)
{
    if (sizeLimit >= 0 && upload.data.size() > sizeLimit)
        throw StorageError{413, QStringLiteral("EntityTooLarge"), QStringLiteral("Payload too large"), QStringLiteral("The object exceeded the maximum allowed size")};
    const std::optional<ImageInfo> image = imageInfo(upload.data);
    const QByteArray type = image ? image->type : QByteArray("application/octet-stream");
    if (imagesOnly(allowed) && (!image || !mimeTypeAllowed(type, allowed))) {
        const QString declared = QString::fromUtf8(upload.contentType).section(u';', 0, 0).trimmed();
        const QString what = upload.data.isEmpty() ? QStringLiteral("The file is empty")
            : image ? QStringLiteral("The file is a %1 image").arg(QString::fromLatin1(type))
                    : QStringLiteral("The file's content is not an image whose header can be read (it was sent as %1)").arg(declared);
        throw StorageError{415, QStringLiteral("InvalidMimeType"), QStringLiteral("invalid_mime_type"),
                           QStringLiteral("%1; this bucket accepts only %2").arg(what, allowedTypes(allowed).join(QStringLiteral(", ")))};
    }
    if (!mimeTypeAllowed(type, allowed)) {
        throw StorageError{415, QStringLiteral("InvalidMimeType"), QStringLiteral("invalid_mime_type"),
                           QStringLiteral("mime type %1 is not supported").arg(QString::fromLatin1(type))};
    }
    // Width and height are 64-bit and each is below 2^31, so the product cannot overflow: 8000 x
    // 6000 is 48,000,000. A maxPixels of 0 or less turns the bound off.
    if (image && maxPixels > 0 && image->width * image->height > maxPixels) {
        throw StorageError{413, QStringLiteral("EntityTooLarge"), QStringLiteral("Payload too large"),
                           QStringLiteral("The image is %1 x %2 pixels; at most %3 pixels are accepted").arg(image->width).arg(image->height).arg(maxPixels)};
    }
    return type;
}

} // namespace storage
