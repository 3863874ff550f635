#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

// Where kivo-backend reads its files (migrations, demo data, the finder page): an installed
// program (<prefix>/bin/kivo-backend, the kivo-backend package) finds them in
// <prefix>/share/kivo-backend/<name>; a program in a build folder has none there and reads them
// from the source tree it was built from.
inline QString backendFilesDir(const QString &name, const QString &sourceDir)
{
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                              + QStringLiteral("/../share/kivo-backend/") + name);
    return QFileInfo(installed).isDir() ? installed : sourceDir;
}
