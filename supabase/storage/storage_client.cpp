/*
 * Builds Storage requests for one bucket's objects, sends them through the shared Transport and
 * turns failed responses into StorageException. upload and remove prepare the request at once and
 * hand it to a coroutine, which awaits sendChecked and reads the JSON reply. Paths are
 * percent-encoded before they reach QUrl, which is why setPath is called in TolerantMode: it keeps
 * existing escapes, where DecodedMode would encode their percent signs again.
 */
#include "supabase/storage/storage_client.h"

#include "supabase/error.h"
#include "supabase/transport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcStorage, "kivo.supabase.storage")

namespace supabase {

namespace storage {

QString encodePath(const QString &path)
{
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString &segment : segments)
        segment = encodePathSegment(segment);
    return segments.join(QLatin1Char('/'));
}

StorageException errorFromResponse(const HttpResponse &response)
{
    // Status 0 stands for a request that got no HTTP answer, so there is no body to read and the
    // transport's own text becomes the message.
    if (response.status == 0)
        return StorageException(response.errorString, 0, {}, {}, 0);
    const QJsonObject body = QJsonDocument::fromJson(response.body).object();
    // The message falls back step by step: message, then error, then the raw body, then for
    // example "HTTP 502". A body that is not JSON gives an empty object and so ends up at the raw
    // text.
    QString message = body.value(QLatin1String("message")).toString();
    if (message.isEmpty())
        message = body.value(QLatin1String("error")).toString();
    if (message.isEmpty())
        message = QString::fromUtf8(response.body).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("HTTP %1").arg(response.status);
    const QJsonValue statusCode = body.value(QLatin1String("statusCode"));
    bool ok = false;
    // statusCode may be text or a number. HTTP 400 with statusCode "404" gives status 404, and 400
    // is still passed as the last argument. A missing, zero or unreadable code falls back to the
    // HTTP status.
    int status = statusCode.isString() ? statusCode.toString().toInt(&ok) : statusCode.toInt();
    if (statusCode.isDouble())
        ok = true;
    if (!ok || status == 0)
        status = response.status;
    return StorageException(message, status, body.value(QLatin1String("error")).toString(),
                            body.value(QLatin1String("code")).toString(), response.status);
}

} // namespace storage

// The transport is borrowed, not owned, and must stay alive until the started calls finish.
StorageBucket::StorageBucket(const Transport *transport, QUrl storageUrl, QString bucket)
    : m_transport(transport), m_storageUrl(std::move(storageUrl)), m_bucket(std::move(bucket))
{
}

QString StorageBucket::objectPath(const QString &path) const
{
    return m_storageUrl.path(QUrl::FullyEncoded) + QStringLiteral("/object/") + encodePathSegment(m_bucket)
           + QLatin1Char('/') + storage::encodePath(path);
}

namespace {
QCoro::Task<HttpResponse> sendChecked(const Transport *transport, HttpRequest request)
{
    // The request is not moved into send(), because the failure log below still reads its method
    // and URL.
    HttpResponse response = co_await transport->send(request);
    if (!response.isSuccess()) {
        StorageException error = storage::errorFromResponse(response);
        qCInfo(lcStorage).noquote() << request.method << request.url.path() << "failed:" << error.status()
                                    << error.error() << error.message();
        throw error;
    }
    co_return response;
}
} // namespace

QCoro::Task<QString> StorageBucket::upload(QString path, QByteArray data, FileOptions options) const
{
    HttpRequest request;
    request.method = "POST";
    QUrl url = m_storageUrl;
    url.setPath(objectPath(path), QUrl::TolerantMode);
    request.url = url;
    request.setHeader("Content-Type", options.contentType.toUtf8());
    request.setHeader("cache-control", "max-age=" + options.cacheControl.toUtf8());
    request.setHeader("x-upsert", options.upsert ? "true" : "false");
    request.body = std::move(data);
    // The coroutine gets what it needs as parameters, which are copied into its frame. Captures
    // would die with the temporary lambda, and using this would tie the call to the bucket's
    // lifetime; as written, the bucket may be a temporary from StorageClient::from().
    return [](const Transport *transport, HttpRequest request, QString fallbackKey) -> QCoro::Task<QString> {
        const HttpResponse response = co_await sendChecked(transport, std::move(request));
        const QString key = QJsonDocument::fromJson(response.body).object().value(QLatin1String("Key")).toString();
        co_return key.isEmpty() ? fallbackKey : key;
    }(m_transport, std::move(request), m_bucket + QLatin1Char('/') + path);
}

// The object paths travel in the JSON body, so they are not percent-encoded; only the bucket is
// part of the URL. A successful reply that is not a JSON array gives an empty list.
QCoro::Task<QJsonArray> StorageBucket::remove(QStringList paths) const
{
    HttpRequest request;
    request.method = "DELETE";
    QUrl url = m_storageUrl;
    url.setPath(m_storageUrl.path(QUrl::FullyEncoded) + QStringLiteral("/object/") + encodePathSegment(m_bucket),
                QUrl::TolerantMode);
    request.url = url;
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("prefixes"), QJsonArray::fromStringList(paths)}})
                       .toJson(QJsonDocument::Compact);
    return [](const Transport *transport, HttpRequest request) -> QCoro::Task<QJsonArray> {
        const HttpResponse response = co_await sendChecked(transport, std::move(request));
        co_return QJsonDocument::fromJson(response.body).array();
    }(m_transport, std::move(request));
}

// Only assembles text: no request is sent, so a result says nothing about whether the object
// exists or the bucket is public.
QString StorageBucket::getPublicUrl(const QString &path) const
{
    QUrl url = m_storageUrl;
    url.setPath(m_storageUrl.path(QUrl::FullyEncoded) + QStringLiteral("/object/public/") + encodePathSegment(m_bucket)
                    + QLatin1Char('/') + storage::encodePath(path),
                QUrl::TolerantMode);
    return QString::fromUtf8(url.toEncoded());
}

StorageClient::StorageClient(const Transport *transport, QUrl storageUrl)
    : m_transport(transport), m_storageUrl(std::move(storageUrl))
{
}

} // namespace supabase
