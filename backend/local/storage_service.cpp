#include "backend/local/services.h"

#include "backend/local/gateway.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcStorage, "kivo.backend.storage")

namespace {

// Storage answers HTTP 400 for nearly every failure and puts the real status in the body.
struct StorageError
{
    int status; // logical status, sent as text
    QString code;
    QString error;
    QString message;
};

HttpResponse errorResponse(const StorageError &e)
{
    return HttpResponse::json(e.status >= 500 ? e.status : 400,
                              QJsonObject{{QStringLiteral("statusCode"), QString::number(e.status)},
                                          {QStringLiteral("code"), e.code},
                                          {QStringLiteral("error"), e.error},
                                          {QStringLiteral("message"), e.message}});
}

StorageError fromDb(const DbError &e)
{
    if (e.sqlState == u"42501")
        return {403, QStringLiteral("AccessDenied"), QStringLiteral("Unauthorized"), QStringLiteral("new row violates row-level security policy")};
    if (e.sqlState == u"23505")
        return {409, QStringLiteral("Duplicate"), QStringLiteral("Duplicate"), QStringLiteral("The resource already exists")};
    if (e.sqlState == u"23503")
        return {404, QStringLiteral("NoSuchBucket"), QStringLiteral("Bucket not found"), QStringLiteral("Bucket not found")};
    if (e.sqlState.startsWith(u"22"))
        return {400, QStringLiteral("InvalidRequest"), QStringLiteral("Invalid Input"), e.message};
    if (e.sqlState == u"PGRST003")
        return {504, QStringLiteral("DatabaseTimeout"), QStringLiteral("timeout"), QStringLiteral("Timed out waiting for the database")};
    if (e.sqlState.startsWith(u"08"))
        return {503, QStringLiteral("DatabaseError"), QStringLiteral("unavailable"), QStringLiteral("The database is not available")};
    return {500, QStringLiteral("DatabaseError"), QStringLiteral("internal"), QStringLiteral("Database error")};
}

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

struct Upload
{
    QByteArray data;
    QByteArray contentType;
    QString cacheControl;
};

// multipart/form-data: the file part (the one with a filename or an empty name) and the
// cacheControl field.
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

QString cacheControlValue(const QString &given)
{
    if (given.isEmpty())
        return QStringLiteral("no-cache");
    bool numeric = false;
    given.toLongLong(&numeric);
    return numeric ? QStringLiteral("max-age=") + given : given;
}

} // namespace

StorageService::StorageService(BackendContext &context) : m_ctx(context) {}

QCoro::Task<> StorageService::putObject(QString bucket, QString path, QByteArray data, QString contentType, QString ownerId)
{
    const QString file = m_ctx.config.dataDir + QStringLiteral("/storage/") + bucket + u'/' + path;
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
        qCWarning(lcStorage).noquote() << "cannot write" << file;
        co_return;
    }
    const QJsonObject metadata{{QStringLiteral("size"), data.size()}, {QStringLiteral("mimetype"), contentType},
                               {QStringLiteral("cacheControl"), QStringLiteral("max-age=3600")},
                               {QStringLiteral("eTag"), u'"' + QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()) + u'"'}};
    co_await m_ctx.db.exec(QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id, metadata) values ($1, $2, $3::uuid, $3, $4::jsonb) "
                                          "on conflict (bucket_id, name) do update set metadata = excluded.metadata, updated_at = now()"),
                           sqlParams(bucket, path, ownerId, metadata));
}

