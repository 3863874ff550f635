#pragma once

#include "app_context.h"
#include "toolkit/snack_bar.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class FieldLabel;
class PasswordField;

namespace toolkit {
class BusyButton;
}

// The new password, its confirmation and the button of the screens that give the signed-in
// account a password (the reset link's screen and the first password after sign-up). Checks the
// entries (at least 6 characters, both alike) before any call, then sets the password and signs
// the session out: the owner signs in again with the new password. Failures are shown as
// catalogue texts; success is signalled, the screen decides where to go. Owned by its screen.
// Children: "passwordField", "confirmField" and the button named by the screen.
class NewPasswordForm : public QWidget
{
    Q_OBJECT
public:
    struct Behaviour
    {
        bool trimmed = false;                                            // entries trimmed first
        toolkit::SnackBar::Style problemStyle = toolkit::SnackBar::Style::Normal;   // a failed check
    };

    NewPasswordForm(AppContext context, Behaviour behaviour, const QString &buttonName, QWidget *parent = nullptr);

    void setTexts(const QString &password, const QString &confirm, const QString &button);
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    void loadingChanged(bool loading);
    // The password is set and the session signed out.
    void saved();

private:
    QCoro::Task<> save();
    void setLoading(bool loading);
    QString entry(const PasswordField *field) const;

    AppContext m_context;
    Behaviour m_behaviour;
    PasswordField *m_password = nullptr;
    PasswordField *m_confirm = nullptr;
    FieldLabel *m_passwordLabel = nullptr;
    FieldLabel *m_confirmLabel = nullptr;
    toolkit::BusyButton *m_button = nullptr;
    bool m_loading = false;
};
