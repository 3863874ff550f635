#pragma once

#include <functional>

class QWidget;

// Keeps `widget`'s texts in the language of the screen it stands in: `retranslate` runs at every
// language change, and when the widget is shown in a language other than the one it was in when
// this was called or last retranslated (a widget built before it had a place in the window starts
// in the app's language, not its screen's). Call it once the widget's texts are made.
void followLanguage(QWidget *widget, std::function<void()> retranslate);
