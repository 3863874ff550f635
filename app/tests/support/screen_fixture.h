// The fixture every app test builds on: a window like the app's with its routes, the language
// switch, screenshots and a backend user, plus small helpers for finding and driving widgets.
#pragma once

#include <type_traits>

#include "support/test_backend.h"

#include <QObject>
#include <QTest>
#include <QWidget>

class QAbstractButton;
class QLineEdit;

namespace toolkit {
class Navigator;
}

namespace detail {
// A hidden widget that holds stand-ins for missing children until the program ends.
QWidget *standInParent();
} // namespace detail

// The child of `root` with the given objectName; fails the test naming what is missing. Then it
// answers a hidden stand-in of the same type where one can be made, so the rest of the test
// function runs on harmless values instead of crashing the whole test program on a null pointer.
template <typename T>
T *child(const QObject &root, const char *name)
{
    T *found = root.findChild<T *>(QString::fromLatin1(name));
    if (found)
        return found;
    QTest::qFail(qPrintable(QStringLiteral("no child \"%1\" of type %2")
                                .arg(QLatin1String(name), QLatin1String(T::staticMetaObject.className()))),
                 __FILE__, __LINE__);
    if constexpr (std::is_constructible_v<T, QWidget *>)
        return new T(detail::standInParent());
    else if constexpr (std::is_default_constructible_v<T> && std::is_base_of_v<QObject, T>
                       && !std::is_base_of_v<QWidget, T>) {
        T *standIn = new T;
        standIn->setParent(detail::standInParent());
        return standIn;
    } else
        return nullptr;
}

// Clicks `button` as a user would; fails the test when it is missing or disabled.
void click(QAbstractButton *button);
// Focuses `field` and types `text` into it.
void type(QLineEdit *field, const QString &text);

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

// A top-level window like the app's (390 x 844) whose navigator holds the app's route table and
// fallback and is the process-wide navigatorKey()'s, so screens navigate as in the app. It opens
// no route by itself: open the one under test. Make one per test function (in init()); when it
// ends it closes the window, returns to English and signs the app's client out, so tests start
// alike.
class ScreenFixture
{
public:
    ScreenFixture();
    ~ScreenFixture();
    ScreenFixture(const ScreenFixture &) = delete;
    ScreenFixture &operator=(const ScreenFixture &) = delete;

    QWidget &window() { return *m_window; }
    toolkit::Navigator &navigator() { return *m_navigator; }

    // Pushes the route and answers its screen, or fails the test when the top page is no `Screen`.
    template <typename Screen = QWidget>
    Screen *open(const QString &route, const QVariant &arguments = {})
    {
        auto *screen = qobject_cast<Screen *>(openPage(route, arguments));
        if (!screen)
            QTest::qFail(qPrintable(QStringLiteral("no %1 for %2")
                                        .arg(QLatin1String(Screen::staticMetaObject.className()), route)),
                         __FILE__, __LINE__);
        return screen;
    }

    // The route shown on top ("" for an unnamed page).
    QString route() const;
    // Waits up to `timeoutMs` for the top route to become `name`.
    bool waitForRoute(const QString &name, int timeoutMs = 10000) const;
    // The text of the snack bar shown now, or "" when none is visible.
    QString snackText() const;
    bool waitForSnack(const QString &text, int timeoutMs = 10000) const;

    // Runs everything posted to the event loop so far: a queued reaction to what the test just
    // did has happened when this returns. For checks that something does not happen.
    void settle();
    // Waits until the app's client has had an answer to a request whose path contains `pathPart`
    // (counting from the fixture's start), then settles, so that whatever the answer causes has
    // happened. For checks that a late answer changes nothing.
    bool waitForAnswer(const QString &pathPart, int timeoutMs = 10000);
    // How many requests whose path contains `pathPart` the app's client has had answered.
    int answers(const QString &pathPart) const;

    // What the root app does on a language switch: the saved language, the catalogue scope, the
    // direction and a retranslation of every widget.
    void switchLanguage(const QString &code);
    // Only when KIVO_SCREENSHOT_DIR is set: the window as <dir>/<name>.png, for looking at it.
    void saveScreenshot(const QString &name);

    // A new confirmed user, signed in on the app's client (kivo::supabase()).
    test_backend::TestUser signInNewUser(const QString &tag);
    // The test program's one user (test_backend::sharedUser), signed in on the app's client.
    test_backend::TestUser signInSharedUser(const QString &tag);

private:
    QWidget *openPage(const QString &route, const QVariant &arguments);

    QWidget *m_window;
    toolkit::Navigator *m_navigator;
    QStringList m_answered;   // paths of the app client's requests answered so far
};
