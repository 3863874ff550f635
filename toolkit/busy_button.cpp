/*
 * Swaps a push button's label for a centred spinner while work runs. setBusy() drives the whole
 * change, and m_label keeps the words meanwhile, because the button's own text is empty then.
 */
#include "toolkit/busy_button.h"

#include "toolkit/busy_indicator.h"

namespace toolkit {

BusyButton::BusyButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
    , m_indicator(new BusyIndicator(this))
    , m_label(text)
{
    m_indicator->setObjectName(QStringLiteral("busyIndicator"));
    m_indicator->setDiameter(22);
    m_indicator->hide();
}

void BusyButton::setLabel(const QString &text)
{
    m_label = text;
    // While busy only m_label changes; setBusy(false) then shows the new words.
    if (!m_busy)
        setText(text);
}

void BusyButton::setBusy(bool busy)
{
    m_busy = busy;
    setEnabled(!busy);
    setText(busy ? QString() : m_label);
    m_indicator->setVisible(busy);
    place();
}

void BusyButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    place();
}

// No layout manages the spinner, so it is centred by hand: in a 120 by 40 button a 22 pixel
// spinner lands at (49, 9).
void BusyButton::place()
{
    const QSize size = m_indicator->sizeHint();
    m_indicator->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

} // namespace toolkit
