#pragma once

#include <QLabel>

// The visible label above a field. It names the field for assistive technology as well (Qt reads
// a line edit by its accessible name only), and a click on it, or its mnemonic, focuses the field.
// A placeholder is no label: it is gone once the field has text, and drawn faint.
class FieldLabel : public QLabel
{
    Q_OBJECT
public:
    explicit FieldLabel(QWidget *field, QWidget *parent = nullptr);
    void setLabel(const QString &text);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *m_field;
};
