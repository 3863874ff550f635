#pragma once

#include "app_context.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class EmailField;
class FieldError;
class FieldLabel;
class QLabel;
class TopBar;

namespace toolkit {
class BusyButton;
}

// The first step of the one-time-code onboarding (route "/pwa-signup"): asks for the e-mail
// address and creates the account at once with a random temporary password the user never sees,
// then opens "/pwa-set-password" with the address, where the mailed code and the real password
// follow.
// objectNames: "emailField", "emailError", "continueButton", "topBarTitle".
class PwaSignUpScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PwaSignUpScreen(AppContext context, QWidget *parent = nullptr);
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    void loadingChanged(bool loading);

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> createAccount();
    void setLoading(bool loading);
    void retranslate();
    // 24 characters drawn uniformly from a 70-character alphabet by the system's secure source.
    static QString generateTemporaryPassword();

    TopBar *m_topBar = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_intro = nullptr;
    EmailField *m_emailController = nullptr;
    FieldLabel *m_emailLabel = nullptr;
    FieldError *m_emailError = nullptr;
    toolkit::BusyButton *m_continueButton = nullptr;
    bool m_loading = false;
    AppContext m_context;
};
