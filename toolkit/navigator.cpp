#include "toolkit/navigator.h"

#include "toolkit/accessibility.h"
#include "toolkit/logging.h"
#include "toolkit/spawn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedLayout>

#include <coroutine>
#include <optional>
#include <utility>

namespace toolkit {

namespace {

constexpr char routeNameProperty[] = "toolkitRouteName";
constexpr char routeArgumentsProperty[] = "toolkitRouteArguments";

// The route whose factory is running, so that a page constructor can read its arguments before
// the page has been placed into the navigator.
const RouteSettings *s_building = nullptr;

} // namespace

UnknownRouteException::UnknownRouteException(const QString &name)
    : std::runtime_error("Unknown route: " + name.toStdString())
    , m_name(name)
{
}

RoutePredicate removeAll()
{
    return [](const RouteSettings &) { return false; };
}

RoutePredicate routeNamed(const QString &name)
{
    return [name](const RouteSettings &route) { return route.name == name; };
}

namespace {

// The result of one route, filled once, and the coroutine waiting for it.
struct Completion
{
    std::optional<QVariant> result;
    std::coroutine_handle<> waiter;

    void complete(const QVariant &value, const std::shared_ptr<Completion> &self)
    {
        if (result)
            return;
        result = value;
        if (!waiter)
            return;
        // Resumed from the event loop: the navigator finishes its operation first, and the page
        // that asked for the pop is not re-entered from inside its own click handler.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (auto handle = std::exchange(self->waiter, {}))
                    handle.resume();
            },
            Qt::QueuedConnection);
    }
};

} // namespace

struct Navigator::Route
{
    RouteSettings settings;
    RouteFactory factory;        // empty once built, or for a page handed in ready-made
    QPointer<QWidget> page;
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
};

namespace {

struct CompletionAwaiter
{
    std::shared_ptr<Completion> completion;

    bool await_ready() const noexcept { return completion->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { completion->waiter = handle; }
    QVariant await_resume() const { return *completion->result; }
};

QCoro::Task<QVariant> awaitCompletion(std::shared_ptr<Completion> completion)
{
    // A named awaiter: GCC 12 may destroy a temporary inside `co_return co_await` twice.
    CompletionAwaiter awaiter{std::move(completion)};
    QVariant result = co_await awaiter;
    co_return result;
}

QCoro::Task<QVariant> failWith(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return QVariant();
}

} // namespace

namespace {

// The mouse's back button goes back in the innermost navigator that can, wherever the pointer is
// (text fields and other widgets that take every click included).
class MouseBack : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool press = event->type() == QEvent::MouseButtonPress;
        if ((!press && event->type() != QEvent::MouseButtonRelease)
            || static_cast<QMouseEvent *>(event)->button() != Qt::BackButton || !watched->isWidgetType())
            return false;
        // The release of a press that went back is no click on whatever is under the pointer now.
        if (!press)
            return std::exchange(m_wentBack, false);
        m_wentBack = false;
        for (Navigator *navigator = Navigator::of(static_cast<QWidget *>(watched)); navigator;
             navigator = Navigator::of(navigator)) {
            if (navigator->back()) {
                m_wentBack = true;
                return true;
            }
        }
        return false;
    }

private:
    bool m_wentBack = false;
};

// Keys a desktop user expects wherever the focus is in a navigator's window:
// - Alt+Left (and a keyboard's Back key) goes back in the innermost navigator that can, before a
//   tab bar, button group or list takes it for an arrow; a text field that claims the key for
//   itself (as on platforms where Alt+Left moves by words) keeps it.
// - Enter (or the keypad's) on a focused push or tool button presses it, as Space does; Qt does
//   that only in dialogs, where the default button answers Enter instead. Switches and check
//   boxes keep Enter for the page (Space toggles them, Enter is the page's own action).
class DesktopKeys : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // A key travels from the focus widget up through its parents; act once, on its way in.
        if (widget != QApplication::focusWidget())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Left && modifiers == Qt::AltModifier) || key->key() == Qt::Key_Back)
            return goBack(widget, key);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier)
            return press(widget);
        return false;
    }

