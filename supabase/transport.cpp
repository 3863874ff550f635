/*
 * Sends HTTP requests through Qt's network manager as coroutines and reports failures as data in
 * the response. Transport::send() fills in the headers the caller left out, awaiting the token
 * provider if there is one, then awaits the reply up to the timeout and copies it into an
 * HttpResponse. The free functions at the end build the encoded URLs such requests need, with
 * buildQuery() producing what withQuery() attaches.
 */
#include "supabase/transport.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>

#include <memory>

Q_LOGGING_CATEGORY(lcHttp, "kivo.supabase.http", QtInfoMsg)   // one line a request: on demand

namespace supabase {

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Header names match in any case, so setting "apikey" over "ApiKey" replaces the value and
    // keeps the first spelling.
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

Transport::Transport(QNetworkAccessManager *network, QString apiKey,
                     std::chrono::milliseconds timeout, TokenProvider tokenProvider)
    : m_network(network), m_apiKey(std::move(apiKey)), m_timeout(timeout),
      m_tokenProvider(std::move(tokenProvider))
{
}

namespace {
// Deferred deletion matters because the coroutine can resume from inside the reply's own signal,
// where deleting it at once would destroy the sender.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
} // namespace

QCoro::Task<HttpResponse> Transport::send(HttpRequest request) const
{
    if (!request.hasHeader("apikey"))
        request.setHeader("apikey", m_apiKey.toUtf8());
    // A caller's own Authorization header wins, and the token provider is then not asked at all.
    if (!request.hasHeader("Authorization")) {
        QString bearer = m_apiKey;
        if (m_tokenProvider) {
            // Auth refreshes here when the token is due; the provider itself never throws.
            bearer = co_await m_tokenProvider();
        }
        request.setHeader("Authorization", "Bearer " + bearer.toUtf8());
    }
    if (!request.hasHeader("X-Client-Info"))
        request.setHeader("X-Client-Info", kClientInfo);

    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : std::as_const(request.headers))
        networkRequest.setRawHeader(name, value);
    // Redirects are handed back as plain 3xx responses, for which isSuccess() is false, instead of
    // being followed.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *raw = nullptr;
    if (request.method == "GET")
        raw = m_network->get(networkRequest);
    else
        raw = m_network->sendCustomRequest(networkRequest, request.method, request.body);
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(raw);

    HttpResponse response;
    const bool finished = co_await qCoro(reply.get()).waitForFinished(m_timeout);
    if (!finished) {
        // Status stays 0 here, so timedOut is what tells a timeout from other transport failures.
        reply->abort();
        response.timedOut = true;
        response.errorString = QStringLiteral("Request timed out after %1 ms").arg(m_timeout.count());
        qCWarning(lcHttp) << request.method << request.url.path() << "timed out";
        co_return response;
    }
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    // Without an HTTP answer the status attribute is missing and reads as 0. A 404 is an answer:
    // it takes the other branch, keeps its body and leaves errorString empty.
    if (response.status == 0) {
        response.errorString = reply->errorString();
        qCWarning(lcHttp) << request.method << request.url.path() << "failed:" << response.errorString;
    } else {
        qCDebug(lcHttp) << request.method << request.url.path() << "->" << response.status;
    }
    co_return response;
}

QByteArray encodeQueryValue(const QString &value)
{
    // Unreserved characters stay; the punctuation of PostgREST's own grammar is kept readable.
    return value.toUtf8().toPercentEncoding("*,()!:");
}

QByteArray buildQuery(const QList<QPair<QString, QString>> &params)
{
    QByteArray query;
    // Order and repeated names are kept: (select, "id,name") and (name, "eq.a&b") give
    // "select=id,name&name=eq.a%26b".
    for (const auto &[name, value] : params) {
        if (!query.isEmpty())
            query += '&';
        query += encodeQueryValue(name) + '=' + encodeQueryValue(value);
    }
    return query;
}

QUrl withQuery(const QUrl &base, const QByteArray &encodedQuery)
{
    // An empty query leaves the base as it is, including a query of its own; a non-empty one
    // replaces that query and drops the fragment.
    if (encodedQuery.isEmpty())
        return base;
    QByteArray text = base.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    return QUrl::fromEncoded(text + '?' + encodedQuery, QUrl::TolerantMode);
}

QString encodePathSegment(const QString &segment)
{
    // A slash is encoded too, so "a/b c" becomes "a%2Fb%20c" and stays one segment. Pass raw text,
    // since an existing "%" turns into "%25".
    return QString::fromLatin1(segment.toUtf8().toPercentEncoding("!$&'()*+,;=:@"));
}

} // namespace supabase
