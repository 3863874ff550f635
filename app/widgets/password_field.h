#pragma once

#include "widgets/field_icon.h"

#include <QLineEdit>

class QToolButton;

// A one-line password field: a lock icon at its start and an eye button at its end that shows or
// hides the characters (hidden ones read "•"). Starts hidden. The eye is a toggle of its own in
// the Tab order ("Show password", checked while the characters show). Its label stands above it
// (a FieldLabel), never only as the placeholder.
class PasswordField : public QLineEdit
{
    Q_OBJECT
public:
    explicit PasswordField(QWidget *parent = nullptr);
    bool isObscured() const { return echoMode() != QLineEdit::Normal; }
    void setObscured(bool obscured);
    // The eye button, for tests.
    QToolButton *toggleButton() const { return m_toggle; }

Q_SIGNALS:
    void obscuredChanged(bool obscured);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();
    void placeChildren();
    QToolButton *m_toggle;
    FieldIcon m_lock;
};
