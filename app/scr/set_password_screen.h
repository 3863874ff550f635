#pragma once

#include "scr/new_password_screen.h"

// Sets the first password of an account whose e-mail was just confirmed (route "/set-password").
// The entries are taken exactly as typed. On success the user is signed out and lands on "/Login"
// with the history cleared; going back signs the session out as well. Children: "topBar",
// "passwordField", "confirmField", "setPasswordButton".
class SetPasswordScreen : public NewPasswordScreen
{
    Q_OBJECT
public:
    explicit SetPasswordScreen(AppContext context, QWidget *parent = nullptr);

private:
    void retranslate() override;
    void passwordSaved() override;
};
