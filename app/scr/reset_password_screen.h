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

// Gives the account that an e-mail link signed in a new password (the reset and sign-up links
// lead here). Both entries are trimmed; on success it says so, signs the link's session out and
// opens "/Login" with the history cleared. Going back signs that session out too. Children: "topBar", "passwordField",
// "confirmField", "confirmButton".
class ResetPasswordScreen : public QWidget, public toolkit::BackHandler
{
    Q_OBJECT
public:
    explicit ResetPasswordScreen(QWidget *parent = nullptr);
    ~ResetPasswordScreen() override;

    bool isLoading() const { return m_loading; }
    // Signs the link's session out, then back to the screen below, or to "/Login" when a link
    // opened this one in place of all others.
    void goBack() override;

    static inline const QString missingSessionMessage = QStringLiteral(
        "Your password set session is missing or expired. Please request a new password reset link.");

Q_SIGNALS:
    void loadingChanged(bool loading);

protected:
    void changeEvent(QEvent *event) override;


private:
    QCoro::Task<> updatePassword();
    void setLoading(bool loading);
    void retranslate();

    TopBar *m_topBar = nullptr;
    PasswordField *m_passwordController = nullptr;
    PasswordField *m_confirmController = nullptr;
    toolkit::BusyButton *m_confirmButton = nullptr;
    bool m_loading = false;
};
