#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace supabase {

inline constexpr auto kClientInfo = "supabase-cpp/0.1.0";

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    HeaderList headers;
    QByteArray body;

    void setHeader(const QByteArray &name, const QByteArray &value);
    bool hasHeader(const QByteArray &name) const;
};

struct HttpResponse
{
    int status = 0;                 // 0: no HTTP answer (transport failure or timeout)
    QByteArray body;
    HeaderList headers;
    bool timedOut = false;
    QString errorString;            // transport text when status is 0

    QByteArray header(const QByteArray &name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

// Sends one HTTP request with the project key and the client headers and waits for the answer,
// at most `timeout`. Never throws: callers turn a failed response into their service's exception.
// When a token provider is set (every service but auth), the Authorization header carries the
// user's current access token; otherwise the project key.
class Transport
{
public:
    using TokenProvider = std::function<QCoro::Task<QString>()>;

    Transport(QNetworkAccessManager *network, QString apiKey, std::chrono::milliseconds timeout,
              TokenProvider tokenProvider = {});

    QCoro::Task<HttpResponse> send(HttpRequest request) const;

    const QString &apiKey() const { return m_apiKey; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    QNetworkAccessManager *m_network;
    QString m_apiKey;
    std::chrono::milliseconds m_timeout;
    TokenProvider m_tokenProvider;
};

// Percent-encodes a query value so that PostgREST and friends read it back verbatim: `+` becomes
// %2B (servers read a bare `+` as a space), as do `&`, `=`, `#`, `%` and every non-ASCII byte.
QByteArray encodeQueryValue(const QString &value);
// Joins already-built (name, value) pairs into an encoded query string.
QByteArray buildQuery(const QList<QPair<QString, QString>> &params);
// Appends an encoded query to a base URL without letting QUrl re-interpret it.
QUrl withQuery(const QUrl &base, const QByteArray &encodedQuery);
// Appends path segments to a base URL, each segment percent-encoded on its own.
QString encodePathSegment(const QString &segment);

} // namespace supabase
