/*
 * Reads the scan summary leniently: an answer that is no object, or lacks a field, gives zero
 * scans and no last time instead of an error.
 */
#include "models/profile_scans.h"

#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

ProfileScans ProfileScans::fromJson(const QJsonValue &answer)
{
    const QJsonObject summary = answer.toObject();
    ProfileScans scans;
    scans.count = summary.value(u"count"_s).toInt(0);
    const QDateTime last = QDateTime::fromString(summary.value(u"last_scanned_at"_s).toString(), Qt::ISODateWithMs);
    if (last.isValid())
        scans.last = last;
    return scans;
}