QCoro::Task<HttpResponse> StorageService::handle(HttpRequest request)
{
    try {
        QString rest = QString::fromUtf8(request.path.mid(int(qstrlen("/storage/v1/"))));
        // The caller: the Bearer token, else the project key (anon or service_role).
        QByteArray token = gateway::bearerToken(request);
        if (token.isEmpty())
            token = request.header("apikey");
        RequestContext caller;
        if (!token.isEmpty()) {
            Jwt::Error error = Jwt::Error::None;
            const auto ctx = requestContextFromToken(m_ctx.jwt, token, &error);
            if (!ctx && !rest.startsWith(u"object/public/")) {
                throw StorageError{403, QStringLiteral("InvalidJWT"), QStringLiteral("Unauthorized"),
                                   error == Jwt::Error::Expired ? QStringLiteral("\"exp\" claim timestamp check failed") : QStringLiteral("invalid signature")};
            }
            if (ctx)
                caller = *ctx;
        }
        caller.cancellation = request.cancellation;
        if (!rest.startsWith(u"object/"))
            throw StorageError{404, QStringLiteral("NotFound"), QStringLiteral("Not Found"), QStringLiteral("Route not found")};
        rest = rest.mid(7);
        const bool publicRead = rest.startsWith(u"public/");
        const bool authenticatedRead = rest.startsWith(u"authenticated/");
        if (publicRead)
            rest = rest.mid(7);
        else if (authenticatedRead)
            rest = rest.mid(14);
        const qsizetype slash = rest.indexOf(u'/');
        const QString bucket = slash < 0 ? rest : rest.left(slash);
        const QString key = slash < 0 ? QString() : rest.mid(slash + 1);
        if (!validBucket(bucket))
            throw StorageError{404, QStringLiteral("NoSuchBucket"), QStringLiteral("Bucket not found"), QStringLiteral("Bucket not found")};
        const QString bucketDir = m_ctx.config.dataDir + QStringLiteral("/storage/") + bucket;

        const QueryResult bucketRow = co_await m_ctx.db.exec(
            QStringLiteral("select public, file_size_limit, allowed_mime_types::text[] as mimes from storage.buckets where id = $1"), sqlParams(bucket));
        if (bucketRow.isEmpty())
            throw StorageError{404, QStringLiteral("NoSuchBucket"), QStringLiteral("Bucket not found"), QStringLiteral("Bucket not found")};

        const bool read = request.method == "GET" || request.method == "HEAD";
        if (read) {
            if (!validKey(key))
                throw StorageError{404, QStringLiteral("NoSuchKey"), QStringLiteral("not_found"), QStringLiteral("Object not found")};
            if (publicRead && !bucketRow.first().value(u"public").toBool())
                throw StorageError{404, QStringLiteral("NoSuchKey"), QStringLiteral("not_found"), QStringLiteral("Object not found")};
            // A public read looks the object up with full rights, any other read as the caller.
            const RequestContext reader = publicRead ? RequestContext::serviceRole() : caller;
            const QueryResult row = co_await m_ctx.db.execAs(reader, QStringLiteral("select metadata from storage.objects where bucket_id = $1 and name = $2"),
                                                             sqlParams(bucket, key));
            QFile file(bucketDir + u'/' + key);
            if (row.isEmpty() || !file.open(QIODevice::ReadOnly))
                throw StorageError{404, QStringLiteral("NoSuchKey"), QStringLiteral("not_found"), QStringLiteral("Object not found")};
            const QJsonObject metadata = row.first().value(u"metadata").toObject();
            HttpResponse r = HttpResponse::raw(200, file.readAll(), metadata.value(u"mimetype").toString(QStringLiteral("application/octet-stream")).toUtf8());
            r.setHeader("Cache-Control", metadata.value(u"cacheControl").toString(QStringLiteral("no-cache")).toUtf8());
            if (metadata.contains(u"eTag"))
                r.setHeader("ETag", metadata.value(u"eTag").toString().toUtf8());
            co_return r;
        }

        if (request.method == "DELETE" && key.isEmpty()) {
            QJsonParseError parseError;
            const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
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
            const QueryResult deleted = co_await m_ctx.db.execAs(
                caller,
                QStringLiteral("delete from storage.objects where bucket_id = $1 and name = any($2::text[]) "
                               "returning name, bucket_id, owner, owner_id, id, created_at, updated_at, last_accessed_at, metadata, version"),
                sqlParams(bucket, names));
            for (const QJsonValue &v : deleted.rows) {
                const QString name = v.toObject().value(u"name").toString();
                if (validKey(name))
                    QFile::remove(bucketDir + u'/' + name);
            }
            co_return HttpResponse::json(200, deleted.rows);
        }

        if (request.method != "POST" && request.method != "PUT")
            throw StorageError{405, QStringLiteral("InvalidRequest"), QStringLiteral("Method Not Allowed"), QStringLiteral("Method not allowed")};
        if (!validKey(key))
            throw StorageError{400, QStringLiteral("InvalidKey"), QStringLiteral("Invalid Input"), QStringLiteral("Invalid key: %1").arg(key)};
        Upload upload;
        const QByteArray contentType = request.header("content-type");
        if (contentType.startsWith("multipart/form-data")) {
            const auto parsed = parseMultipart(request.body, contentType);
            if (!parsed)
                throw StorageError{400, QStringLiteral("InvalidRequest"), QStringLiteral("Invalid Input"), QStringLiteral("The multipart body is malformed")};
            upload = *parsed;
        } else {
            upload.data = request.body;
            upload.contentType = contentType.isEmpty() ? QByteArray("application/octet-stream") : contentType;
            upload.cacheControl = QString::fromUtf8(request.header("cache-control"));
        }
        const QJsonObject bucketInfo = bucketRow.first();
        const qint64 limit = bucketInfo.value(u"file_size_limit").isNull() ? -1 : bucketInfo.value(u"file_size_limit").toInteger();
        if (limit >= 0 && upload.data.size() > limit)
            throw StorageError{413, QStringLiteral("EntityTooLarge"), QStringLiteral("Payload too large"), QStringLiteral("The object exceeded the maximum allowed size")};
        const QString mimes = bucketInfo.value(u"mimes").toString();
        if (!mimes.isEmpty() && mimes != u"{}") {
            const QString type = QString::fromUtf8(upload.contentType).section(u';', 0, 0).trimmed();
            bool allowed = false;
            for (const QString &m : mimes.mid(1, mimes.size() - 2).split(u',')) {
                const QString pattern = m.trimmed().remove(u'"');
                if (pattern == type || (pattern.endsWith(u"/*") && type.startsWith(pattern.left(pattern.size() - 1))))
                    allowed = true;
            }
            if (!allowed)
                throw StorageError{415, QStringLiteral("InvalidMimeType"), QStringLiteral("invalid_mime_type"),
                                   QStringLiteral("mime type %1 is not supported").arg(type)};
        }
        // PUT always overwrites; POST only with x-upsert.
        const bool upsert = request.method == "PUT" || request.header("x-upsert").compare("true", Qt::CaseInsensitive) == 0;
        const QJsonObject metadata{
            {QStringLiteral("eTag"), u'"' + QString::fromLatin1(QCryptographicHash::hash(upload.data, QCryptographicHash::Md5).toHex()) + u'"'},
            {QStringLiteral("size"), upload.data.size()},
            {QStringLiteral("mimetype"), QString::fromUtf8(upload.contentType)},
            {QStringLiteral("cacheControl"), cacheControlValue(upload.cacheControl)},
            {QStringLiteral("lastModified"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
            {QStringLiteral("contentLength"), upload.data.size()},
            {QStringLiteral("httpStatusCode"), 200},
        };
        const QString sql = QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id, metadata) "
                                           "values ($1, $2, nullif($3, '')::uuid, nullif($3, ''), $4::jsonb)")
            + (upsert ? QStringLiteral(" on conflict (bucket_id, name) do update set metadata = excluded.metadata, owner = excluded.owner, "
                                       "owner_id = excluded.owner_id, updated_at = now()")
                      : QString())
            + QStringLiteral(" returning id");
        const QString filePath = bucketDir + u'/' + key;
        const QByteArray data = upload.data;
        // The file is written while the row is locked and before the commit: a failed write
        // rolls the row back, and two uploads of one path cannot interleave.
        std::function<void(const QueryResult &)> writeFile = [filePath, data](const QueryResult &) {
            QDir().mkpath(QFileInfo(filePath).absolutePath());
            QSaveFile out(filePath);
            if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
                throw StorageError{500, QStringLiteral("InternalError"), QStringLiteral("internal"), QStringLiteral("Cannot store the object")};
        };
        const QString owner = caller.userId;
        const QueryResult inserted = co_await m_ctx.db.execAs(caller, sql, sqlParams(bucket, key, owner, metadata), writeFile);
        co_return HttpResponse::json(200, QJsonObject{{QStringLiteral("Id"), inserted.first().value(u"id")},
                                                      {QStringLiteral("Key"), bucket + u'/' + key}});
    } catch (const StorageError &e) {
        co_return errorResponse(e);
    } catch (const DbError &e) {
        co_return errorResponse(fromDb(e));
    }
}