private:
    static bool goBack(QWidget *focus, QKeyEvent *key)
    {
        QKeyEvent claim(QEvent::ShortcutOverride, key->key(), key->modifiers(), key->text());
        claim.ignore();
        QCoreApplication::sendEvent(focus, &claim);
        if (claim.isAccepted())
            return false;
        for (Navigator *navigator = Navigator::of(focus); navigator; navigator = Navigator::of(navigator)) {
            // A dialog over the window keeps its keys: going back happens behind no one's back.
            if (navigator->window() != focus->window())
                return false;
            if (navigator->back())
                return true;
        }
        return false;
    }

    static bool press(QWidget *focus)
    {
        auto *button = qobject_cast<QAbstractButton *>(focus);
        if (!button || button->isCheckable() || !button->isEnabled() || qobject_cast<QDialog *>(focus->window())
            || !Navigator::of(focus))
            return false;
        button->click();
        return true;
    }
};

// The first text field of `page` in Tab order that takes typing, if any.
QWidget *firstField(QWidget *page)
{
    for (QWidget *w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        // A read-only field shows data, it is no form to fill in: the screen's title comes first.
        auto *field = qobject_cast<QLineEdit *>(w);
        if (field && !field->isReadOnly() && page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus))
            return w;
    }
    return nullptr;
}

} // namespace

Navigator::Navigator(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QStackedLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    installAccessibility();
    static const bool mouseBackInstalled = [] {
        qApp->installEventFilter(new MouseBack(qApp));
        qApp->installEventFilter(new DesktopKeys(qApp));
        return true;
    }();
    Q_UNUSED(mouseBackInstalled);
}

Navigator::~Navigator()
{
    for (const auto &route : m_stack)
        route->completion->complete(QVariant(), route->completion);
}

void Navigator::setRoutes(QHash<QString, RouteFactory> routes)
{
    m_routes = std::move(routes);
}

void Navigator::setFallback(RouteFallback fallback)
{
    m_fallback = std::move(fallback);
}

void Navigator::setKey(NavigatorKey *key)
{
    m_key = key;
    if (m_key && isVisible())
        m_key->m_navigator = this;
}

std::unique_ptr<Navigator::Route> Navigator::resolve(const QString &name, const QVariant &arguments)
{
    auto route = std::make_unique<Route>();
    route->settings = {name, arguments};
    if (const auto found = m_routes.constFind(name); found != m_routes.constEnd()) {
        route->factory = *found;
        return route;
    }
    if (m_fallback) {
        const RouteSettings *outer = std::exchange(s_building, &route->settings);
        QWidget *page = nullptr;
        try {
            page = m_fallback(route->settings);
        } catch (...) {
            s_building = outer;
            throw;
        }
        s_building = outer;
        if (page) {
            // The fallback's page is an unnamed page; it keeps the arguments it was asked with.
            route->settings.name.clear();
            route->page = page;
            return route;
        }
    }
    qCWarning(lcToolkit) << "Unknown route ->" << name;
    return nullptr;
}

std::unique_ptr<Navigator::Route> Navigator::unnamed(QWidget *page, const QVariant &arguments)
{
    if (!page) {
        qCWarning(lcToolkit) << "Push of no page ignored";
        return nullptr;
    }
    for (const auto &route : m_stack) {
        if (route->page == page) {
            qCWarning(lcToolkit) << "Push of a page already on the stack ignored";
            return nullptr;
        }
    }
    auto route = std::make_unique<Route>();
    route->settings = {QString(), arguments};
    route->page = page;
    return route;
}

QCoro::Task<QVariant> Navigator::pushNamed(const QString &name, const QVariant &arguments)
{
    try {
        auto route = resolve(name, arguments);
        if (!route)
            return failWith(std::make_exception_ptr(UnknownRouteException(name)));
        return enter(std::move(route), false, nullptr);
    } catch (...) {
        return failWith(std::current_exception());
    }
}

QCoro::Task<QVariant> Navigator::push(QWidget *page, const QVariant &arguments)
{
    auto route = unnamed(page, arguments);
    if (!route)
        return failWith(std::make_exception_ptr(std::invalid_argument("Page cannot be pushed")));
    return enter(std::move(route), false, nullptr);
}

QCoro::Task<QVariant> Navigator::pushReplacementNamed(const QString &name, const QVariant &arguments)
{
    try {
        auto route = resolve(name, arguments);
        if (!route)
            return failWith(std::make_exception_ptr(UnknownRouteException(name)));
        return enter(std::move(route), true, nullptr);
    } catch (...) {
        return failWith(std::current_exception());
    }
}

QCoro::Task<QVariant> Navigator::pushReplacement(QWidget *page, const QVariant &arguments)
{
    auto route = unnamed(page, arguments);
    if (!route)
        return failWith(std::make_exception_ptr(std::invalid_argument("Page cannot be pushed")));
    return enter(std::move(route), true, nullptr);
}

