#include "widgets/language_button.h"

#include "l10n/locale_controller.h"
#include "toolkit/icons.h"
#include "toolkit/spawn.h"
#include "toolkit/theme_colors.h"

#include <QAction>
#include <QCursor>
#include <QFontMetrics>
#include <QEvent>
#include <QMenu>
#include <QStyle>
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

// The chip's own drawing: padding at both ends, the globe, the gaps around the name, the arrow.
constexpr int chipPadding = 12;
constexpr int iconSide = 18;
constexpr int gap = 6;
constexpr int arrowSide = 18;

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
    // Each entry is a flag and a name in its own script; read left to right, every flag sits at
    // the same side, in a Persian window too.
    menu->setLayoutDirection(Qt::LeftToRight);
    // Redrawn when the menu closes, so the chip does not stay grey as if still pressed.
    connect(menu, &QMenu::aboutToHide, this, qOverload<>(&QWidget::update));
    for (const LanguageEntry &entry : menuEntries) {
        // Embedded left to right: a window's right-to-left text direction would otherwise put the
        // Persian name before its flag.
        QAction *action = menu->addAction(QChar(0x202A) + QString::fromUtf8(entry.text) + QChar(0x202C));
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

QSize LanguageButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = chipPadding + iconSide + gap + metrics.horizontalAdvance(text()) + gap + arrowSide + chipPadding;
    return {width, qMax(36, metrics.height() + 16)};
}

QSize LanguageButton::minimumSizeHint() const
{
    return sizeHint();
}

void LanguageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chip = QRectF(rect()).adjusted(1, 4, -1, -4);
    // Hover is read from the pointer itself: after the menu closes Qt still believes the pointer
    // is over the chip, which left it grey.
    const bool open = menu() && menu()->isVisible();
    const bool hovered = rect().contains(mapFromGlobal(QCursor::pos()));
    QColor fill = Qt::transparent;
    if (open || isDown())
        fill = QColor::fromRgba(toolkit::colors::surfaceContainerHighest);
    else if (hovered)
        fill = QColor::fromRgba(toolkit::colors::surfaceContainerHigh);
    const bool focusRing = hasFocus();
    painter.setPen(focusRing ? QPen(QColor::fromRgba(toolkit::colors::primary), 2)
                             : QPen(QColor::fromRgba(toolkit::colors::outlineVariant), 1));
    painter.setBrush(fill);
    const qreal radius = chip.height() / 2;
    painter.drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    // Globe, name and arrow from the reading start, each centred on the chip's middle line.
    const QColor ink = QColor::fromRgba(toolkit::colors::onSurfaceVariant);
    const int middle = rect().center().y();
    int x = chipPadding;
    const auto place = [&](int width) {
        const QRect logical(x, rect().top(), width, rect().height());
        x += width;
        return QStyle::visualRect(layoutDirection(), rect(), logical);
    };
    const QRect globe = place(iconSide);
    x += gap;
    const QRect name = place(QFontMetrics(font()).horizontalAdvance(text()));
    x += gap;
    const QRect arrow = place(arrowSide);
    icon().paint(&painter, QRect(globe.left(), middle - iconSide / 2, iconSide, iconSide));
    painter.setPen(ink);
    painter.drawText(name, Qt::AlignCenter | Qt::TextSingleLine, text());
    toolkit::icon(QStringLiteral("expand_more"), ink)
        .paint(&painter, QRect(arrow.left(), middle - arrowSide / 2, arrowSide, arrowSide));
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
    setToolTip(text());
    updateGeometry();
}
