#pragma once

#include "app_context.h"
#include "routes.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>

namespace toolkit {
class Navigator;
struct RouteSettings;
}

// The root app object: theme, languages and the root navigator with the app's named routes.
// On a language change it turns the layout direction and tells every widget below it to
// retranslate (QEvent::LanguageChange), so the screen in view and every later one follow.
class KiVo : public QWidget
{
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("KiVo");
    static inline const QString initialRoute = ::routes::splash;

    // Over the process's backend client (made at start-up).
    explicit KiVo(QWidget *parent = nullptr);
    KiVo(AppContext context, QWidget *parent);
    toolkit::Navigator *navigator() const { return m_navigator; }

    using Factory = std::function<QWidget *(const toolkit::RouteSettings &)>;
    // The route table: route name -> screen factory (fifteen routes, names compared exactly);
    // each screen gets `context`.
    static QHash<QString, Factory> routes(const AppContext &context);
    // For a name missing from the table: the password reset screen when the name contains
    // "code=" anywhere, otherwise no page (nullptr).
    static Factory routeFallback(const AppContext &context);
    // Registers the app's pictures (done by the constructor; for tests that build screens alone).
    static void initAssets();
    // The screen that links to "set-password" and "reset-password" open as an unnamed page.
    static QWidget *makeResetPasswordScreen(const AppContext &context);
    // The same over the process's backend client, for the link handler of start-up.
    static QWidget *makeResetPasswordScreen();

private:
    void applyLanguage();
    toolkit::Navigator *m_navigator = nullptr;
    class QTranslator *m_toolkitTexts = nullptr;
};
