#pragma once

#include <QEasingCurve>
#include <QList>
#include <QWidget>

class QVariantAnimation;

namespace toolkit {

// A row of pages of which one fills the view; the owner moves between them with a horizontal
// slide. Nothing else moves it: no swipe, no wheel, no keys. The row runs from right to left in a
// right-to-left layout, so "next" always comes from the reading direction. Pages out of view are
// hidden, which keeps keyboard focus on the page in view.
class PageView : public QWidget
{
    Q_OBJECT
public:
    explicit PageView(QWidget *parent = nullptr);

    // Takes ownership; answers the page's index.
    int addPage(QWidget *page);
    int count() const { return int(m_pages.size()); }
    QWidget *page(int index) const { return m_pages.value(index); }
    int currentIndex() const { return m_current; }
    bool isMoving() const;

    // CSS's ease-in-out, the curve of a page move unless another is given.
    static QEasingCurve easeInOut();
    // Slides to `index` (clamped) over `milliseconds`; 0 or less jumps there at once.
    void animateToPage(int index, int milliseconds, const QEasingCurve &curve = easeInOut());

Q_SIGNALS:
    // The page the view moves to, when the move starts.
    void currentChanged(int index);
    // The move has ended and only the current page is shown.
    void settled(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void place();

    QList<QWidget *> m_pages;
    QVariantAnimation *m_animation;
    int m_current = 0;
    qreal m_position = 0.0;   // the page in view; fractional while moving
};

} // namespace toolkit
