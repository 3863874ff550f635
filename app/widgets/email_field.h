#pragma once

#include <QLineEdit>

// A one-line e-mail address field: a mail icon at its start, an e-mail keyboard and no automatic
// capitals. Addresses read left to right in every language. The label is the placeholder text.
class EmailField : public QLineEdit
{
    Q_OBJECT
public:
    explicit EmailField(QWidget *parent = nullptr);
    // The address as typed, without surrounding spaces.
    QString address() const { return text().trimmed(); }
};
