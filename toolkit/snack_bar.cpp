#include "toolkit/snack_bar.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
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
        const bool error = kind == SnackBar::Style::Error;
        if (property("error").toBool() != error) {
            setProperty("error", error);
            style()->unpolish(this);
            style()->polish(this);
        }
        place();
        raise();
        QWidget::show();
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
        setGeometry((window->width() - width) / 2, window->height() - height - margin, width, height);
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
