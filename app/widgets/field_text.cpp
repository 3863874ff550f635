/*
 * Puts one label and one set of text calls over either a single-line or a multi-line editor. The
 * constructor picks the editor from the line count, so exactly one of m_line and m_box is set from
 * then on, and the other methods branch on that. The editor's signals are passed on as textChanged
 * and textEdited. The box has no signal for typing alone, so a flag raised in setText() tells the
 * two apart.
 */
#include "widgets/field_text.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Padding and border of the stylesheet's text fields, above and below the lines.
constexpr int boxChrome = 2 * (9 + 1) + 4;

// A style sheet rule that depends on a property is not evaluated again when the property changes;
// polishing anew forces it.
void restyle(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

FieldText::FieldText(const QString &label, int lineCount, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_lineCount(std::max(1, lineCount))
{
    setObjectName(QStringLiteral("fieldText"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_label->setObjectName(QStringLiteral("fieldLabel"));
    m_label->setProperty("role", QStringLiteral("fieldLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_label);

    // Counts below 1 were raised to 1 above, so 0 gives the line edit too.
    if (m_lineCount == 1) {
        m_line = new QLineEdit(this);
        m_line->setObjectName(QStringLiteral("fieldEditor"));
        connect(m_line, &QLineEdit::textChanged, this, &FieldText::textChanged);
        connect(m_line, &QLineEdit::textEdited, this, &FieldText::textEdited);
        layout->addWidget(m_line);
    } else {
        m_box = new QPlainTextEdit(this);
        m_box->setObjectName(QStringLiteral("fieldEditor"));
        m_box->setTabChangesFocus(true);
        m_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // With a line spacing of 20 and 3 lines this is 20 * 3 + 24 = 84 pixels.
        m_box->setFixedHeight(m_box->fontMetrics().lineSpacing() * m_lineCount + boxChrome);
        m_box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        connect(m_box, &QPlainTextEdit::textChanged, this, [this] {
            const QString current = m_box->toPlainText();
            Q_EMIT textChanged(current);
            // A change that setText() did not make came from the user.
            if (!m_settingText)
                Q_EMIT textEdited(current);
        });
        layout->addWidget(m_box);
    }
    editor()->setAccessibleName(label);
    m_label->setBuddy(editor());
    setFocusProxy(editor());
}

QWidget *FieldText::editor() const
{
    return m_line ? static_cast<QWidget *>(m_line) : static_cast<QWidget *>(m_box);
}

QString FieldText::label() const
{
    return m_label->text();
}

void FieldText::setLabel(const QString &label)
{
    m_label->setText(label);
    editor()->setAccessibleName(label);
}

QString FieldText::text() const
{
    return m_line ? m_line->text() : m_box->toPlainText();
}

void FieldText::setText(const QString &text)
{
    // Setting the same text again emits nothing and leaves the cursor where it is.
    if (text == this->text())
        return;
    if (m_line) {
        m_line->setText(text);
        return;
    }
    // setPlainText() emits textChanged before it returns, so the flag is up while the
    // constructor's lambda handles this change. The line edit needs no flag: its textEdited is not
    // emitted by setText().
    m_settingText = true;
    m_box->setPlainText(text);
    m_settingText = false;
}

void FieldText::setEditable(bool editable)
{
    m_editable = editable;
    if (m_line)
        m_line->setReadOnly(!editable);
    else
        m_box->setReadOnly(!editable);
    // The stylesheet shades read-only fields; they stay in the tab order so their text can be
    // reached and copied.
    restyle(editor());
}

void FieldText::changeEvent(QEvent *event)
{
    // Only the box has a fixed height worked out from the font, so it alone must be measured
    // again.
    if (event->type() == QEvent::FontChange && m_box)
        m_box->setFixedHeight(m_box->fontMetrics().lineSpacing() * m_lineCount + boxChrome);
    QWidget::changeEvent(event);
}
