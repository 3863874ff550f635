#pragma once

#include <QString>

class QWidget;

namespace toolkit {

// Short messages at the bottom of a window. There is one bar per top-level window (a child of it
// with objectName "snackBar"; its label is "snackText"); it floats over the content, stays above
// pages pushed later, and the newest message replaces the one shown. It hides itself after
// duration() milliseconds, or when clicked.
class SnackBar
{
public:
    enum class Style { Normal, Error };   // Error: on the scheme's error colour (red)
    static void show(QWidget *anyWidgetInWindow, const QString &text, Style style = Style::Normal);
    // The style of the bar shown now, for tests.
    static Style currentStyle(QWidget *anyWidgetInWindow);
    static void hide(QWidget *anyWidgetInWindow);

    static int duration();                  // 4000 ms unless changed
    static void setDuration(int milliseconds);
};

} // namespace toolkit
