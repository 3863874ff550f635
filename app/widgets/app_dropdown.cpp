#include "widgets/app_dropdown.h"

#include "toolkit/accessibility.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// A drop-down that can be read-only: it keeps its place in the Tab order and its value can be
// read (by eye and by a screen reader), but it neither opens nor changes.
class ReadOnlyBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    bool readOnly = false;

    void showPopup() override
    {
        if (!readOnly)
            QComboBox::showPopup();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Arrows, paging, typed letters and F4 would all choose another entry.
        if (readOnly) {
            event->ignore();
            return;
        }
        QComboBox::keyPressEvent(event);
    }
    void wheelEvent(QWheelEvent *event) override
    {
        if (readOnly) {
            event->ignore();
            return;
        }
        QComboBox::wheelEvent(event);
    }
};

} // namespace

AppDropdown::AppDropdown(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
{
    // Before the box exists: it is read by its label from its first announcement on.
    toolkit::installAccessibility();
    m_box = new ReadOnlyBox(this);
    setObjectName(QStringLiteral("appDropdown"));
    m_label->setObjectName(QStringLiteral("fieldLabel"));
    m_label->setProperty("role", QStringLiteral("fieldLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setBuddy(m_box);
    m_box->setObjectName(QStringLiteral("dropdownBox"));
    m_box->setAccessibleName(label);
    m_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_box->setMinimumContentsLength(6);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_label);
    layout->addWidget(m_box);
    setFocusProxy(m_box);

    connect(m_box, &QComboBox::activated, this, [this](int index) {
        if (m_updating || !m_editable)
            return;
        const QString chosen = m_box->itemData(index).toString();
        if (chosen.isEmpty())
            return;
        Q_EMIT selected(chosen);
        // The box shows what the owner keeps, which it may have set in answer just now.
        showValue();
    });
}

QString AppDropdown::label() const
{
    return m_label->text();
}

void AppDropdown::setLabel(const QString &label)
{
    m_label->setText(label);
    m_box->setAccessibleName(label);
}

void AppDropdown::setOptions(const QStringList &values, const QStringList &labels)
{
    m_updating = true;
    m_values = values;
    m_box->clear();
    for (qsizetype i = 0; i < values.size(); ++i)
        m_box->addItem(i < labels.size() ? labels[i] : values[i], values[i]);
    m_updating = false;
    showValue();
}

void AppDropdown::setLabels(const QStringList &labels)
{
    for (int i = 0; i < m_box->count() && i < labels.size(); ++i)
        m_box->setItemText(i, labels[i]);
}

void AppDropdown::setValue(const QString &value)
{
    m_value = value;
    showValue();
}

QString AppDropdown::value() const
{
    if (m_values.contains(m_value))
        return m_value;
    return m_values.value(0);
}

void AppDropdown::showValue()
{
    m_updating = true;
    m_box->setCurrentIndex(m_values.isEmpty() ? -1 : int(m_values.indexOf(value())));
    m_updating = false;
}

void AppDropdown::setEditable(bool editable)
{
    m_editable = editable;
    // Read-only rather than disabled: the value stays in the Tab order, readable on its grey
    // shade (a disabled box would be skipped and faded), yet mouse, keys and wheel change nothing.
    static_cast<ReadOnlyBox *>(m_box)->readOnly = !editable;
    if (!editable)
        m_box->hidePopup();
    m_box->setProperty("readOnly", !editable);
    m_box->style()->unpolish(m_box);
    m_box->style()->polish(m_box);
}
