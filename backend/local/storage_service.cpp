#include "backend/local/services.h"

#include "backend/local/gateway.h"
#include "backend/local/storage_parsers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcStorage, "kivo.backend.storage")

using namespace Qt::StringLiterals;

namespace {

using namespace storage;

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

StorageError noSuchBucket()
{
    return {404, QStringLiteral("NoSuchBucket"), QStringLiteral("Bucket not found"), QStringLiteral("Bucket not found")};
}

StorageError noSuchKey()
{
    return {404, QStringLiteral("NoSuchKey"), QStringLiteral("not_found"), QStringLiteral("Object not found")};
}

QString eTag(const QByteArray &data)
{
    return u'"' + QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()) + u'"';
}

// Writes the whole file or nothing (a failed write leaves any earlier file as it was).
bool storeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit();
}

// A bucket's limits on what it stores: its file size limit and its allowed content types.
void checkAgainstBucket(const Upload &upload, const QJsonObject &bucket)
{
    const qint64 limit = bucket.value(u"file_size_limit").isNull() ? -1 : bucket.value(u"file_size_limit").toInteger();
    if (limit >= 0 && upload.data.size() > limit)
        throw StorageError{413, QStringLiteral("EntityTooLarge"), QStringLiteral("Payload too large"), QStringLiteral("The object exceeded the maximum allowed size")};
    if (!mimeTypeAllowed(upload.contentType, bucket.value(u"mimes").toString())) {
        const QString type = QString::fromUtf8(upload.contentType).section(u';', 0, 0).trimmed();
        throw StorageError{415, QStringLiteral("InvalidMimeType"), QStringLiteral("invalid_mime_type"),
                           QStringLiteral("mime type %1 is not supported").arg(type)};
    }
}

QJsonObject uploadMetadata(const Upload &upload)
{
    return QJsonObject{
        {QStringLiteral("eTag"), eTag(upload.data)},
        {QStringLiteral("size"), upload.data.size()},
        {QStringLiteral("mimetype"), QString::fromUtf8(upload.contentType)},
        {QStringLiteral("cacheControl"), cacheControlValue(upload.cacheControl)},
        {QStringLiteral("lastModified"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("contentLength"), upload.data.size()},
        {QStringLiteral("httpStatusCode"), 200},
    };
}

// The object's row, as the caller; PUT always overwrites, POST only with x-upsert.
QString uploadSql(bool upsert)
{
    return QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id, metadata) "
                          "values ($1, $2, nullif($3, '')::uuid, nullif($3, ''), $4::jsonb)")
        + (upsert ? QStringLiteral(" on conflict (bucket_id, name) do update set metadata = excluded.metadata, owner = excluded.owner, "
                                   "owner_id = excluded.owner_id, updated_at = now()")
                  : QString())
        + QStringLiteral(" returning id");
}

} // namespace

StorageService::StorageService(BackendContext &context) : m_ctx(context) {}

QString StorageService::objectFile(const QString &bucket, const QString &key) const
{
    return m_ctx.config.dataDir + QStringLiteral("/storage/") + bucket + u'/' + key;
}

QCoro::Task<> StorageService::putObject(QString bucket, QString path, QByteArray data, QString contentType, QString ownerId)
{
    const QString file = objectFile(bucket, path);
    if (!storeFile(file, data)) {
        qCWarning(lcStorage).noquote() << "cannot write" << file;
        co_return;
    }
    const QJsonObject metadata{{QStringLiteral("size"), data.size()}, {QStringLiteral("mimetype"), contentType},
                               {QStringLiteral("cacheControl"), QStringLiteral("max-age=3600")},
                               {QStringLiteral("eTag"), eTag(data)}};
    co_await m_ctx.db.exec(QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id, metadata) values ($1, $2, $3::uuid, $3, $4::jsonb) "
                                          "on conflict (bucket_id, name) do update set metadata = excluded.metadata, updated_at = now()"),
                           sqlParams(bucket, path, ownerId, metadata));
}

QCoro::Task<HttpResponse> StorageService::handle(HttpRequest request)
{
    try {
        const QString path = QString::fromUtf8(request.path.mid(int(qstrlen("/storage/v1/"))));
        const RequestContext caller = callerOf(request, path);
        const ObjectRoute route = parseObjectRoute(path);
        const QJsonObject bucket = co_await bucketRow(route.bucket);
        if (request.method == "GET" || request.method == "HEAD")
            co_return co_await readObject(caller, route, bucket);
        if (request.method == "DELETE" && route.key.isEmpty())
            co_return co_await removeObjects(caller, route.bucket, request.body);
        co_return co_await uploadObject(std::move(request), caller, route, bucket);
    } catch (const StorageError &e) {
        co_return errorResponse(e);
    } catch (const DbError &e) {
        co_return errorResponse(fromDb(e));
    }
}

