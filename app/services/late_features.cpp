/*
 * Finds the library of late features, loads it once and hands out its table of functions. The
 * first call of api() tries the candidate paths in order and accepts the first library whose entry
 * point answers with the expected version; later calls return the stored result.
 */
#include "services/late_features.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLateFeatures, "kivo.late")

namespace latefeatures {

const LateFeaturesApi *api()
{
    // A function-local static is initialised once even when threads call together. A failure is
    // stored too, so a library that appears later is not noticed until the next start.
    static const LateFeaturesApi *const loaded = []() -> const LateFeaturesApi * {
        QStringList candidates{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/app_late.so"))};
#ifdef KIVO_LATE_FEATURES_BUILD_PATH
        candidates.append(QStringLiteral(KIVO_LATE_FEATURES_BUILD_PATH));
#endif
        QStringList problems;
        for (const QString &path : std::as_const(candidates)) {
            if (!QFile::exists(path))
                continue;
            QLibrary library(path);   // never unloaded: its code is in use until the process ends
            const auto entry = reinterpret_cast<LateFeaturesEntry>(library.resolve(lateFeaturesEntryName));
            const LateFeaturesApi *features = entry ? entry() : nullptr;
            // The version is compared before the table is handed out, since another version may
            // lay it out differently. After a mismatch the next candidate is still tried.
            if (features && features->version == LateFeaturesApi::currentVersion) {
                qCInfo(lcLateFeatures).noquote() << "Late features loaded ->" << path;
                return features;
            }
            problems << (features ? QStringLiteral("%1: version %2").arg(path).arg(features->version)
                                  : path + QStringLiteral(": ") + library.errorString());
        }
        qCWarning(lcLateFeatures).noquote() << "Late features unavailable (QR codes from pictures, printing) ->"
                                            << (problems.isEmpty() ? candidates.join(QStringLiteral(", ")) + QStringLiteral(" missing")
                                                                   : problems.join(QStringLiteral("; ")));
        return nullptr;
    }();
    return loaded;
}

} // namespace latefeatures
