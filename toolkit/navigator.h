#pragma once

#include "toolkit/back_handler.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QStackedLayout;

namespace toolkit {

// What a route was opened with: its name (empty for an unnamed page) and its arguments.
struct RouteSettings
{
    QString name;
    QVariant arguments;
};

using RouteFactory = std::function<QWidget *(const RouteSettings &)>;
// Returns the page for a name missing from the route table, or nullptr for "no page".
using RouteFallback = std::function<QWidget *(const RouteSettings &)>;
using RoutePredicate = std::function<bool(const RouteSettings &)>;

// Thrown (on co_await of the push) when a route name is neither in the table nor served by the
// fallback. The navigator has already logged a warning and left its stack unchanged.
class UnknownRouteException : public std::runtime_error
{
public:
    explicit UnknownRouteException(const QString &name);
    QString routeName() const { return m_name; }

private:
    QString m_name;
};

// Predicates for pushNamedAndRemoveUntil/popUntil.
RoutePredicate removeAll();                    // matches no route: clears the whole history
RoutePredicate routeNamed(const QString &name); // stops at the topmost route with that name

class Navigator;

// A process-wide handle to a navigator, for code outside any screen (such as a link handler).
// It knows a navigator only from the moment that navigator is first shown until it is destroyed.
class NavigatorKey
{
public:
    Navigator *navigator() const { return m_navigator.data(); }

private:
    friend class Navigator;
    QPointer<Navigator> m_navigator;
};

// A stack of pages, one visible at a time, with named routes and awaited route results.
// Pages are children of the navigator; a page leaving the stack is deleted (deleteLater), so its
// timers and subscriptions stop. A named route's page is built when it first has to be shown
// or is asked for. Every push returns a task that completes with the value the route was popped
// with; a route that is replaced or removed completes with a null QVariant, and so do routes
// still open when the navigator is destroyed. Completions are delivered from the event loop,
// after the navigator has finished the operation. The tasks may be ignored.
// A name that is neither in the route table nor answered with a page by the fallback is logged
// as a warning and changes nothing; the returned task then fails with UnknownRouteException, so
// a caller that ignores the task never crashes and one that awaits it can react. A page the
// fallback returns is an unnamed page (currentRouteName() is empty) with the given arguments.
// A page coming into view gets the keyboard focus (its last focused field, else its first editable
// field, else its title (toolkit::markHeading()), else itself), names for its unnamed controls
// (toolkit::nameControls()) and its title as its own accessible name.
class Navigator : public QWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    void setRoutes(QHash<QString, RouteFactory> routes);
    void setFallback(RouteFallback fallback);
    // The key reports this navigator once it is shown.
    void setKey(NavigatorKey *key);

    QCoro::Task<QVariant> pushNamed(const QString &name, const QVariant &arguments = {});
    QCoro::Task<QVariant> push(QWidget *page, const QVariant &arguments = {});
    QCoro::Task<QVariant> pushReplacementNamed(const QString &name, const QVariant &arguments = {});
    QCoro::Task<QVariant> pushReplacement(QWidget *page, const QVariant &arguments = {});
    // Pushes the route, then removes the routes below it until `keep` matches one (removeAll()
    // clears the whole history).
    QCoro::Task<QVariant> pushNamedAndRemoveUntil(const QString &name, const RoutePredicate &keep,
                                                  const QVariant &arguments = {});

    // Pops the top route, completing its push with `result`. The last route is never popped:
    // returns false and changes nothing.
    bool pop(const QVariant &result = {});
    // Pops routes until `keep` matches the top one or a single route is left.
    void popUntil(const RoutePredicate &keep);
    bool canPop() const;
    int depth() const;

    // Going back as a user asks for it: a back arrow, Esc, Alt+Left and the mouse's back button
    // all come here. The top page's own goBack() when it is a BackHandler, otherwise pop(). False
    // when there is nowhere to go.
    bool back();
    bool canGoBack() const;

    // Asks every page of the stack that guards unsaved input (LeaveGuard), topmost first, whether
    // it may be left; false as soon as one says no (the owner chose to stay). While any page holds
    // unsaved input, closing the navigator's window asks the same way first.
    QCoro::Task<bool> mayLeaveAll();

    QString currentRouteName() const;   // empty for an unnamed page or an empty stack
    RouteSettings currentRoute() const;
    QWidget *currentPage();             // builds the page if needed; nullptr on an empty stack
    template <typename T>
    T *currentScreen()
    {
        return qobject_cast<T *>(currentPage());
    }

    // The navigator that shows `widget` (or one of its ancestors) as a page, or nullptr.
    static Navigator *of(const QWidget *widget);
    // The route of the page that contains `widget`. Inside a route factory (the page's
    // constructor included) it is the route being built, even before the page has a parent.
    static RouteSettings routeOf(const QWidget *widget);
    static QVariant argumentsOf(const QWidget *widget) { return routeOf(widget).arguments; }

Q_SIGNALS:
    void routeChanged(const QString &name);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Route;

    std::unique_ptr<Route> resolve(const QString &name, const QVariant &arguments);
    std::unique_ptr<Route> unnamed(QWidget *page, const QVariant &arguments);
    QCoro::Task<QVariant> enter(std::unique_ptr<Route> route, bool replaceTop, const RoutePredicate *keep);
    void remove(std::unique_ptr<Route> route, const QVariant &result);
    void build(Route &route);
    void showTop(bool force);
    void enterPage(QWidget *page);
    void namePage(QWidget *page);

    QHash<QString, RouteFactory> m_routes;
    RouteFallback m_fallback;
    NavigatorKey *m_key = nullptr;
    std::vector<std::unique_ptr<Route>> m_stack;
    QStackedLayout *m_layout = nullptr;
    QPointer<QWidget> m_entered;   // the page that last came into view
    QPointer<QWidget> m_watchedWindow;   // whose closing asks the guarded pages first
    bool m_closingAsked = false;
};

} // namespace toolkit
