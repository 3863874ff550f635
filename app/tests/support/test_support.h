// Helpers shared by the app's widget and integration tests.
#pragma once

#include <QObject>
#include <QTest>
#include <QWidget>

// The child of `root` with the given objectName; fails the test naming what is missing.
template <typename T>
T *child(const QObject &root, const char *name)
{
    T *found = root.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        QTest::qFail(qPrintable(QStringLiteral("no child \"%1\" of type %2")
                                    .arg(QLatin1String(name), QLatin1String(T::staticMetaObject.className()))),
                     __FILE__, __LINE__);
    return found;
}
