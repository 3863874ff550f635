#include "toolkit/snack_bar.h"

#include "toolkit/accessibility.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPointer>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace toolkit {

namespace {

int s_duration = 4000;

constexpr int margin = 16;
constexpr int maxWidth = 600;

// The bar itself: a child of the top-level window, placed by hand over whatever the window shows.
class SnackBarWidget : public QFrame
{
public:
    explicit SnackBarWidget(QWidget *window)
        : QFrame(window)
        , m_text(new QLabel(this))
        , m_timer(new QTimer(this))
    {
        setObjectName(QStringLiteral("snackBar"));
        setAttribute(Qt::WA_StyledBackground);
        // Read out as it appears, whatever has the focus.
        markAlert(this);
        m_text->setObjectName(QStringLiteral("snackText"));
        m_text->setWordWrap(true);
        m_text->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        m_text->setTextFormat(Qt::PlainText);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(margin, 14, margin, 14);
        layout->addWidget(m_text);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
        window->installEventFilter(this);
        QWidget::hide();
    }

    void display(const QString &text, SnackBar::Style kind)
    {
        m_text->setText(text);
        setAccessibleName(text);
        const bool shown = isVisible();
        const bool error = kind == SnackBar::Style::Error;
        if (property("error").toBool() != error) {
            setProperty("error", error);
            style()->unpolish(this);
            style()->polish(this);
        }
        place();
        raise();
        QWidget::show();
        if (shown)
            announce(this);
        m_timer->start(s_duration);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent()) {
            if (event->type() == QEvent::Resize && isVisible())
                place();
            else if (event->type() == QEvent::ChildAdded)
                // A page added to the window after the bar would cover it: stay on top.
                QMetaObject::invokeMethod(this, [this] { raise(); }, Qt::QueuedConnection);
        }
        return false;
    }

    void mousePressEvent(QMouseEvent *) override
    {
        m_timer->stop();
        QWidget::hide();
    }

private:
    void place()
    {
        const QWidget *window = parentWidget();
        const int width = std::max(0, std::min(window->width() - 2 * margin, maxWidth));
        const QMargins m = layout()->contentsMargins();
        const int textHeight = m_text->heightForWidth(width - m.left() - m.right());
        const int height = std::max(48, textHeight + m.top() + m.bottom());
        const int left = (window->width() - width) / 2;
        setGeometry(left, topAboveControls(QRect(left, window->height() - height - margin, width, height)), width,
                    height);
    }

    // A control that stays where it is while the page scrolls: one the user reaches for (it takes
    // the focus) and is not inside a scrolling area's view.
    bool isFixedControl(const QWidget *widget) const
    {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisible() || widget->window() != parentWidget()
            || widget == this || isAncestorOf(widget))
            return false;
        // Pages, lists and other containers that take the focus are no controls to keep clear.
        const bool textBox = qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QTextEdit *>(widget);
        if ((qobject_cast<const QAbstractScrollArea *>(widget) && !textBox)
            || widget->height() > parentWidget()->height() / 3)
            return false;
        for (const QWidget *w = widget; w && w != parentWidget(); w = w->parentWidget()) {
            const auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget());
            if (area && area->viewport() == w)
                return false;
        }
        return true;
    }

    // The bar's top: at `bar` unless that covers a fixed control (Back and Next of a wizard, a
    // floating add button), else just above the highest one it would cover; at the window's top
    // when the controls leave no room below.
    int topAboveControls(QRect bar) const
    {
        QWidget *window = parentWidget();
        QList<QRect> controls;
        const auto widgets = window->findChildren<QWidget *>();
        for (const QWidget *widget : widgets) {
            if (isFixedControl(widget))
                controls.append(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
        }
        for (bool moved = true; moved && bar.top() >= margin;) {
            moved = false;
            for (const QRect &control : std::as_const(controls)) {
                if (control.intersects(bar)) {
                    bar.moveBottom(control.top() - margin / 2);
                    moved = true;
                }
            }
        }
        return bar.top() >= margin ? bar.top() : margin;
    }

    QLabel *m_text;
    QTimer *m_timer;
};

SnackBarWidget *barOf(QWidget *anyWidgetInWindow, bool create)
{
    if (!anyWidgetInWindow)
        return nullptr;
    QWidget *window = anyWidgetInWindow->window();
    auto *bar = dynamic_cast<SnackBarWidget *>(
        window->findChild<QFrame *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly));
    if (!bar && create)
        bar = new SnackBarWidget(window);
    return bar;
}

} // namespace

void SnackBar::show(QWidget *anyWidgetInWindow, const QString &text, Style style)
{
    if (SnackBarWidget *bar = barOf(anyWidgetInWindow, true))
        bar->display(text, style);
}

void SnackBar::hide(QWidget *anyWidgetInWindow)
{
    if (SnackBarWidget *bar = barOf(anyWidgetInWindow, false))
        bar->hide();
}

SnackBar::Style SnackBar::currentStyle(QWidget *anyWidgetInWindow)
{
    SnackBarWidget *bar = barOf(anyWidgetInWindow, false);
    return bar && bar->property("error").toBool() ? Style::Error : Style::Normal;
}

int SnackBar::duration()
{
    return s_duration;
}

void SnackBar::setDuration(int milliseconds)
{
    s_duration = std::max(0, milliseconds);
}

} // namespace toolkit
