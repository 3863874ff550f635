#pragma once

#include "toolkit/back_handler.h"
#include "widgets/new_password_form.h"

#include <QWidget>

class QVBoxLayout;
class TopBar;

// What the two screens that give the signed-in account a password share: the top bar, a
// scrolled column around the password form, the busy state, the retranslation, and the way
// back, which signs the link's session out first (then the screen below, or "/Login" when a link
// opened the screen in place of all others). Each screen lays out its own column around form().
class NewPasswordScreen : public QWidget, public toolkit::BackHandler
{
    Q_OBJECT
public:
    ~NewPasswordScreen() override;

    bool isLoading() const { return m_form->isLoading(); }
    void goBack() override;

Q_SIGNALS:
    void loadingChanged(bool loading);

protected:
    NewPasswordScreen(AppContext context, NewPasswordForm::Behaviour behaviour, const QString &buttonName,
                      QWidget *parent);

    // Puts `content` (whose column holds form()) under the top bar, scrolled.
    void setContent(QWidget *content);
    TopBar *topBar() const { return m_topBar; }
    NewPasswordForm *form() const { return m_form; }
    // Called by the subclass's constructor and on every language change.
    virtual void retranslate() = 0;
    // The password is set and the session signed out.
    virtual void passwordSaved() = 0;
    void changeEvent(QEvent *event) override;

private:
    AppContext m_context;
    TopBar *m_topBar = nullptr;
    NewPasswordForm *m_form = nullptr;
};
