/*
 * Builds the dialog from a heading, a plain text and two nested layouts, one for the caller's
 * content and one for the buttons. The constructor creates the empty frame and fills it through
 * setTitle() and setText(), so later changes take the same path. Each button ends the dialog
 * through done(), whose code showDialog() hands to the awaiting caller.
 */
#include "toolkit/alert_dialog.h"

#include "toolkit/accessibility.h"
#include "toolkit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace toolkit {

AlertDialog::AlertDialog(const QString &title, const QString &text, QWidget *parent)
    : QDialog(parent ? parent->window() : nullptr)
    , m_title(new QLabel(this))
    , m_text(new QLabel(this))
    , m_content(new QVBoxLayout)
    , m_buttons(new QHBoxLayout)
{
    m_title->setObjectName(QStringLiteral("alertTitle"));
    m_title->setProperty("role", QStringLiteral("title"));
    m_title->setWordWrap(true);
    markHeading(m_title);
    m_text->setObjectName(QStringLiteral("alertText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_buttons->setSpacing(Theme::spacingSmall);
    // The stretch goes in first and takes the spare width, so buttons added later are pushed to
    // the end.
    m_buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Theme::spacingLarge, Theme::spacingLarge, Theme::spacingLarge, Theme::spacing);
    layout->setSpacing(Theme::spacing);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    layout->addLayout(m_content, 1);
    layout->addLayout(m_buttons);
    setTitle(title);
    setText(text);
}

void AlertDialog::setTitle(const QString &title)
{
    m_title->setText(title);
    setWindowTitle(title);
}

void AlertDialog::setText(const QString &text)
{
    m_text->setText(text);
    m_text->setVisible(!text.isEmpty());
    // Read with the dialog's name as it opens, wherever the focus lands in it.
    setAccessibleDescription(text);
}

QPushButton *AlertDialog::addButton(const QString &text, int result, const QString &objectName, const QString &role)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(objectName);
    button->setProperty("role", role);
    // A push button inside a QDialog is auto-default unless told otherwise; with this off, Enter
    // in a content field does not press it.
    button->setAutoDefault(false);
    m_buttons->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    return button;
}

} // namespace toolkit
