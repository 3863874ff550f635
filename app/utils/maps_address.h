#pragma once

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

// Positions that finders share, and opening them in the web map.
namespace MapsAddress {

// A coordinate from a message row: a JSON number, or a text that reads as a decimal number
// (surrounding spaces allowed). None for null, other values, and NaN or infinity, which no map
// can show.
std::optional<double> toDouble(const QJsonValue &value);

// The shortest decimal text that reads back as `value`, with a point; a whole number keeps one
// decimal (35.0); magnitudes below 1e-6 or from 1e21 on take an exponent (1e-7).
QString coordinateText(double value);

// The map service's search address for the position.
QUrl address(double latitude, double longitude);

// Opens the position in the system's browser through the URL launching facility; when that fails
// and `context` is still shown, says so in a snack bar.
QCoro::Task<> openInMaps(QWidget *context, double latitude, double longitude);

} // namespace MapsAddress
