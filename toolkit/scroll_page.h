#pragma once

class QScrollArea;
class QStackedWidget;
class QWidget;

namespace toolkit {

// A widget holding `content` at the full width it gets up to a readable width
// (Theme::readableWidth), centred: for what stands outside a scrolling column, such as a row of
// buttons at the foot of a screen.
QWidget *readableColumn(QWidget *content);

// A frameless area that scrolls `content` up and down only, over the page's own background:
// the column of a form that must stay usable when the window is short. In a wide window the
// column keeps a readable width (Theme::readableWidth), centred. The area itself is no Tab stop
// (it would hold the focus with nothing shown); it scrolls to the control that takes the focus.
QScrollArea *verticalScroll(QWidget *content);

// Lets `stack` take the height of the page it shows (an empty state, a list), rather than the
// height of its tallest page, and never stretch beyond it.
void fitStackToCurrentPage(QStackedWidget *stack);

} // namespace toolkit