QCoro::Task<QVariant> Navigator::pushNamedAndRemoveUntil(const QString &name, const RoutePredicate &keep,
                                                         const QVariant &arguments)
{
    try {
        auto route = resolve(name, arguments);
        if (!route)
            return failWith(std::make_exception_ptr(UnknownRouteException(name)));
        return enter(std::move(route), false, &keep);
    } catch (...) {
        return failWith(std::current_exception());
    }
}

QCoro::Task<QVariant> Navigator::enter(std::unique_ptr<Route> route, bool replaceTop, const RoutePredicate *keep)
{
    auto completion = route->completion;
    std::vector<std::unique_ptr<Route>> leaving;
    if (replaceTop && !m_stack.empty()) {
        leaving.push_back(std::move(m_stack.back()));
        m_stack.pop_back();
    }
    if (keep) {
        while (!m_stack.empty() && !(*keep)(m_stack.back()->settings)) {
            leaving.push_back(std::move(m_stack.back()));
            m_stack.pop_back();
        }
    }
    if (route->page) {
        route->page->setProperty(routeNameProperty, route->settings.name);
        route->page->setProperty(routeArgumentsProperty, route->settings.arguments);
        m_layout->addWidget(route->page);
    }
    m_stack.push_back(std::move(route));
    // The new page goes up before the old ones leave, so nothing in between is ever shown.
    showTop(false);
    for (auto &old : leaving)
        remove(std::move(old), QVariant());
    Q_EMIT routeChanged(currentRouteName());
    return awaitCompletion(std::move(completion));
}

bool Navigator::pop(const QVariant &result)
{
    if (!canPop()) {
        qCWarning(lcToolkit) << "Pop of the last route ignored";
        return false;
    }
    auto top = std::move(m_stack.back());
    m_stack.pop_back();
    showTop(false);
    remove(std::move(top), result);
    Q_EMIT routeChanged(currentRouteName());
    return true;
}

void Navigator::popUntil(const RoutePredicate &keep)
{
    bool changed = false;
    while (canPop() && !keep(m_stack.back()->settings)) {
        auto top = std::move(m_stack.back());
        m_stack.pop_back();
        showTop(false);
        remove(std::move(top), QVariant());
        changed = true;
    }
    if (changed)
        Q_EMIT routeChanged(currentRouteName());
}

bool Navigator::canPop() const
{
    return m_stack.size() > 1;
}

bool Navigator::back()
{
    if (m_stack.empty())
        return false;
    if (auto *handler = dynamic_cast<BackHandler *>(m_stack.back()->page.data())) {
        handler->goBack();
        return true;
    }
    return canPop() && pop();
}

bool Navigator::canGoBack() const
{
    return canPop() || (!m_stack.empty() && dynamic_cast<BackHandler *>(m_stack.back()->page.data()));
}

int Navigator::depth() const
{
    return int(m_stack.size());
}

QString Navigator::currentRouteName() const
{
    return m_stack.empty() ? QString() : m_stack.back()->settings.name;
}

RouteSettings Navigator::currentRoute() const
{
    return m_stack.empty() ? RouteSettings() : m_stack.back()->settings;
}

QWidget *Navigator::currentPage()
{
    if (m_stack.empty())
        return nullptr;
    showTop(true);
    return m_stack.back()->page;
}

void Navigator::remove(std::unique_ptr<Route> route, const QVariant &result)
{
    if (QWidget *page = route->page) {
        m_layout->removeWidget(page);
        page->hide();
        // Later, not now: the page may be the sender of the click that removed it.
        page->deleteLater();
    }
    route->completion->complete(result, route->completion);
}

void Navigator::build(Route &route)
{
    if (route.page || !route.factory)
        return;
    const RouteSettings *outer = std::exchange(s_building, &route.settings);
    QWidget *page = nullptr;
    try {
        page = route.factory(route.settings);
    } catch (const std::exception &e) {
        qCWarning(lcToolkit) << "Building route" << route.settings.name << "failed ->" << e.what();
    } catch (...) {
        qCWarning(lcToolkit) << "Building route" << route.settings.name << "failed";
    }
    s_building = outer;
    route.factory = nullptr;
    if (!page) {
        qCWarning(lcToolkit) << "Route" << route.settings.name << "built no page; showing an empty one";
        page = new QWidget;
    }
    page->setProperty(routeNameProperty, route.settings.name);
    page->setProperty(routeArgumentsProperty, route.settings.arguments);
    route.page = page;
    m_layout->addWidget(page);
}

