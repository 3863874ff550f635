#pragma once

#include "toolkit/back_handler.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class PasswordField;
class QLabel;
class TopBar;

namespace toolkit {
class BusyButton;
}

// Sets the first password of an account whose e-mail was just confirmed (route "/set-password").
// The entries are taken exactly as typed. On success the user is signed out and lands on "/Login"
// with the history cleared; going back signs the session out as well. Children: "topBar", "passwordField", "confirmField",
// "setPasswordButton".
class SetPasswordScreen : public QWidget, public toolkit::BackHandler
{
    Q_OBJECT
public:
    explicit SetPasswordScreen(QWidget *parent = nullptr);
    ~SetPasswordScreen() override;

    bool isLoading() const { return m_loading; }
    // Signs the session out, then back to the screen below or to "/Login".
    void goBack() override;

    static inline const QString missingSessionMessage = QStringLiteral(
        "Your account setup session is missing or expired. Please open the confirmation email link again.");

Q_SIGNALS:
    void loadingChanged(bool loading);

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> setPassword();
    void setLoading(bool loading);
    void retranslate();

    TopBar *m_topBar = nullptr;
    PasswordField *m_passwordController = nullptr;
    PasswordField *m_confirmController = nullptr;
    toolkit::BusyButton *m_setButton = nullptr;
    bool m_loading = false;
};
