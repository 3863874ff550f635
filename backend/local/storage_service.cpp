/*
 * Serves reads, uploads and bulk deletes of objects whose rows live in storage.objects and whose
 * bytes live in files under the data folder. A request goes in handle through the caller, the
 * route and the bucket's row to one operation, and errors thrown on the way become Storage's error
 * body there. Reads and deletes touch a file only after the query has returned its row, and an
 * upload writes it before the insert commits. A database notification removes files of deleted
 * rows, with m_uploading guarding names whose upload is still running.
 */
#include "backend/local/services.h"

#include "backend/local/gateway.h"
#include "backend/local/storage_parsers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcStorage, "kivo.backend.storage")

using namespace Qt::StringLiterals;

namespace {

using namespace storage;

// Statuses from 500 up go out as they are, others as HTTP 400: a 404 is sent as 400 with
// statusCode "404", a 503 as 503.
HttpResponse errorResponse(const StorageError &e)
{
    return HttpResponse::json(e.status >= 500 ? e.status : 400,
                              QJsonObject{{QStringLiteral("statusCode"), QString::number(e.status)},
                                          {QStringLiteral("code"), e.code},
                                          {QStringLiteral("error"), e.error},
                                          {QStringLiteral("message"), e.message}});
}

// Sorts by SQLSTATE: 42501 is a missing privilege, 23505 a unique violation, 23503 a foreign-key
// violation, class 22 bad data and class 08 a connection failure. Only class 22 passes the
// database's own message on; the rest get fixed texts, so their details stay out of the answer.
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

// In readObject this is the one answer for an invalid key, a missing or hidden row, a missing file
// and a public read of a private bucket, so a client cannot tell them apart.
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
    // A key may hold folders, and QSaveFile does not create them. If this fails, the open below
    // fails too and reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    // commit() moves the finished temporary file over the target; it is reached only after a full
    // write, and an uncommitted QSaveFile discards its temporary file.
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit();
}

QJsonObject uploadMetadata(const Upload &upload, const QByteArray &type)
{
    return QJsonObject{
        {QStringLiteral("eTag"), eTag(upload.data)},
        {QStringLiteral("size"), upload.data.size()},
        {QStringLiteral("mimetype"), QString::fromUtf8(type)},
        {QStringLiteral("cacheControl"), cacheControlValue(upload.cacheControl)},
        {QStringLiteral("lastModified"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("contentLength"), upload.data.size()},
        {QStringLiteral("httpStatusCode"), 200},
    };
}

// The object's row, as the caller; PUT always overwrites, POST only with x-upsert.
QString uploadSql(bool upsert)
{
    // An empty user id in $3 becomes null through nullif, where a cast of '' to uuid would fail.
    // Without the conflict clause a taken name raises 23505, which fromDb turns into Duplicate.
    // The returning clause yields the id for an insert and an update alike.
    return QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id, metadata) "
                          "values ($1, $2, nullif($3, '')::uuid, nullif($3, ''), $4::jsonb)")
        + (upsert ? QStringLiteral(" on conflict (bucket_id, name) do update set metadata = excluded.metadata, owner = excluded.owner, "
                                   "owner_id = excluded.owner_id, updated_at = now()")
                  : QString())
        + QStringLiteral(" returning id");
}

} // namespace

void storage::protectAnswer(HttpResponse &response)
{
    // Whatever a user stored never runs as this origin: browsers may not guess another type, a
    // page is sandboxed with nothing allowed, and what is not an image is a download.
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Content-Security-Policy", "default-src 'none'; sandbox");
    // Content-Type must be set before this runs. The match is on the whole value, so a missing
    // type, or one with parameters such as "image/png; x=1", makes the answer a download.
    QByteArray type;
    for (const auto &[name, value] : response.headers) {
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            type = value.trimmed().toLower();
    }
    if (type != "image/jpeg" && type != "image/png" && type != "image/webp")
        response.setHeader("Content-Disposition", "attachment");
}

StorageService::StorageService(BackendContext &context) : m_ctx(context)
{
    watchRemovals();
}

void StorageService::watchRemovals()
{
    Listener *listener = m_ctx.db.listen(QStringLiteral("kivo_storage_removed"));
    // The connection lasts as long as the listener and the lambda holds this, so the service must
    // outlive the listener. A payload that is not JSON gives empty names, which validBucket
    // refuses.
    QObject::connect(listener, &Listener::notification, listener, [this](const QString &payload) {
        const QJsonObject removed = QJsonDocument::fromJson(payload.toUtf8()).object();
        const QString bucket = removed.value(u"bucket").toString();
        const QString name = removed.value(u"name").toString();
        if (validBucket(bucket) && validKey(name))
            removeFileIfGone(bucket, name);
    });
}

QCoro::Task<> StorageService::removeFileIfGone(QString bucket, QString name)
{
    try {
        // The row is looked up again because the name may have been inserted anew since the
        // notification. m_uploading is read after the await, with no suspension before the remove,
        // so an upload that began during the query counts too.
        const QueryResult row = co_await m_ctx.db.exec(u"select 1 from storage.objects where bucket_id = $1 and name = $2"_s,
                                                       sqlParams(bucket, name));
        // An upload of the name that runs now writes its file before its row can be seen.
        if (row.isEmpty() && !m_uploading.contains(bucket + u'/' + name))
            QFile::remove(objectFile(bucket, name));
    } catch (const DbError &e) {
        qCWarning(lcStorage).noquote() << "cannot look for a removed object:" << e.message;
    }
}

