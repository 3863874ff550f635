#include "widgets/password_field.h"

#include "l10n/app_strings.h"
#include "toolkit/icons.h"

#include <QEvent>
#include <QToolButton>

namespace {
constexpr int toggleSize = 32;
constexpr int toggleInset = 4;
} // namespace

PasswordField::PasswordField(QWidget *parent)
    : QLineEdit(parent)
    , m_toggle(new QToolButton(this))
{
    m_lock.setIcon(toolkit::icon(QStringLiteral("lock")));
    m_toggle->setObjectName(QStringLiteral("togglePasswordVisibility"));
    m_toggle->setCheckable(true);
    m_toggle->setFocusPolicy(Qt::TabFocus);
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setFixedSize(toggleSize, toggleSize);
    m_toggle->setIconSize(QSize(FieldIcon::size, FieldIcon::size));
    // The bullet the product uses for hidden characters, whatever the platform style's default.
    setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    connect(m_toggle, &QToolButton::toggled, this, [this](bool shown) { setObscured(!shown); });
    setObscured(true);
    placeChildren();
}

void PasswordField::setObscured(bool obscured)
{
    const bool changed = obscured != isObscured();
    setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    m_toggle->setChecked(!obscured);
    // An open eye offers to show the hidden text; a crossed-out one offers to hide it again.
    m_toggle->setIcon(toolkit::icon(obscured ? QStringLiteral("visibility") : QStringLiteral("visibility_off")));
    retranslate();
    if (changed)
        Q_EMIT obscuredChanged(obscured);
}

void PasswordField::retranslate()
{
    // A toggle keeps its name and reports on or off; the tooltip says what a click does.
    const AppStrings strings = AppStrings::of(this);
    m_toggle->setAccessibleName(strings.showPassword());
    m_toggle->setToolTip(isObscured() ? strings.showPassword() : strings.hidePassword());
}

void PasswordField::placeChildren()
{
    const bool rightToLeft = isRightToLeft();
    m_lock.place(this, rightToLeft, toggleSize + toggleInset);
    const int x = rightToLeft ? toggleInset : width() - toggleInset - toggleSize;
    m_toggle->move(x, (height() - toggleSize) / 2);
}

void PasswordField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::LayoutDirectionChange)
        placeChildren();
}

void PasswordField::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    placeChildren();
}

void PasswordField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    m_lock.paint(this);
}
