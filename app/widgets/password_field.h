#pragma once

#include <QLineEdit>

class QAction;

// A one-line password field: a lock icon at its start and an eye button at its end that shows or
// hides the characters (hidden ones read "•"). Starts hidden. The label is the placeholder text.
class PasswordField : public QLineEdit
{
    Q_OBJECT
public:
    explicit PasswordField(QWidget *parent = nullptr);
    bool isObscured() const { return echoMode() != QLineEdit::Normal; }
    void setObscured(bool obscured);
    // The eye button (an action inside the field), for tests and accessibility.
    QAction *toggleAction() const { return m_toggle; }

Q_SIGNALS:
    void obscuredChanged(bool obscured);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    QAction *m_toggle;
};
