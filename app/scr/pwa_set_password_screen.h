#pragma once

#include "app_context.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class FieldError;
class FieldLabel;
class PasswordField;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;
class TopBar;

namespace toolkit {
class BusyButton;
}

// The code and password steps of the one-time-code onboarding (route "/pwa-set-password", the
// route argument is the e-mail address as plain text). The code step checks the 8-digit code the
// auth service mailed, with a 60-second delay before the code may be resent; the password step
// stores the chosen password, signs out and ends on "/Login" with the history cleared.
// objectNames: code step "codeStep", "emailLabel", "codeField", "verifyButton", "resendButton";
// password step "passwordStep", "passwordField", "passwordError", "confirmField", "confirmError",
// "saveButton"; "topBarTitle", "headingLabel", "descriptionLabel", "stepIcon".
class PwaSetPasswordScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PwaSetPasswordScreen(AppContext context, QWidget *parent = nullptr);

    bool isCodeVerified() const { return m_codeVerified; }
    int resendSeconds() const { return m_resendSeconds; }
    QString email() const { return m_email; }

    // The countdown's tick in milliseconds (1000); tests shorten it. Applies to countdowns
    // started afterwards.
    static void setTickIntervalForTests(int milliseconds);

Q_SIGNALS:
    void verifyingChanged(bool verifying);
    void resendingChanged(bool resending);
    void savingChanged(bool saving);

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildCodeStep();
    QWidget *buildPasswordStep();
    QCoro::Task<> verifyCode();
    QCoro::Task<> resendCode();
    QCoro::Task<> savePassword();
    void startResendCountdown();
    void tick();
    bool validatePasswordForm();
    void showMessage(const QString &text);
    void showStep();
    void updateResendButton();
    void setVerifying(bool verifying);
    void setResending(bool resending);
    void setSaving(bool saving);
    void retranslate();

    TopBar *m_topBar = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_description = nullptr;
    QStackedWidget *m_steps = nullptr;
    QLabel *m_emailLabel = nullptr;
    QLineEdit *m_codeController = nullptr;
    toolkit::BusyButton *m_verifyButton = nullptr;
    toolkit::BusyButton *m_resendButton = nullptr;
    PasswordField *m_passwordController = nullptr;
    FieldLabel *m_passwordLabel = nullptr;
    FieldLabel *m_confirmLabel = nullptr;
    FieldError *m_passwordError = nullptr;
    PasswordField *m_confirmController = nullptr;
    FieldError *m_confirmError = nullptr;
    toolkit::BusyButton *m_saveButton = nullptr;
    QTimer *m_resendTimer = nullptr;   // a child: closing the screen stops it

    bool m_codeVerified = false;
    bool m_verifying = false;
    bool m_resending = false;
    bool m_saving = false;
    QString m_email;
    int m_resendSeconds = 60;
    AppContext m_context;
};
