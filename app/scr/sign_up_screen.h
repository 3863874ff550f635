#pragma once

#include "app_context.h"

#include "widgets/background_band.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class EmailField;
class FieldError;
class FieldLabel;
class QLabel;
class TopBar;
class QPushButton;

namespace toolkit {
class BusyButton;
}

// Registration by e-mail alone (route "/signup", opened over the login screen). It asks the
// "check-email-exists" function whether the address is taken and, when it is free, has the auth
// service mail a sign-in link that creates the user and leads back to kivo://reset-password,
// where the new user picks a password.
// objectNames: "emailField", "emailError", "sendButton", "loginButton", "topBarTitle".
class SignUpScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SignUpScreen(AppContext context, QWidget *parent = nullptr);
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    void loadingChanged(bool loading);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> createAccount();
    void setLoading(bool loading);
    void retranslate();

    EmailField *m_emailCtrl = nullptr;
    FieldLabel *m_emailLabel = nullptr;
    FieldError *m_emailError = nullptr;
    TopBar *m_topBar = nullptr;
    QLabel *m_alreadyHaveAccount = nullptr;
    toolkit::BusyButton *m_sendButton = nullptr;
    QPushButton *m_loginButton = nullptr;
    BackgroundBand m_background;
    bool m_loading = false;
    AppContext m_context;
};
