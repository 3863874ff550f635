#pragma once

#include <QAccessible>

class QLabel;
class QWidget;

namespace toolkit {

// Gives every control below `root` that has no accessible name of its own the words a sighted
// user reads for it: a text field its placeholder, an icon-only button its tooltip, an icon inside
// a field its own text or else the field's placeholder. Names set by hand are left alone; names
// given here follow later changes of those texts when this runs again. The navigator runs it for
// each page it shows and after each language change, so a screen only sets its texts.
void nameControls(QWidget *root);

// What assistive technology (AT-SPI on Linux, UI Automation on Windows) is told about widgets
// whose Qt class says too little. Call these as the widget is built: Qt keeps the first answer.
//
// A label that titles a screen (level 1) or a section (2), read as a heading. A page's screen
// title names the page, and the navigator puts the focus on it when the page has no field to
// start in.
void markHeading(QLabel *label, int level = 1);
bool isHeading(const QWidget *widget);
// The screen title of `page`: its first shown level-1 heading that has a text, or nullptr.
QLabel *headingOf(QWidget *page);

// A message whose appearance is news (a snack bar, an inline error): read as an alert named by
// its text (or its accessible name, when it has one). Showing it announces it; announce() says it
// again when its text changes while it stays shown.
void markAlert(QWidget *widget);
void announce(QWidget *alert);

// Any other role for a widget whose class gives the wrong one: a card chosen among others as a
// RadioButton, a tab as a PageTab and its row as a PageTabList, read-only data as StaticText.
// A widget with the dynamic property "selected" (a card, a tab) reports it as its selected and,
// for radio buttons, checked state; a checkable button reports its own check state. A button, or
// a widget with the dynamic property "pressable" (a card that acts on Space and Enter), offers
// the press action.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

// Installs the interfaces above (and names combo boxes by their accessible name, as every other
// control, where Qt would read out the chosen value instead). Done by the theme, by every function
// above and by the navigator, once an application object exists; idempotent.
void installAccessibility();

} // namespace toolkit
