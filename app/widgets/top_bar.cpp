#include "widgets/top_bar.h"

#include "l10n/app_strings.h"
#include "toolkit/accessibility.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

TopBar::TopBar(QWidget *screen)
    : QWidget(screen)
    , m_screen(screen)
{
    setObjectName(u"topBar"_s);
    setMinimumHeight(56);

    m_title = new QLabel(this);
    m_title->setObjectName(u"topBarTitle"_s);
    m_title->setProperty("role", u"title"_s);
    // The screen's title: read as a heading, it names the screen and takes the focus when the
    // screen opens without a field to start in. Made before the back button, so that the first
    // Tab from the title goes to Back, the first control in reading order.
    toolkit::markHeading(m_title);

    m_back = new QToolButton(this);
    m_back->setObjectName(u"backButton"_s);
    m_back->setIconSize(QSize(24, 24));
    m_back->setAutoRaise(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->hide();
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (toolkit::Navigator *navigator = toolkit::Navigator::of(m_screen))
            navigator->back();
    });

    m_layout = new QHBoxLayout(this);
    m_layout->setSpacing(toolkit::Theme::spacingSmall);
    m_layout->addWidget(m_back);
    m_layout->addWidget(m_title, 1);

    updateDirection();
    retranslate();
}

void TopBar::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString TopBar::title() const
{
    return m_title->text();
}

void TopBar::addTrailingWidget(QWidget *widget)
{
    widget->setParent(this);
    m_layout->addWidget(widget);
    updateDirection();
}

void TopBar::updateBack()
{
    toolkit::Navigator *navigator = toolkit::Navigator::of(m_screen);
    const bool canGoBack = navigator && navigator->currentPage() == m_screen && navigator->canGoBack();
    m_back->setVisible(canGoBack);
    updateDirection();
}

void TopBar::updateDirection()
{
    const bool rightToLeft = isRightToLeft();
    // The arrow points the way back: to the left, or to the right in a right-to-left layout.
    m_back->setIcon(toolkit::icon(rightToLeft ? u"arrow_forward"_s : u"arrow_back"_s));
    // The title starts where the cards below start; a back arrow or an action button brings its
    // own padding, so that side of the bar needs less.
    const int start = m_back->isVisibleTo(this) ? toolkit::Theme::spacingSmall : toolkit::Theme::spacing;
    const int end = m_layout->count() > 2 ? toolkit::Theme::spacingSmall : toolkit::Theme::spacing;
    const int vertical = toolkit::Theme::spacingSmall;
    // Layout margins are not mirrored by Qt: place them by hand.
    if (rightToLeft)
        m_layout->setContentsMargins(end, vertical, start, vertical);
    else
        m_layout->setContentsMargins(start, vertical, end, vertical);
    // A plain-text label aligns by its own text's direction; the title keeps to the bar's start
    // even when a fixed English title stands in a right-to-left screen.
    m_title->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
}

void TopBar::retranslate()
{
    const QString back = AppStrings::of(this).back();
    m_back->setToolTip(back);
    m_back->setAccessibleName(back);
}

void TopBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::LayoutDirectionChange)
        updateDirection();
}

void TopBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateBack();
}
