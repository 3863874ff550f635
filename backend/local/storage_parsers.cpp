#include "backend/local/storage_parsers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace storage {

bool validKey(const QString &key)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_/!.*'() &$=@;:+,?-]+$"));
    if (key.isEmpty() || key.size() > 1024 || !allowed.match(key).hasMatch() || key.startsWith(u'/'))
        return false;
    // No path tricks: "." and ".." segments never name an object. Each segment becomes a file or
    // folder name, which the file system limits to 255 bytes.
    for (const QString &segment : key.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u".." || segment.size() > 255)
            return false;
    }
    return true;
}

bool validBucket(const QString &bucket)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]{1,100}$"));
    return allowed.match(bucket).hasMatch() && bucket != u"." && bucket != u"..";
}

ObjectRoute parseObjectRoute(const QString &path)
{
    if (!path.startsWith(u"object/"))
        throw StorageError{404, QStringLiteral("NotFound"), QStringLiteral("Not Found"), QStringLiteral("Route not found")};
    QString rest = path.mid(7);
    ObjectRoute route;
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
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            return std::nullopt;
        const QByteArray head = body.mid(pos, headEnd - pos);
        const QByteArray content = body.mid(headEnd + 4, next - headEnd - 4);
        QByteArray partType = "text/plain";
        QByteArray disposition;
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

} // namespace storage
