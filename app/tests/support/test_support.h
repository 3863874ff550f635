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

// Makes `zone` (an IANA name such as "Asia/Tehran") the process's local zone until the scope ends.
class LocalZone
{
public:
    explicit LocalZone(const QByteArray &zone);
    ~LocalZone();
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    bool m_hadZone;
    QByteArray m_savedZone;
};

namespace toolkit {
class Navigator;
}

// A top-level window like the app's (390 x 844) whose navigator holds the app's route table and
// fallback and is the process-wide navigatorKey()'s, so screens navigate as in the app. It opens
// no route by itself: push the one under test.
class AppWindow
{
public:
    AppWindow();
    ~AppWindow();
    QWidget &window() { return *m_window; }
    toolkit::Navigator &navigator() { return *m_navigator; }
    // The route shown on top ("" for an unnamed page).
    QString route() const;
    // Waits up to `timeoutMs` for the top route to become `name`.
    bool waitForRoute(const QString &name, int timeoutMs = 10000) const;
    // The text of the snack bar shown now, or "" when none is visible.
    QString snackText() const;
    bool waitForSnack(const QString &text, int timeoutMs = 10000) const;
    // What the root app does on a language switch: catalogue scope, direction, retranslation.
    void switchLanguage(const QString &code);
    // Only when KIVO_SCREENSHOT_DIR is set: the window as <dir>/<name>.png, for looking at it.
    void saveScreenshot(const QString &name);

private:
    QWidget *m_window;
    toolkit::Navigator *m_navigator;
};
