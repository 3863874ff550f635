/*
 * Lays out an optional icon, a title and a switch, and passes a click on the row to the switch.
 * Both ways of flipping it end in the switch's clicked signal, which goes out as toggledByUser().
 */
#include "widgets/switch_row.h"

#include "toolkit/icons.h"
#include "toolkit/switch.h"
#include "toolkit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

SwitchRow::SwitchRow(const QString &iconName, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_switch(new toolkit::Switch(this))
{
    setObjectName(QStringLiteral("switchRow"));
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(toolkit::Theme::spacing - 4);
    if (!iconName.isEmpty()) {
        auto *icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("rowIcon"));
        icon->setPixmap(toolkit::iconPixmap(iconName, 24, QColor::fromRgba(toolkit::colors::primary),
                                            devicePixelRatioF()));
        layout->addWidget(icon);
    }
    m_title->setObjectName(QStringLiteral("rowTitle"));
    m_title->setProperty("role", QStringLiteral("rowTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setBuddy(m_switch);
    m_switch->setObjectName(QStringLiteral("rowSwitch"));
    layout->addWidget(m_title, 1);
    layout->addWidget(m_switch);
    // Connected to clicked rather than toggled, because toggled would also fire when setChecked()
    // changes the value.
    connect(m_switch, &QAbstractButton::clicked, this, &SwitchRow::toggledByUser);
}

QString SwitchRow::title() const
{
    return m_title->text();
}

void SwitchRow::setTitle(const QString &title)
{
    m_title->setText(title);
    // The title is a separate label, so the switch needs it as its own name for screen readers.
    m_switch->setAccessibleName(title);
}

bool SwitchRow::isChecked() const
{
    return m_switch->isChecked();
}

void SwitchRow::setChecked(bool checked)
{
    m_switch->setChecked(checked);
}

void SwitchRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the row cancels the click; a disabled row or a read-only switch leaves
    // the event to QWidget.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled()
        && !m_switch->isReadOnly()) {
        m_switch->setFocus(Qt::MouseFocusReason);
        // click() flips the switch and emits clicked, as a press on the switch itself would.
        m_switch->click();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