RequestContext StorageService::callerOf(const HttpRequest &request, const QString &path) const
{
    // The Bearer token, else the project key (anon or service_role); a public read needs neither.
    QByteArray token = gateway::bearerToken(request);
    if (token.isEmpty())
        token = request.header("apikey");
    RequestContext caller;
    if (!token.isEmpty()) {
        Jwt::Error error = Jwt::Error::None;
        const auto ctx = requestContextFromToken(m_ctx.jwt, token, &error);
        if (!ctx && !path.startsWith(u"object/public/")) {
            throw StorageError{403, QStringLiteral("InvalidJWT"), QStringLiteral("Unauthorized"),
                               error == Jwt::Error::Expired ? QStringLiteral("\"exp\" claim timestamp check failed") : QStringLiteral("invalid signature")};
        }
        if (ctx)
            caller = *ctx;
    }
    caller.cancellation = request.cancellation;
    return caller;
}

QCoro::Task<QJsonObject> StorageService::bucketRow(QString bucket)
{
    const QString sql = u"select public, file_size_limit, allowed_mime_types::text[] as mimes from storage.buckets where id = $1"_s;
    const QList<QVariant> params = sqlParams(bucket);
    const QueryResult row = co_await m_ctx.db.exec(sql, params);
    if (row.isEmpty())
        throw noSuchBucket();
    co_return row.first();
}

QCoro::Task<HttpResponse> StorageService::readObject(RequestContext caller, ObjectRoute route, QJsonObject bucket)
{
    if (!validKey(route.key) || (route.publicRead && !bucket.value(u"public").toBool()))
        throw noSuchKey();
    // A public read looks the object up with full rights, any other read as the caller.
    const RequestContext reader = route.publicRead ? RequestContext::serviceRole() : caller;
    const QString sql = u"select metadata from storage.objects where bucket_id = $1 and name = $2"_s;
    const QList<QVariant> params = sqlParams(route.bucket, route.key);
    const QueryResult row = co_await m_ctx.db.execAs(reader, sql, params);
    QFile file(objectFile(route.bucket, route.key));
    if (row.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw noSuchKey();
    const QJsonObject metadata = row.first().value(u"metadata").toObject();
    HttpResponse r = HttpResponse::raw(200, file.readAll(), metadata.value(u"mimetype").toString(u"application/octet-stream"_s).toUtf8());
    r.setHeader("Cache-Control", metadata.value(u"cacheControl").toString(u"no-cache"_s).toUtf8());
    if (metadata.contains(u"eTag"))
        r.setHeader("ETag", metadata.value(u"eTag").toString().toUtf8());
    co_return r;
}

QCoro::Task<HttpResponse> StorageService::removeObjects(RequestContext caller, QString bucket, QByteArray body)
{
    const QStringList names = parsePrefixes(body);
    const QString sql = u"delete from storage.objects where bucket_id = $1 and name = any($2::text[]) "
                        "returning name, bucket_id, owner, owner_id, id, created_at, updated_at, last_accessed_at, metadata, version"_s;
    const QList<QVariant> params = sqlParams(bucket, names);
    const QueryResult deleted = co_await m_ctx.db.execAs(caller, sql, params);
    for (const QJsonValue &v : deleted.rows) {
        const QString name = v.toObject().value(u"name").toString();
        if (validKey(name))
            QFile::remove(objectFile(bucket, name));
    }
    co_return HttpResponse::json(200, deleted.rows);
}

QCoro::Task<HttpResponse> StorageService::uploadObject(HttpRequest request, RequestContext caller, ObjectRoute route, QJsonObject bucket)
{
    if (request.method != "POST" && request.method != "PUT")
        throw StorageError{405, QStringLiteral("InvalidRequest"), QStringLiteral("Method Not Allowed"), QStringLiteral("Method not allowed")};
    if (!validKey(route.key))
        throw StorageError{400, QStringLiteral("InvalidKey"), QStringLiteral("Invalid Input"), QStringLiteral("Invalid key: %1").arg(route.key)};
    const Upload upload = parseUpload(request.body, request.header("content-type"), request.header("cache-control"));
    checkAgainstBucket(upload, bucket);
    const bool upsert = request.method == "PUT" || request.header("x-upsert").compare("true", Qt::CaseInsensitive) == 0;
    const QString sql = uploadSql(upsert);
    const QList<QVariant> params = sqlParams(route.bucket, route.key, caller.userId, uploadMetadata(upload));
    // The file is written while the row is locked and before the commit: a failed write rolls the
    // row back, and two uploads of one path cannot interleave.
    const std::function<void(const QueryResult &)> writeFile = [path = objectFile(route.bucket, route.key), data = upload.data](const QueryResult &) {
        if (!storeFile(path, data))
            throw StorageError{500, QStringLiteral("InternalError"), QStringLiteral("internal"), QStringLiteral("Cannot store the object")};
    };
    const QueryResult inserted = co_await m_ctx.db.execAs(caller, sql, params, writeFile);
    co_return HttpResponse::json(200, QJsonObject{{QStringLiteral("Id"), inserted.first().value(u"id")},
                                                  {QStringLiteral("Key"), route.bucket + u'/' + route.key}});
}
