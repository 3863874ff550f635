/*
 * Shows the shared new-password form under a lock icon and a short explanation, for finishing a
 * new account. It builds the content, places the form from the base class in it and hands it back
 * through setContent. A saved password leads straight to the login screen with the history
 * cleared, without a message of its own.
 */
#include "scr/set_password_screen.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "app_context.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"
#include "widgets/top_bar.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// Taken exactly as typed: a space is part of the password here.
SetPasswordScreen::SetPasswordScreen(AppContext context, QWidget *parent)
    : NewPasswordScreen(context, {false, toolkit::SnackBar::Style::Normal}, u"setPasswordButton"_s, parent)
{
    setObjectName(u"setPasswordScreen"_s);

    auto *content = new QWidget;
    content->setObjectName(u"setPasswordContent"_s);

    auto *lock = new QLabel(content);
    lock->setObjectName(u"lockIcon"_s);
    lock->setAlignment(Qt::AlignCenter);
    lock->setPixmap(toolkit::iconPixmap(u"lock"_s, 64, QColor::fromRgba(toolkit::colors::primary),
                                        devicePixelRatioF()));
    // Fixed English texts of this screen.
    auto *heading = new QLabel(u"Create your password"_s, content);
    heading->setObjectName(u"headingLabel"_s);
    heading->setProperty("role", u"title"_s);
    heading->setAlignment(Qt::AlignCenter);
    auto *explanation = new QLabel(
        u"Your email has been confirmed. Create a password to finish setting up your account."_s, content);
    explanation->setObjectName(u"explanationLabel"_s);
    explanation->setProperty("role", u"subtitle"_s);
    explanation->setAlignment(Qt::AlignCenter);
    // The sentence is longer than a narrow window; without wrapping it would force the page to
    // that width.
    explanation->setWordWrap(true);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(lock);
    column->addWidget(heading);
    column->addWidget(explanation);
    column->addSpacing(8);
    column->addWidget(form());
    column->addStretch(1);
    // Done once the column is complete and the form sits in it; the texts follow as the last step.
    setContent(content);
    // Called here because a virtual call from the base constructor would not reach this class.
    retranslate();
}

// Covers the top bar and the form; the heading and the explanation keep the text given in the
// constructor.
void SetPasswordScreen::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    topBar()->setTitle(strings.setPassword());
    form()->setTexts(strings.newPassword(), strings.confirmNewPassword(), strings.setPassword());
}

// Does nothing when no navigator is found; otherwise all earlier routes go, so Back cannot reopen
// the form.
void SetPasswordScreen::passwordSaved()
{
    if (auto *navigator = kivo::navigatorFor(this))
        navigator->pushNamedAndRemoveUntil(routes::login, toolkit::removeAll());
}
