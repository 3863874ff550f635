#pragma once

// How often finders opened a pet's public profile, and when last (the quiet scan log).

#include <QDateTime>
#include <QJsonValue>

#include <optional>

struct ProfileScans
{
    int count = 0;
    std::optional<QDateTime> last;

    // From the answer of the summary procedure: {"count": n, "last_scanned_at": time or null}.
    static ProfileScans fromJson(const QJsonValue &answer);
};
