#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <exception>

namespace supabase {

// Base of every failure the client throws: a human-readable message from the service (or from
// the transport), kept as UTF-8 for what().
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// A refusal of the auth service, or a transport failure on the way to it (status 0).
// `code` is the service's error code string ("invalid_credentials", "otp_expired", ...).
class AuthException : public Exception
{
public:
    explicit AuthException(QString message = {}, int status = 0, QString code = {})
        : Exception(std::move(message)), m_status(status), m_code(std::move(code)) {}
    int status() const noexcept { return m_status; }
    const QString &code() const noexcept { return m_code; }
    // Network failures and server faults do not end a session; refusals do.
    bool isRetryable() const noexcept { return m_status == 0 || m_status >= 500; }

private:
    int m_status;
    QString m_code;
};

// A database error as PostgREST reports it: SQLSTATE or PGRSTxxx code, details and hint.
// Transport failures carry status 0 and an empty code.
class PostgrestException : public Exception
{
public:
    PostgrestException(QString message, QString code = {}, QString details = {}, QString hint = {},
                       int status = 0)
        : Exception(std::move(message)), m_code(std::move(code)), m_details(std::move(details)),
          m_hint(std::move(hint)), m_status(status) {}
    const QString &code() const noexcept { return m_code; }
    const QString &details() const noexcept { return m_details; }
    const QString &hint() const noexcept { return m_hint; }
    int status() const noexcept { return m_status; }

private:
    QString m_code;
    QString m_details;
    QString m_hint;
    int m_status;
};

// A Storage failure. Storage answers most errors with HTTP 400 and the real status as text in
// the body, so `status()` is that logical status and `httpStatus()` what came on the wire.
class StorageException : public Exception
{
public:
    StorageException(QString message, int status = 0, QString error = {}, QString code = {},
                     int httpStatus = 0)
        : Exception(std::move(message)), m_status(status), m_error(std::move(error)),
          m_code(std::move(code)), m_httpStatus(httpStatus) {}
    int status() const noexcept { return m_status; }
    const QString &error() const noexcept { return m_error; }   // e.g. "Duplicate", "not_found"
    const QString &code() const noexcept { return m_code; }     // e.g. "NoSuchKey"
    int httpStatus() const noexcept { return m_httpStatus; }

private:
    int m_status;
    QString m_error;
    QString m_code;
    int m_httpStatus;
};

// A non-2xx answer of an Edge Function (status and decoded body), or a transport failure
// (status 0, body = the transport's text).
class FunctionException : public Exception
{
public:
    FunctionException(int status, QJsonValue body, QString message = {})
        : Exception(message.isEmpty() ? defaultMessage(status) : std::move(message)),
          m_status(status), m_body(std::move(body)) {}
    int status() const noexcept { return m_status; }
    const QJsonValue &body() const noexcept { return m_body; }

private:
    static QString defaultMessage(int status)
    {
        return QStringLiteral("Edge Function returned a non-2xx status code: %1").arg(status);
    }
    int m_status;
    QJsonValue m_body;
};

} // namespace supabase
