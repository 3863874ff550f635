#pragma once

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QWidget>

class EmailField;
class PasswordField;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TopBar;

// Sign-in with e-mail and password, the forgotten-password mail and the way to sign-up (route
// "/Login"). A successful sign-in stores the remember-me choice, expires overdue reminders and
// replaces the screen by "/home". Buttons stay enabled throughout; nothing shows progress.
// Children: "emailField", "passwordField", "rememberMeBox", "loginButton",
// "forgetPasswordButton", "signUpButton", "topBar".
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(QWidget *parent = nullptr);
    ~LoginScreen() override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> login();
    QCoro::Task<> resetPassword();
    void retranslate();
    QPixmap backgroundBand(const QSize &size) const;

    TopBar *m_topBar = nullptr;
    EmailField *m_emailCtrl = nullptr;
    PasswordField *m_passwordCtrl = nullptr;
    QCheckBox *m_rememberMeBox = nullptr;
    QPushButton *m_loginButton = nullptr;
    QPushButton *m_forgetButton = nullptr;
    QPushButton *m_signUpButton = nullptr;
    QPixmap m_background;
    QPixmap m_band;   // m_background as drawn for the current size
    bool m_rememberMe = true;
};
