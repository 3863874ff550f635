/*
 * Reads JSON values whose type can differ from row to row, giving an empty or fallback result
 * instead of an error. text() takes the widest range of types and presentText() builds on it,
 * while isTrue(), document() and number() accept only a few forms each.
 */
#include "models/row_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace rowvalues {

QString text(const QJsonValue &value, const QString &fallback)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double n = value.toDouble();
        // A whole number goes through an integer, so 12.0 gives "12"; others take the shortest
        // form that reads back to the same value, so 52.37 stays "52.37".
        return n == double(qint64(n)) ? QString::number(qint64(n)) : QString::number(n, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return fallback;
}

std::optional<QString> presentText(const QJsonValue &value)
{
    QString result = text(value);
    // Absent, null and "" all end as none, but a text of only spaces still counts as present.
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

bool isTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

QJsonObject document(const QJsonValue &value)
{
    if (value.isObject())
        return value.toObject();
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
    // Valid JSON is not enough: the text "[1]" parses, but as an array, and so reads as empty.
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return {};
    return parsed.object();
}

std::optional<double> number(const QJsonValue &value)
{
    double parsed = 0;
    if (value.isDouble()) {
        parsed = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        // This conversion ignores the user's locale: " 52.37 " is accepted after trimming, while
        // "52,37" is not.
        parsed = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(parsed))
        return std::nullopt;
    return parsed;
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace rowvalues
