#pragma once

#include "toolkit/theme_colors.h"

#include <QStringList>

class QApplication;
class QPalette;

namespace toolkit {

// The app's one light theme: the Material 3 colour scheme of the brand seed (theme_colors.h,
// generated), the screen background, fonts, radii and spacing, and the one stylesheet
// (theme/app.qss, in resources) that styles every screen. Applied once at start-up; screens
// never call setStyleSheet, they pick styles through objectNames and the dynamic property
// "role" (buttons: "primary", "secondary", "text"; frames: "card", "chip"; labels: "title",
// "subtitle", "caption", "error").
class Theme
{
public:
    static constexpr QRgb screenBackground = 0xFFF8FAFA;

    static constexpr int radiusSmall = 8;
    static constexpr int radiusMedium = 12;
    static constexpr int radiusLarge = 16;
    static constexpr int radiusPill = 20;

    static constexpr int spacingSmall = 8;
    static constexpr int spacing = 16;
    static constexpr int spacingLarge = 24;
    // The widest a column of text and fields grows in a large window (it stays centred).
    static constexpr int readableWidth = 560;

    static constexpr int fontPointSize = 10;

    // "Inter" first, then a Persian and an emoji font for the glyphs Inter lacks. The build copies
    // Inter and the Persian face into data/fonts of the output, so they ship with the app.
    static QStringList fontFamilies();
    static QPalette palette();
    // The stylesheet with every @colour and @radius placeholder filled in.
    static QString styleSheet();

    // Sets style, palette, font and stylesheet on the application.
    static void apply(QApplication &app);
};

} // namespace toolkit