void Navigator::showTop(bool force)
{
    if (m_stack.empty())
        return;
    Route &top = *m_stack.back();
    if (!top.page && (force || isVisible()))
        build(top);
    // The first page added to the stack is current at once: compare with the page last entered.
    if (top.page && m_entered != top.page) {
        m_entered = top.page;
        // Switching pages would move the focus from the page going to the first control of the
        // one coming (the back arrow, often): hold it here instead, and let enterPage() choose.
        if (QWidget *focus = window()->focusWidget(); focus && m_layout->currentWidget()
            && m_layout->currentWidget()->isAncestorOf(focus))
            setFocus(Qt::OtherFocusReason);
        m_layout->setCurrentWidget(top.page);
        enterPage(top.page);
    }
}

void Navigator::enterPage(QWidget *page)
{
    nameControls(page);
    namePage(page);
    // Keys reach the navigator only from inside it: focus stays on the page, on the control last
    // used there (or chosen by the page as it showed), else on the first field of a form, else on
    // the page's title, else on the page itself. A screen reader speaks the new focus and the
    // named page around it, so the change of screens is heard.
    if (QWidget *last = page->focusWidget(); last && last != page && last->isVisibleTo(page))
        last->setFocus(Qt::OtherFocusReason);
    else if (QWidget *field = firstField(page))
        field->setFocus(Qt::OtherFocusReason);
    else if (QLabel *title = headingOf(page))
        title->setFocus(Qt::OtherFocusReason);
    else
        page->setFocus(Qt::OtherFocusReason);
}

void Navigator::namePage(QWidget *page)
{
    // A page is named by its title unless it was named by hand.
    constexpr char givenTitle[] = "toolkitGivenPageName";
    const QLabel *title = headingOf(page);
    if (!title || (!page->accessibleName().isEmpty() && page->accessibleName() != page->property(givenTitle).toString()))
        return;
    page->setAccessibleName(title->text());
    page->setProperty(givenTitle, title->text());
}

void Navigator::keyPressEvent(QKeyEvent *event)
{
    // Esc and the platform's back keys (Alt+Left) go back; a page that cannot leaves them to an
    // outer navigator.
    const bool backKey = (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        || event->matches(QKeySequence::Back);
    if (backKey && back()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Navigator::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Names follow the new texts, once every widget below has retranslated.
    if (event->type() == QEvent::LanguageChange) {
        QMetaObject::invokeMethod(this, [this] {
            if (!m_stack.empty() && m_stack.back()->page) {
                nameControls(m_stack.back()->page);
                namePage(m_stack.back()->page);
            }
        }, Qt::QueuedConnection);
    }
}

QCoro::Task<bool> Navigator::mayLeaveAll()
{
    QList<QPointer<QWidget>> pages;
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
        pages.append((*it)->page);
    for (const QPointer<QWidget> &page : pages) {
        auto *guard = dynamic_cast<LeaveGuard *>(page.data());
        if (!guard || !guard->hasUnsavedChanges())
            continue;
        const bool mayLeave = co_await guard->mayLeave();
        if (!mayLeave)
            co_return false;
    }
    co_return true;
}

bool Navigator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Close && !m_closingAsked) {
        bool unsaved = false;
        for (const auto &route : m_stack) {
            const auto *guard = dynamic_cast<const LeaveGuard *>(route->page.data());
            unsaved = unsaved || (guard && guard->hasUnsavedChanges());
        }
        if (unsaved) {
            event->ignore();
            // Asked once the close is refused; the window closes again only on a yes.
            toolkit::spawn([](QPointer<Navigator> self) -> QCoro::Task<> {
                if (!self)
                    co_return;
                const bool mayClose = co_await self->mayLeaveAll();
                if (!self || !mayClose || !self->m_watchedWindow)
                    co_return;
                self->m_closingAsked = true;
                self->m_watchedWindow->close();
                if (self)
                    self->m_closingAsked = false;
            }(this));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Navigator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    showTop(true);
    if (m_key)
        m_key->m_navigator = this;
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(w->parentWidget()))
            return navigator;
    }
    return nullptr;
}

RouteSettings Navigator::routeOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant name = w->property(routeNameProperty);
        if (name.isValid())
            return {name.toString(), w->property(routeArgumentsProperty)};
    }
    return s_building ? *s_building : RouteSettings();
}

} // namespace toolkit