QString StorageService::objectFile(const QString &bucket, const QString &key) const
{
    // Joins without checking, so names from outside must have passed validBucket and validKey
    // first.
    return m_ctx.config.dataDir + QStringLiteral("/storage/") + bucket + u'/' + key;
}

QCoro::Task<> StorageService::putObject(QString bucket, QString path, QByteArray data, QString contentType, QString ownerId)
{
    // The file is written before the row, so a failed write leaves no new row; a DbError goes to
    // the caller. An empty ownerId would fail the uuid cast, as there is no nullif here, and an
    // existing row keeps its owner.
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
        // Expects a path that starts with the 12-character prefix: "/storage/v1/object/pets/a.jpg"
        // leaves "object/pets/a.jpg".
        const QString path = QString::fromUtf8(request.path.mid(int(qstrlen("/storage/v1/"))));
        const RequestContext caller = callerOf(request, path);
        const ObjectRoute route = parseObjectRoute(path);
        const QJsonObject bucket = co_await bucketRow(route.bucket);
        // Awaiting inside the try block lets errors thrown in the step reach the catches below.
        if (request.method == "GET" || request.method == "HEAD")
            co_return co_await readObject(caller, route, bucket);
        // A DELETE that names a key is not handled here; it falls through to uploadObject, which
        // answers 405.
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
        // A token that fails is ignored on a public path, leaving the default context; elsewhere
        // it is refused, although a request with no token at all gets through this step.
        if (!ctx && !path.startsWith(u"object/public/")) {
            throw StorageError{403, QStringLiteral("InvalidJWT"), QStringLiteral("Unauthorized"),
                               error == Jwt::Error::Expired ? QStringLiteral("\"exp\" claim timestamp check failed") : QStringLiteral("invalid signature")};
        }
        if (ctx)
            caller = *ctx;
    }
    // Set after the copy from the token's context, which would overwrite it.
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
    // The row is tested first, so a file whose row the caller may not see is never opened.
    if (row.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw noSuchKey();
    const QJsonObject metadata = row.first().value(u"metadata").toObject();
    // The bytes decide the type, also for files stored before uploads were checked.
    QByteArray data = file.readAll();
    const QByteArray type = servedContentType(data);
    HttpResponse r = HttpResponse::raw(200, std::move(data), type);
    r.setHeader("Cache-Control", metadata.value(u"cacheControl").toString(u"no-cache"_s).toUtf8());
    if (metadata.contains(u"eTag"))
        r.setHeader("ETag", metadata.value(u"eTag").toString().toUtf8());
    co_return r;
}

QCoro::Task<HttpResponse> StorageService::removeObjects(RequestContext caller, QString bucket, QByteArray body)
{
    // Only rows the statement returns lose their file, so a name that does not exist or that
    // policies withhold is left alone and is simply missing from the answer.
    const QStringList names = parsePrefixes(body);
    const QString sql = u"delete from storage.objects where bucket_id = $1 and name = any($2::text[]) "
                        "returning name, bucket_id, owner, owner_id, id, created_at, updated_at, last_accessed_at, metadata, version"_s;
    const QList<QVariant> params = sqlParams(bucket, names);
    RequestContext remover = caller;
    remover.settings.append({QStringLiteral("storage.allow_delete_query"), QStringLiteral("true")});
    const QueryResult deleted = co_await m_ctx.db.execAs(remover, sql, params);
    for (const QJsonValue &v : deleted.rows) {
        const QString name = v.toObject().value(u"name").toString();
        // The remove just returns false if a notification has already led to the file's removal.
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
    // A null limit becomes -1, which checkUpload takes as no limit.
    const qint64 sizeLimit = bucket.value(u"file_size_limit").isNull() ? -1 : bucket.value(u"file_size_limit").toInteger();
    const QByteArray type = checkUpload(upload, sizeLimit, bucket.value(u"mimes").toString(), m_ctx.config.maxImagePixels);
    const bool upsert = request.method == "PUT" || request.header("x-upsert").compare("true", Qt::CaseInsensitive) == 0;
    const QString sql = uploadSql(upsert);
    const QList<QVariant> params = sqlParams(route.bucket, route.key, caller.userId, uploadMetadata(upload, type));
    // The file is written while the row is locked and before the commit: a failed write rolls the
    // row back, and two uploads of one path cannot interleave.
    const std::function<void(const QueryResult &)> writeFile = [path = objectFile(route.bucket, route.key), data = upload.data](const QueryResult &) {
        if (!storeFile(path, data))
            throw StorageError{500, QStringLiteral("InternalError"), QStringLiteral("internal"), QStringLiteral("Cannot store the object")};
    };
    // Must be built the same way as the name removeFileIfGone looks for. The value is a count
    // because two uploads of one name can overlap: it goes 1, 2, then 1, and the entry is dropped
    // at 0.
    const QString uploading = route.bucket + u'/' + route.key;
    ++m_uploading[uploading];
    // The destructor lowers the count also when execAs throws, so done must exist before the
    // await.
    struct Done
    {
        QHash<QString, int> &uploads;
        QString name;
        ~Done()
        {
            // removeFileIfGone asks contains(), so an entry left at 0 would still block removals.
            if (--uploads[name] <= 0)
                uploads.remove(name);
        }
    } done{m_uploading, uploading};
    const QueryResult inserted = co_await m_ctx.db.execAs(caller, sql, params, writeFile);
    co_return HttpResponse::json(200, QJsonObject{{QStringLiteral("Id"), inserted.first().value(u"id")},
                                                  {QStringLiteral("Key"), route.bucket + u'/' + route.key}});
}
