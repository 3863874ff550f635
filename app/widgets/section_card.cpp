#include "widgets/section_card.h"

#include "toolkit/accessibility.h"
#include "toolkit/theme.h"

#include <QLabel>
#include <QVBoxLayout>

SectionCard::SectionCard(const QString &title, QWidget *content, QWidget *parent)
    : QFrame(parent)
    , m_title(new QLabel(title, this))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("sectionCard"));
    setProperty("role", QStringLiteral("card"));
    setProperty("elevated", true);
    // Preferred, not Maximum: a card whose content wraps (rows of buttons, word-wrapped texts) is
    // taller at a given width than its plain size hint, and a Maximum card would be held to the hint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    // Outlined rather than shadowed: a graphics effect would draw the whole card off screen at
    // every change of any field in it, and lose the right-to-left direction of what it holds.
    m_title->setObjectName(QStringLiteral("sectionTitle"));
    m_title->setProperty("role", QStringLiteral("sectionTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setVisible(!title.isEmpty());
    // A screen reader lists sections by their headings and jumps between them.
    toolkit::markHeading(m_title, 2);

    m_layout->setContentsMargins(toolkit::Theme::spacing, toolkit::Theme::spacing, toolkit::Theme::spacing,
                                 toolkit::Theme::spacing);
    m_layout->setSpacing(toolkit::Theme::spacingSmall + 4);
    m_layout->addWidget(m_title);
    setContent(content);
}

QString SectionCard::title() const
{
    return m_title->text();
}

void SectionCard::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

void SectionCard::setContent(QWidget *content)
{
    if (content == m_content)
        return;
    delete m_content;
    m_content = content;
    if (content)
        m_layout->addWidget(content);
}
