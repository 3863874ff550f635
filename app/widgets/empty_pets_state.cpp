/*
 * Builds a vertically centred column of an icon square and two wrapped labels. The constructor
 * creates and lays out the labels without text, then calls retranslate(), the one place that fills
 * them. changeEvent() calls it again on a language change, so both labels must exist before it
 * runs.
 */
#include "widgets/empty_pets_state.h"

#include "l10n/app_strings.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

EmptyPetsState::EmptyPetsState(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyPetsState"));

    // The icon takes half the side, which leaves (112 - 56) / 2 = 28 pixels free around it.
    constexpr int squareSide = 112;
    constexpr int iconSide = 56;
    auto *square = new QFrame(this);
    square->setObjectName(QStringLiteral("emptyPetsIcon"));
    square->setProperty("role", QStringLiteral("card"));
    square->setFixedSize(squareSide, squareSide);
    auto *icon = new QLabel(square);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(toolkit::iconPixmap(QStringLiteral("pets"), iconSide, QColor::fromRgba(toolkit::colors::primary),
                                        devicePixelRatioF()));
    auto *squareLayout = new QVBoxLayout(square);
    squareLayout->setContentsMargins(0, 0, 0, 0);
    squareLayout->addWidget(icon);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("emptyPetsTitle"));
    m_title->setProperty("role", QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);

    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("emptyPetsDescription"));
    m_description->setProperty("role", QStringLiteral("subtitle"));
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(toolkit::Theme::spacingLarge, 0, toolkit::Theme::spacingLarge, 0);
    layout->setSpacing(toolkit::Theme::spacing);
    // This stretch and the one at the end share the spare height equally, which keeps the group in
    // the middle.
    layout->addStretch();
    layout->addWidget(square, 0, Qt::AlignHCenter);
    layout->addSpacing(toolkit::Theme::spacingSmall);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    layout->addStretch();

    retranslate();
}

void EmptyPetsState::changeEvent(QEvent *event)
{
    // The base class still gets the event afterwards, whatever its type.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

// Looks the strings up anew on each call, so a changed language takes effect.
void EmptyPetsState::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_title->setText(strings.yourPetsInOnePlace());
    m_description->setText(strings.addFirstPetDescription());
}
