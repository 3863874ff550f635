/*
 * Writes a position as a web map search address and opens it. Each coordinate becomes
 * locale-independent text, address() joins the two as latitude, then longitude, and openInMaps()
 * launches the result and reports failure.
 */
#include "utils/maps_address.h"

#include "models/row_values.h"

#include "kivo/build_settings.h"
#include "l10n/app_strings.h"
#include "services/platform_facilities.h"
#include "toolkit/snack_bar.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcMaps, "kivo.maps")

namespace MapsAddress {

std::optional<double> toDouble(const QJsonValue &value)
{
    return rowvalues::number(value);
}

QString coordinateText(double value)
{
    const double magnitude = std::abs(value);
    // Zero is excluded because its magnitude is below 1e-6 too; it goes on to become "0.0".
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        // Qt writes "1e-07"; the usual form has no padded exponent: "1e-7".
        QString text = QString::number(value, 'e', QLocale::FloatingPointShortest);
        const qsizetype e = text.indexOf(u'e');
        QString mantissa = text.left(e);
        QString exponent = text.mid(e + 1);
        const QChar sign = exponent.at(0);
        exponent = exponent.mid(1);
        // Keeps at least one digit: "07" becomes "7". The sign was set aside first, so 1e21 stays
        // "1e+21".
        while (exponent.size() > 1 && exponent.startsWith(u'0'))
            exponent.remove(0, 1);
        return mantissa + u'e' + sign + exponent;
    }
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.'))
        text += u".0"_s;
    return text;
}

QUrl address(double latitude, double longitude)
{
    return QUrl(QString::fromUtf8(kivo::settings::mapsBaseUrl) + u"/maps/search/?api=1&query="_s
                + coordinateText(latitude) + u',' + coordinateText(longitude));
}

QCoro::Task<> openInMaps(QWidget *context, double latitude, double longitude)
{
    // The widget may be destroyed while the launch is awaited; the QPointer then turns null and no
    // snack bar is attempted.
    QPointer<QWidget> self(context);
    const QUrl url = address(latitude, longitude);
    bool opened = false;
    try {
        opened = co_await platform::UrlLauncher::instance().launch(url);
    } catch (const std::exception &e) {
        // An exception leaves `opened` false, so it reaches the user just like a refused launch.
        qCWarning(lcMaps) << "Opening the map failed ->" << e.what();
    }
    if (!opened && self)
        toolkit::SnackBar::show(self, AppStrings::of(self).couldNotOpenMaps());
}

} // namespace MapsAddress
