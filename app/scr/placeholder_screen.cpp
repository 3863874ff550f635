#include "scr/placeholder_screen.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderScreen::PlaceholderScreen(const QString &screenName, QWidget *parent)
    : QWidget(parent), m_screenName(screenName)
{
    setObjectName(QStringLiteral("placeholderScreen"));
    auto *label = new QLabel(screenName, this);
    label->setObjectName(QStringLiteral("placeholderText"));
    label->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
}
