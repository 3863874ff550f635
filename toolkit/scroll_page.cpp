#include "toolkit/scroll_page.h"

#include "toolkit/theme.h"

#include <QHBoxLayout>
#include <QScrollArea>

namespace toolkit {

QScrollArea *verticalScroll(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // In a wide window the column keeps a readable width, centred.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("scrollPage"));
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    content->setMaximumWidth(Theme::readableWidth);
    content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    row->addWidget(content, 1, Qt::AlignHCenter);
    scroll->setWidget(page);
    return scroll;
}

} // namespace toolkit
