/*
 * Calls a function by POST and turns its answer into a JSON value or a FunctionException. invoke
 * builds the request at once, then a coroutine sends it and sorts the answer by kind of failure.
 * Successes, relay errors and refusals all go through decodeBody, so an error body is decoded the
 * same way as a result.
 */
#include "supabase/functions/functions_client.h"

#include "supabase/error.h"
#include "supabase/postgrest/query_builder.h"
#include "supabase/transport.h"

#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFunctions, "kivo.supabase.functions")

namespace supabase {

namespace {
QJsonValue decodeBody(const HttpResponse &response)
{
    // Drops parameters and case: "Application/JSON; charset=utf-8" compares as "application/json".
    const QByteArray type = response.header("Content-Type").split(';').first().trimmed().toLower();
    if (type == "application/json") {
        const QJsonValue parsed = postgrest::parseJson(response.body);
        // A body labelled JSON that does not parse falls through and is returned as text; an empty
        // one parses as Null.
        if (!parsed.isUndefined())
            return parsed;
    }
    return QJsonValue(QString::fromUtf8(response.body));
}
} // namespace

FunctionsClient::FunctionsClient(const Transport *transport, QUrl functionsUrl)
    : m_transport(transport), m_functionsUrl(std::move(functionsUrl))
{
}

QCoro::Task<QJsonValue> FunctionsClient::invoke(QString name, QJsonObject body) const
{
    HttpRequest request;
    request.method = "POST";
    QUrl url = m_functionsUrl;
    url.setPath(m_functionsUrl.path(QUrl::FullyEncoded) + QLatin1Char('/') + encodePathSegment(name), QUrl::TolerantMode);
    request.url = url;
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // By-value parameters keep the request and name alive across the wait, independent of this
    // client object.
    return [](const Transport *transport, HttpRequest request, QString name) -> QCoro::Task<QJsonValue> {
        const HttpResponse response = co_await transport->send(request);
        if (response.status == 0) {
            qCInfo(lcFunctions).noquote() << "Function" << name << "unreachable:" << response.errorString;
            throw FunctionException(0, QJsonValue(response.errorString), response.errorString);
        }
        // Checked before the status, so this header makes the call fail even on a 2xx answer.
        if (response.header("x-relay-error") == "true") {
            qCInfo(lcFunctions).noquote() << "Function" << name << "relay error" << response.status;
            throw FunctionException(response.status, decodeBody(response),
                                    QStringLiteral("Relay Error invoking the Edge Function"));
        }
        if (!response.isSuccess()) {
            qCInfo(lcFunctions).noquote() << "Function" << name << "answered" << response.status;
            throw FunctionException(response.status, decodeBody(response));
        }
        co_return decodeBody(response);
    }(m_transport, std::move(request), name);
}

} // namespace supabase
