#pragma once

#include "widgets/field_icon.h"

#include <QLineEdit>

class FieldError;

// A one-line e-mail address field: a mail icon at its start, an e-mail keyboard and no automatic
// capitals. Addresses read left to right in every language. Its label stands above it (a
// FieldLabel), never only as the placeholder.
class EmailField : public QLineEdit
{
    Q_OBJECT
public:
    explicit EmailField(QWidget *parent = nullptr);
    // The address as typed, without surrounding spaces.
    QString address() const { return text().trimmed(); }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void placeIcon();
    FieldIcon m_icon;
};

// Whether `address` has the form of an e-mail address: one at sign with a name before it and a
// dotted domain after it, no spaces. Checked before any call, so "walker@" never reaches a service.
bool looksLikeAddress(const QString &address);

// Checks the address typed in `field` as the sign-up forms do (required, then the form of an
// address) and shows the catalogue's message in `error`, or clears it. Answers whether the
// address will do.
bool checkAddress(const EmailField &field, FieldError &error);
