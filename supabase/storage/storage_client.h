#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

namespace supabase {

class Transport;
struct HttpResponse;
class StorageException;

struct FileOptions
{
    QString contentType = QStringLiteral("application/octet-stream");
    bool upsert = false;
    QString cacheControl = QStringLiteral("3600");   // seconds
};

// The objects of one bucket. A plain value; the client that made it must outlive its calls.
class StorageBucket
{
public:
    StorageBucket(const Transport *transport, QUrl storageUrl, QString bucket);

    // Returns the object's key ("<bucket>/<path>") as the service reports it.
    QCoro::Task<QString> upload(QString path, QByteArray data, FileOptions options = {}) const;
    // Returns the objects that were removed; paths that did not exist are simply absent.
    QCoro::Task<QJsonArray> remove(QStringList paths) const;
    // <project>/storage/v1/object/public/<bucket>/<path>, each path segment percent-encoded.
    QString getPublicUrl(const QString &path) const;

private:
    QString objectPath(const QString &path) const;

    const Transport *m_transport;
    QUrl m_storageUrl;
    QString m_bucket;
};

// Storage (/storage/v1) of one project.
class StorageClient
{
public:
    StorageClient(const Transport *transport, QUrl storageUrl);
    StorageBucket from(QString bucket) const { return StorageBucket(m_transport, m_storageUrl, std::move(bucket)); }

private:
    const Transport *m_transport;
    QUrl m_storageUrl;
};

namespace storage {
// "a b/c?.jpg" -> "a%20b/c%3F.jpg": segments encoded one by one, the slashes kept.
QString encodePath(const QString &path);
// Reads Storage's error body, whose `statusCode` text carries the real status.
StorageException errorFromResponse(const HttpResponse &response);
} // namespace storage

} // namespace supabase
