#pragma once

#include <QLineEdit>

class FieldError;
class QAction;

// A one-line e-mail address field: a mail icon at its start, an e-mail keyboard and no automatic
// capitals. Addresses read left to right in every language. The label is the placeholder text.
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

private:
    void placeIcon();
    QAction *m_icon;
    bool m_iconPlaced = false;
    bool m_iconOnRight = false;
};

// Whether `address` has the form of an e-mail address: one at sign with a name before it and a
// dotted domain after it, no spaces. Checked before any call, so "walker@" never reaches a service.
bool looksLikeAddress(const QString &address);

// Checks the address typed in `field` as the sign-up forms do (required, then the form of an
// address) and shows the catalogue's message in `error`, or clears it. Answers whether the
// address will do.
bool checkAddress(const EmailField &field, FieldError &error);
