#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <QCoro/QCoroTask>

namespace supabase {

class Transport;

// Edge Functions (/functions/v1) of one project.
class FunctionsClient
{
public:
    FunctionsClient(const Transport *transport, QUrl functionsUrl);

    // POSTs `body` as JSON to the function and decodes the answer by its Content-Type: JSON as
    // JSON, anything else as text. A non-2xx answer throws FunctionException(status, body).
    QCoro::Task<QJsonValue> invoke(QString name, QJsonObject body = {}) const;

private:
    const Transport *m_transport;
    QUrl m_functionsUrl;
};

} // namespace supabase
