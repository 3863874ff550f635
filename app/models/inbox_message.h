#pragma once

// A message a finder left on a pet's public profile: a text, or a shared position.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

struct InboxMessage
{
    QString msgId;
    QString publicId;
    QString type;                  // "location" for a position; anything else is a message
    QString text;
    QString latText;               // the position as stored (a number or a numeric text)
    QString lngText;
    std::optional<double> lat;
    std::optional<double> lng;
    bool isRead = false;
    QDateTime createdAt;

    // Thrown for a row whose sending time does not parse.
    class BadRow : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    bool isLocation() const { return type == QStringLiteral("location"); }

    // Throws BadRow when `created_at` is not an ISO-8601 time.
    static InboxMessage fromRow(const QJsonObject &row);
    // The `count` newest messages, newest first (equal times keep their order); throws BadRow.
    static QList<InboxMessage> newest(const QList<QJsonObject> &rows, qsizetype count = 5);
    static QJsonObject markReadRow();
};
