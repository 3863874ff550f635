#pragma once

class QScrollArea;
class QWidget;

namespace toolkit {

// A frameless area that scrolls `content` up and down only, over the page's own background:
// the column of a form that must stay usable when the window is short. In a wide window the
// column keeps a readable width (Theme::readableWidth), centred.
QScrollArea *verticalScroll(QWidget *content);

} // namespace toolkit
