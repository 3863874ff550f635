/*
 * Builds the frame the slides share: a content widget with the title and column, placed in a
 * vertical scroll area that fills the slide. Subclasses add their controls through column() and
 * must call retranslate() at the end of their own constructors, since it is pure virtual here.
 * After that, changeEvent() calls it again.
 */
#include "widgets/add_pet/wizard_slide.h"

#include "toolkit/scroll_page.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

WizardSlide::WizardSlide(QWidget *parent)
    : QWidget(parent)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("slideContent"));
    m_title = new QLabel(content);
    m_title->setObjectName(QStringLiteral("slideTitle"));
    m_title->setProperty("role", QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    // Plain text keeps characters such as "<" in a title from being read as markup.
    m_title->setTextFormat(Qt::PlainText);

    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(toolkit::Theme::spacing, toolkit::Theme::spacing, toolkit::Theme::spacing,
                                 toolkit::Theme::spacing);
    m_column->setSpacing(toolkit::Theme::spacing);
    m_column->addWidget(m_title);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toolkit::verticalScroll(content));
}

QString WizardSlide::title() const
{
    return m_title->text();
}

void WizardSlide::setTitle(const QString &title)
{
    m_title->setText(title);
}

void WizardSlide::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange)
        retranslate();
    QWidget::changeEvent(event);
}
