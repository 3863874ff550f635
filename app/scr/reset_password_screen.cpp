/*
 * Dresses the shared new-password form with the KiVo brand, a row of small icons and its own
 * texts, for an account that is getting a new password. The base class supplies the top bar and
 * the form and takes the finished content; this class fills in the two overrides. After a save it
 * confirms the change in a snack bar and replaces the whole history with the login screen.
 */
#include "scr/reset_password_screen.h"
#include "routes.h"

#include "l10n/app_strings.h"
#include "scr/onboarding_texts.h"
#include "app_context.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"
#include "widgets/top_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The pixel ratio comes from the parent, the widget the icon will sit in, so the pixmap is sharp
// there. The parent also owns the label.
QLabel *iconLabel(const QString &name, int pixels, QRgb color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(toolkit::iconPixmap(name, pixels, QColor::fromRgba(color), parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// Entries trimmed; a failed check shows in red.
ResetPasswordScreen::ResetPasswordScreen(AppContext context, QWidget *parent)
    : NewPasswordScreen(context, {true, toolkit::SnackBar::Style::Error}, u"confirmButton"_s, parent)
{
    setObjectName(u"resetPasswordScreen"_s);

    // Created without a parent; adding it to the column, which is already the layout of content,
    // gives it one. The same goes for brandLine.
    auto *brandName = new QLabel(u"KiVo"_s);
    brandName->setObjectName(u"brandName"_s);
    brandName->setAlignment(Qt::AlignCenter);
    QFont brandFont = brandName->font();
    brandFont.setPixelSize(28);
    brandFont.setBold(true);
    brandName->setFont(brandFont);
    auto *brandLine = new QLabel(u"Your Pet's Digital Companion"_s);
    brandLine->setObjectName(u"brandLine"_s);
    brandLine->setProperty("role", u"subtitle"_s);
    brandLine->setAlignment(Qt::AlignCenter);

    auto *content = new QWidget;
    content->setObjectName(u"resetPasswordContent"_s);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(16);
    column->addWidget(iconLabel(u"pets"_s, 64, toolkit::colors::primary, content));
    column->addWidget(brandName);
    column->addWidget(brandLine);
    column->addSpacing(16);
    column->addWidget(form());
    column->addSpacing(24);
    auto *decoration = new QHBoxLayout;
    decoration->setSpacing(12);
    // Equal stretches on both sides keep the five icons centred at any width.
    decoration->addStretch(1);
    decoration->addWidget(iconLabel(u"pets"_s, 22, toolkit::colors::primaryContainer, content));
    decoration->addWidget(iconLabel(u"favorite"_s, 22, toolkit::colors::error, content));
    decoration->addWidget(iconLabel(u"pets"_s, 22, toolkit::colors::primary, content));
    decoration->addWidget(iconLabel(u"favorite"_s, 22, toolkit::colors::error, content));
    decoration->addWidget(iconLabel(u"pets"_s, 22, toolkit::colors::primaryContainer, content));
    decoration->addStretch(1);
    column->addLayout(decoration);
    column->addStretch(1);
    setContent(content);
    // Within this constructor the virtual call reaches this class's version; the base constructor
    // could not have called it, as this part did not exist yet.
    retranslate();
}

// The brand name and the line below it are fixed texts and are not set here.
void ResetPasswordScreen::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    topBar()->setTitle(strings.setPassword());
    // Two fields, two names: the second one repeats the first.
    form()->setTexts(strings.newPassword(), OnboardingTexts(this).confirmLabel(), strings.confirmNewPassword());
}

void ResetPasswordScreen::passwordSaved()
{
    // Shown before navigating, while this screen is still in place to supply the language and the
    // window.
    toolkit::SnackBar::show(this, AppStrings::of(this).passwordChangedSuccessfully());
    // The history is cleared, so going back from the login screen cannot return to this form.
    if (auto *navigator = kivo::navigatorFor(this))
        navigator->pushNamedAndRemoveUntil(routes::login, toolkit::removeAll());
}
