#pragma once

class QWidget;

namespace toolkit {

// Gives every control below `root` that has no accessible name of its own the words a sighted
// user reads for it: a text field its placeholder, an icon-only button its tooltip, an icon inside
// a field its own text or else the field's placeholder. Names set by hand are left alone; names
// given here follow later changes of those texts when this runs again. The navigator runs it for
// each page it shows and after each language change, so a screen only sets its texts.
void nameControls(QWidget *root);

} // namespace toolkit
