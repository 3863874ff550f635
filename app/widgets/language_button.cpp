#include "widgets/language_button.h"

#include "l10n/locale_controller.h"
#include "toolkit/spawn.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

struct LanguageEntry
{
    const char *code;
    const char *objectName;
    const char *text; // flag, two spaces, the language's own name; the same in every UI language
};

constexpr LanguageEntry menuEntries[] = {
    {"en", "languageEn", "🇬🇧  English"},
    {"fa", "languageFa", "🇮🇷  فارسی"},
    {"tr", "languageTr", "🇹🇷  Türkçe"},
};

// Drawn rather than taken from an emoji font, which a desktop may lack.
QIcon globeIcon(const QColor &color)
{
    constexpr int size = 64;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 4));
    painter.setBrush(Qt::NoBrush);
    const QRectF globe(6, 6, size - 12, size - 12);
    painter.drawEllipse(globe);
    painter.drawEllipse(globe.adjusted(globe.width() * 0.28, 0, -globe.width() * 0.28, 0));
    painter.drawLine(QPointF(globe.center().x(), globe.top()), QPointF(globe.center().x(), globe.bottom()));
    painter.drawLine(QPointF(globe.left(), globe.center().y()), QPointF(globe.right(), globe.center().y()));
    const qreal band = globe.height() * 0.25;
    QPainterPath latitudes;
    latitudes.moveTo(globe.left() + 7, globe.center().y() - band);
    latitudes.lineTo(globe.right() - 7, globe.center().y() - band);
    latitudes.moveTo(globe.left() + 7, globe.center().y() + band);
    latitudes.lineTo(globe.right() - 7, globe.center().y() + band);
    painter.drawPath(latitudes);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

LanguageButton::LanguageButton(QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("languageButton"));
    setProperty("role", QStringLiteral("chip"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setIcon(globeIcon(palette().color(QPalette::ButtonText)));
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);

    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("languageMenu"));
    for (const LanguageEntry &entry : menuEntries) {
        QAction *action = menu->addAction(QString::fromUtf8(entry.text));
        action->setObjectName(QString::fromLatin1(entry.objectName));
        const QString code = QString::fromLatin1(entry.code);
        connect(action, &QAction::triggered, this, [code] {
            // Not awaited: the root app rebuilds when the controller announces the change.
            toolkit::spawn(localeController().setLocale(code));
        });
    }
    setMenu(menu);
    refresh();
}

QString LanguageButton::languageName(const QString &code)
{
    if (code == u"fa")
        return QStringLiteral("فارسی");
    if (code == u"tr")
        return QStringLiteral("Türkçe");
    return QStringLiteral("English");
}

void LanguageButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QToolButton::changeEvent(event);
}

void LanguageButton::refresh()
{
    setText(languageName(localeController().locale()));
}
