#pragma once

#include "backend/local/extension.h"

#include <QHash>

#include <memory>

class Mailbox;
namespace storage {
struct ObjectRoute;
}

// PostgREST at /rest/v1: tables, embedding, filters, writes and RPC under the caller's role.
class RestService
{
public:
    explicit RestService(BackendContext &context);
    ~RestService();
    QCoro::Task<HttpResponse> handle(HttpRequest request);

private:
    class Private;
    std::unique_ptr<Private> d;
};

// GoTrue at /auth/v1: e-mail and password accounts, sessions, PKCE, mailed codes and links.
class AuthService
{
public:
    AuthService(BackendContext &context, Mailbox &mailbox);
    ~AuthService();
    QCoro::Task<HttpResponse> handle(HttpRequest request);
    // A confirmed account (the demo account); returns its id, existing or new.
    QCoro::Task<QString> ensureConfirmedUser(QString email, QString password);

private:
    class Private;
    std::unique_ptr<Private> d;
};

// Storage at /storage/v1: objects of buckets as files under <data>/storage, rights through
// storage.objects row-level security.
class StorageService
{
public:
    explicit StorageService(BackendContext &context);
    QCoro::Task<HttpResponse> handle(HttpRequest request);
    // Stores a file as the service role (demo photos).
    QCoro::Task<> putObject(QString bucket, QString path, QByteArray data, QString contentType, QString ownerId);

private:
    // A request's steps: who calls, the bucket's row, then the one operation asked for.
    RequestContext callerOf(const HttpRequest &request, const QString &path) const;
    QCoro::Task<QJsonObject> bucketRow(QString bucket);
    QCoro::Task<HttpResponse> readObject(RequestContext caller, storage::ObjectRoute route, QJsonObject bucket);
    QCoro::Task<HttpResponse> removeObjects(RequestContext caller, QString bucket, QByteArray body);
    QCoro::Task<HttpResponse> uploadObject(HttpRequest request, RequestContext caller, storage::ObjectRoute route, QJsonObject bucket);
    QString objectFile(const QString &bucket, const QString &key) const;
    // Files follow their rows: a row deleted by the schema (a pet that goes takes its photo
    // along) is announced, and its file removed unless the name is being uploaded again.
    void watchRemovals();
    QCoro::Task<> removeFileIfGone(QString bucket, QString name);

    BackendContext &m_ctx;
    QHash<QString, int> m_uploading; // bucket/name -> uploads under way
};

// Edge Functions at /functions/v1: the project's one function, check-email-exists.
class FunctionsService
{
public:
    explicit FunctionsService(BackendContext &context);
    QCoro::Task<HttpResponse> handle(HttpRequest request);

private:
    BackendContext &m_ctx;
};

// Every mail the auth service sends, shown at /mailbox (HTML) and /mailbox/api/messages?to=<address>
// (JSON, newest first) on an origin of its own (a port apart from the API's), to local tools and
// its own page only: no web page may read, frame or embed a code. The mails themselves (codes and
// links) stay in this process's memory; the database records only that a mail went out (for the
// send-frequency limit).
class Mailbox
{
public:
    explicit Mailbox(BackendContext &context);
    ~Mailbox();
    // The mailbox's own server, on `port` (the port it listens on).
    void setPort(quint16 port) { m_port = port; }
    QCoro::Task<HttpResponse> handle(HttpRequest request);
    struct Mail
    {
        QString to;
        QString kind; // signup, magiclink, recovery
        QString subject;
        QString text;
        QString link;
        QString code;
    };
    QCoro::Task<> deliver(Mail mail);

private:
    struct Stored;
    HttpResponse answer(const HttpRequest &request) const;
    BackendContext &m_ctx;
    quint16 m_port = 0;
    std::unique_ptr<QList<Stored>> m_mails; // newest last
};
