#pragma once

#include <QIcon>

class QLineEdit;
class QPainter;

// A decorative icon drawn inside a one-line field, at its left or right end, with room kept for it
// by the field's text margins. Drawn rather than added as an action: an action becomes a small
// button of its own, which a screen reader lists as a button that does nothing.
class FieldIcon
{
public:
    static constexpr int size = 20;
    static constexpr int inset = 12;   // from the field's edge, as the stylesheet's padding
    static constexpr int gap = 8;      // between the icon and the text

    void setIcon(const QIcon &icon) { m_icon = icon; }
    // The end the icon stands at, and the room the text leaves for it (and for `otherEnd`
    // pixels at the other end, taken by a button inside the field, say).
    void place(QLineEdit *field, bool onRight, int otherEnd = 0);
    void paint(QLineEdit *field) const;

private:
    QIcon m_icon;
    bool m_onRight = false;
};
