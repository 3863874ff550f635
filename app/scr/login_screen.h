#pragma once

#include "app_context.h"

#include <QCoro/QCoroTask>
#include "widgets/background_band.h"

#include <QPixmap>
#include <QWidget>

class EmailField;
class FieldLabel;
class PasswordField;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TopBar;

namespace toolkit {
class BusyButton;
}

// Sign-in with e-mail and password, the forgotten-password mail and the way to sign-up (route
// "/Login"). A successful sign-in stores the remember-me choice, expires overdue reminders and
// replaces the screen by "/home". While a sign-in runs the login button shows it is busy and
// ignores further clicks; failures show in red, in words from the catalogue.
// Children: "emailField", "passwordField", "rememberMeBox", "loginButton",
// "forgetPasswordButton", "signUpButton", "topBar".
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(AppContext context, QWidget *parent = nullptr);
    ~LoginScreen() override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> login();
    QCoro::Task<> resetPassword();
    void retranslate();

    TopBar *m_topBar = nullptr;
    EmailField *m_emailCtrl = nullptr;
    PasswordField *m_passwordCtrl = nullptr;
    FieldLabel *m_emailLabel = nullptr;
    FieldLabel *m_passwordLabel = nullptr;
    QCheckBox *m_rememberMeBox = nullptr;
    toolkit::BusyButton *m_loginButton = nullptr;
    QPushButton *m_forgetButton = nullptr;
    QPushButton *m_signUpButton = nullptr;
    BackgroundBand m_background;
    bool m_rememberMe = true;
    AppContext m_context;
};
