#pragma once

#include <QLabel>

class QLineEdit;

// The validation message under a field: red, hidden while empty. Setting a message also frames
// the field in red (its "error" property, which the theme styles).
class FieldError : public QLabel
{
    Q_OBJECT
public:
    FieldError(QLineEdit *field, QWidget *parent);
    // Shows `message`, or clears it (and the field's red frame) when it is empty.
    void setMessage(const QString &message);
    QString message() const { return text(); }

private:
    QLineEdit *m_field;
};
