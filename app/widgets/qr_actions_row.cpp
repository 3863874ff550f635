/*
 * Builds up to three filled buttons in a wrapping row and keeps their labels in the current
 * language. The scan button is made regardless, the other two only when their callback holds a
 * function, so their pointers may stay null. Labels are written in one place, retranslate(), which
 * runs at the end of construction, on a language change and when the row gets another parent.
 */
#include "widgets/qr_actions_row.h"

#include "l10n/app_strings.h"
#include "toolkit/flow_layout.h"
#include "toolkit/icons.h"

#include <QEvent>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int gap = 10;

QPushButton *filledButton(QWidget *parent, const char *objectName, const QString &iconName,
                          const QrActionsRow::Action &action)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setProperty("role", u"primary"_s);
    button->setIcon(toolkit::icon(iconName, Qt::white));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    // The lambda keeps its own copy of the action. Calling an empty std::function throws, so
    // onScanTag, which is not tested like the other two, must hold a function.
    QObject::connect(button, &QPushButton::clicked, parent, [action] { action(); });
    return button;
}

} // namespace

QrActionsRow::QrActionsRow(Action onGenerate, Action onScanTag, Action onOrder, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"qrActionsRow"_s);
    auto *layout = new toolkit::FlowLayout(this, gap, gap);
    if (onGenerate) {
        m_generate = filledButton(this, "generateQrButton", u"qr_code_2"_s, onGenerate);
        layout->addWidget(m_generate);
    }
    m_scan = filledButton(this, "scanTagButton", u"qr_code_scanner"_s, onScanTag);
    layout->addWidget(m_scan);
    if (onOrder) {
        m_order = filledButton(this, "orderTagButton", u"shopping_bag"_s, onOrder);
        layout->addWidget(m_order);
    }
    // Comes last because it uses m_scan without a check.
    retranslate();
}

QString QrActionsRow::orderLabel(const QObject *context)
{
    // The texts stand in the order Persian, English, Turkish.
    return AppStrings::pick(context, u"سفارش پلاک KiVo"_s, u"Order KiVo Tag"_s, u"KiVo Künye Sipariş Et"_s);
}

void QrActionsRow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

bool QrActionsRow::event(QEvent *event)
{
    // Made before it had a place in a screen: the screen's language counts from then on.
    if (event->type() == QEvent::ParentChange)
        retranslate();
    return QWidget::event(event);
}

void QrActionsRow::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    if (m_generate)
        m_generate->setText(strings.generateQrCode());
    m_scan->setText(strings.scanPhysicalTag());
    if (m_order)
        m_order->setText(orderLabel(this));
}
