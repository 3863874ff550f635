#pragma once

class QScrollArea;
class QWidget;

namespace toolkit {

// A frameless area that scrolls `content` up and down only, over the page's own background:
// the column of a form that must stay usable when the window is short.
QScrollArea *verticalScroll(QWidget *content);

} // namespace toolkit
