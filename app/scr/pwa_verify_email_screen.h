#pragma once

#include "app_context.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class TopBar;

namespace toolkit {
class BusyButton;
}

// A second code screen of the onboarding (route "/pwa-verify-email", the route argument is the
// e-mail address as plain text): checks a 6-digit sign-up code, then replaces itself with
// "/pwa-set-password" for the same address. No resend delay here.
// objectNames: "emailLabel", "codeField", "verifyButton", "resendButton", "topBarTitle",
// "descriptionLabel".
class PwaVerifyEmailScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PwaVerifyEmailScreen(AppContext context, QWidget *parent = nullptr);
    QString email() const { return m_email; }

Q_SIGNALS:
    void verifyingChanged(bool verifying);
    void resendingChanged(bool resending);

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> verifyCode();
    QCoro::Task<> resendCode();
    void setVerifying(bool verifying);
    void setResending(bool resending);
    void retranslate();

    TopBar *m_topBar = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_emailLabel = nullptr;
    QLineEdit *m_codeController = nullptr;
    toolkit::BusyButton *m_verifyButton = nullptr;
    toolkit::BusyButton *m_resendButton = nullptr;
    bool m_verifying = false;
    bool m_resending = false;
    QString m_email;
    AppContext m_context;
};
