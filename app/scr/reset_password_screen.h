#pragma once

#include "scr/new_password_screen.h"

// Gives the account that an e-mail link signed in a new password (the reset and sign-up links
// lead here). Both entries are trimmed; on success it says so, signs the link's session out and
// opens "/Login" with the history cleared. Going back signs that session out too. Children:
// "topBar", "passwordField", "confirmField", "confirmButton".
class ResetPasswordScreen : public NewPasswordScreen
{
    Q_OBJECT
public:
    explicit ResetPasswordScreen(AppContext context, QWidget *parent = nullptr);

private:
    void retranslate() override;
    void passwordSaved() override;
};
