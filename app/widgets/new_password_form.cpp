/*
 * Lays out two password fields and a button, and saves through a coroutine started by the button's
 * click. save() checks the entries, then needs a current session, updates the user and signs out,
 * in that order; saved() is emitted only after both calls succeed. m_loading is up during these
 * calls and blocks a second save. The form may be destroyed during either wait, so a QPointer is
 * tested before its members are used again.
 */
#include "widgets/new_password_form.h"

#include "l10n/app_strings.h"
#include "l10n/failure_text.h"
#include "supabase/client.h"
#include "toolkit/busy_button.h"
#include "toolkit/spawn.h"
#include "widgets/field_label.h"
#include "widgets/password_field.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {
Q_LOGGING_CATEGORY(lcNewPassword, "kivo.accounts.password")
constexpr int minimumLength = 6;
} // namespace

NewPasswordForm::NewPasswordForm(AppContext context, Behaviour behaviour, const QString &buttonName, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_behaviour(behaviour)
{
    setObjectName(u"newPasswordForm"_s);
    m_password = new PasswordField(this);
    m_password->setObjectName(u"passwordField"_s);
    m_confirm = new PasswordField(this);
    m_confirm->setObjectName(u"confirmField"_s);
    m_passwordLabel = new FieldLabel(m_password, this);
    m_passwordLabel->setObjectName(u"passwordLabel"_s);
    m_confirmLabel = new FieldLabel(m_confirm, this);
    m_confirmLabel->setObjectName(u"confirmLabel"_s);
    m_button = new toolkit::BusyButton({}, this);
    m_button->setObjectName(buttonName);
    m_button->setProperty("role", u"primary"_s);
    m_button->setFixedHeight(48);
    connect(m_button, &QPushButton::clicked, this, [this] { toolkit::spawn(save()); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // Each label close above its field.
    for (auto [label, field] : {std::pair<QWidget *, QWidget *>{m_passwordLabel, m_password},
                                std::pair<QWidget *, QWidget *>{m_confirmLabel, m_confirm}}) {
        auto *pair = new QVBoxLayout;
        pair->setSpacing(4);
        pair->addWidget(label);
        pair->addWidget(field);
        layout->addLayout(pair);
    }
    layout->addSpacing(8);
    layout->addWidget(m_button);
}

void NewPasswordForm::setTexts(const QString &password, const QString &confirm, const QString &button)
{
    m_passwordLabel->setLabel(password);
    m_confirmLabel->setLabel(confirm);
    m_button->setLabel(button);
}

QString NewPasswordForm::entry(const PasswordField *field) const
{
    // Both entries are read through here, so the length check, the comparison and the stored
    // password agree. With trimming on, " abc123 " counts as 6 characters and is saved without its
    // spaces.
    return m_behaviour.trimmed ? field->text().trimmed() : field->text();
}

void NewPasswordForm::setLoading(bool loading)
{
    // Only a real change reaches the button and the listeners.
    if (m_loading == loading)
        return;
    m_loading = loading;
    m_button->setBusy(loading);
    Q_EMIT loadingChanged(loading);
}

QCoro::Task<> NewPasswordForm::save()
{
    // A click that arrives while an earlier save is waiting ends here.
    if (m_loading)
        co_return;
    const QString password = entry(m_password);
    const AppStrings strings = AppStrings::of(this);
    // size() counts UTF-16 units: "12345" fails and "123456" passes. Two empty entries are alike,
    // so this check is the one that stops them.
    if (password.size() < minimumLength) {
        toolkit::SnackBar::show(this, strings.passwordMinLength(), m_behaviour.problemStyle);
        co_return;
    }
    if (password != entry(m_confirm)) {
        toolkit::SnackBar::show(this, strings.passwordsDoNotMatch(), m_behaviour.problemStyle);
        co_return;
    }

    // Taken before the first wait, because it turns null if the form is destroyed while the
    // coroutine is suspended.
    QPointer self(this);
    setLoading(true);
    // Kept until after the try block, where the form is known to exist before anything is shown on
    // it.
    std::optional<QString> failure;
    try {
        supabase::AuthClient &auth = m_context.auth();
        if (!auth.currentSession()) {
            // The link has expired or was never opened: no account to give the password to.
            qCWarning(lcNewPassword) << "No session to set a password for";
            failure = strings.passwordLinkExpired();
        } else {
            supabase::UserAttributes attributes;
            attributes.password = password;
            co_await auth.updateUser(attributes);
            // Signed out even when the screen was closed meanwhile: the password is stored, and
            // the owner signs in with it; no screen stands over the link's session.
            co_await auth.signOut();
            // Listeners run while isLoading() is still true. One of them may delete the form, so
            // self is tested once more below.
            if (self)
                Q_EMIT self->saved();
        }
    } catch (const std::exception &e) {
        // The service's own words stay in the log; the user reads the catalogue's.
        qCWarning(lcNewPassword) << "Password update failed:" << e.what();
        failure = failureText(strings, e, strings.passwordNotSaved());
    }
    if (!self)
        co_return;
    if (failure)
        toolkit::SnackBar::show(this, *failure, toolkit::SnackBar::Style::Error);
    setLoading(false);
}
