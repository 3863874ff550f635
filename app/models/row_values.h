#pragma once

// Reading loosely typed backend values: the few rules every model shares.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace rowvalues {

// A value's text form: strings as they are, numbers without a needless ".0", booleans as
// "true"/"false", objects and arrays as compact JSON; `fallback` when absent or null.
QString text(const QJsonValue &value, const QString &fallback = {});
// The text of a value, or none when that text is empty.
std::optional<QString> presentText(const QJsonValue &value);
// Only the boolean true counts; the text "true" does not.
bool isTrue(const QJsonValue &value);
// A sub-document stored as a JSON object, or as a non-empty text holding one; anything else
// (including a text that is not an object) reads as empty.
QJsonObject document(const QJsonValue &value);
// A finite number, or a text that holds one ("52.37"); none for anything else.
std::optional<double> number(const QJsonValue &value);
// Null for an empty text, the text otherwise.
QJsonValue textOrNull(const QString &text);

} // namespace rowvalues
