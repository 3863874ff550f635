/*
 * Builds a static page once, in the constructor: a top bar, then two centred labels in the middle
 * of the space below it.
 */
#include "scr/placeholder_screen.h"

#include "widgets/top_bar.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderScreen::PlaceholderScreen(const QString &screenName, const QString &routeName, QWidget *parent)
    : QWidget(parent), m_screenName(screenName)
{
    setObjectName(QStringLiteral("placeholderScreen"));
    // With an empty route name the title shows the screen name instead, so it always has a source.
    auto *route = new QLabel(routeName.isEmpty() ? screenName : routeName, this);
    route->setObjectName(QStringLiteral("placeholderRoute"));
    route->setProperty("role", QStringLiteral("title"));
    route->setAlignment(Qt::AlignCenter);
    auto *screen = new QLabel(screenName, this);
    screen->setObjectName(QStringLiteral("placeholderText"));
    screen->setProperty("role", QStringLiteral("caption"));
    screen->setAlignment(Qt::AlignCenter);
    // Without a route the title already shows the screen name, so this line would only repeat it.
    screen->setVisible(!routeName.isEmpty());
    // The bar brings the way back: a page still to come must not be a dead end.
    auto *topBar = new TopBar(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(topBar);
    layout->addStretch();
    layout->addWidget(route);
    layout->addWidget(screen);
    layout->addStretch();
}
