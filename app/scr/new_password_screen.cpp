#include "scr/new_password_screen.h"

#include "scr/leave_signed_out.h"
#include "toolkit/scroll_page.h"
#include "toolkit/spawn.h"
#include "widgets/top_bar.h"

#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

NewPasswordScreen::NewPasswordScreen(AppContext context, NewPasswordForm::Behaviour behaviour,
                                     const QString &buttonName, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_topBar(new TopBar(this))
    , m_form(new NewPasswordForm(context, behaviour, buttonName))
{
    connect(m_form, &NewPasswordForm::loadingChanged, this, &NewPasswordScreen::loadingChanged);
    connect(m_form, &NewPasswordForm::saved, this, [this] { passwordSaved(); });
}

NewPasswordScreen::~NewPasswordScreen() = default;

void NewPasswordScreen::setContent(QWidget *content)
{
    QScrollArea *scroll = toolkit::verticalScroll(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addWidget(scroll, 1);
}

void NewPasswordScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void NewPasswordScreen::goBack()
{
    // A link may have replaced the only screen: then there is nothing to go back to, and the
    // login screen is the sensible place to land.
    toolkit::spawn(signOutAndGoBack(this, m_context));
}
