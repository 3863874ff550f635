#include "toolkit/theme.h"

#include "toolkit/accessibility.h"
#include "toolkit/logging.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPalette>
#include <QRegularExpression>
#include <QStyleFactory>

// Resources of a static library are not registered by themselves.
static void initToolkitResources()
{
    Q_INIT_RESOURCE(toolkit);
}

namespace toolkit {

namespace {

// A stylesheet that sets a text colour also sets the placeholder colour, to that colour at half
// strength (Qt 6.4 offers no property for it): 3.3:1 on a white field, too faint to read. Each
// time the stylesheet hands a field its palette, the placeholder is put back to the scheme's
// on-surface-variant (9.6:1).
class PlaceholderInk : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::PaletteChange && event->type() != QEvent::Polish)
            return false;
        if (!qobject_cast<QLineEdit *>(watched) && !qobject_cast<QPlainTextEdit *>(watched)
            && !qobject_cast<QTextEdit *>(watched))
            return false;
        auto *field = static_cast<QWidget *>(watched);
        const QColor ink = QColor::fromRgba(colors::onSurfaceVariant);
        if (field->palette().color(QPalette::Active, QPalette::PlaceholderText) == ink)
            return false;
        QPalette palette = field->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::PlaceholderText, ink);
        field->setPalette(palette);
        return false;
    }
};

QString cssColor(QRgb argb)
{
    const QColor color = QColor::fromRgba(argb);
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace

QStringList Theme::fontFamilies()
{
    // Noto Sans Arabic UI is drawn to sit beside Latin UI faces at the same apparent size.
    return {QStringLiteral("Inter"), QStringLiteral("Noto Sans Arabic UI"), QStringLiteral("Noto Color Emoji")};
}

QPalette Theme::palette()
{
    using namespace colors;
    const auto c = [](QRgb argb) { return QColor::fromRgba(argb); };
    QPalette p;
    p.setColor(QPalette::Window, c(screenBackground));
    p.setColor(QPalette::WindowText, c(onSurface));
    p.setColor(QPalette::Base, c(surfaceContainerLowest));
    p.setColor(QPalette::AlternateBase, c(surfaceContainerLow));
    p.setColor(QPalette::Text, c(onSurface));
    p.setColor(QPalette::PlaceholderText, c(onSurfaceVariant));
    p.setColor(QPalette::Button, c(surfaceContainerLow));
    p.setColor(QPalette::ButtonText, c(primary));
    p.setColor(QPalette::BrightText, c(onPrimary));
    p.setColor(QPalette::Highlight, c(primary));
    p.setColor(QPalette::HighlightedText, c(onPrimary));
    p.setColor(QPalette::Link, c(primary));
    p.setColor(QPalette::LinkVisited, c(tertiary));
    p.setColor(QPalette::ToolTipBase, c(inverseSurface));
    p.setColor(QPalette::ToolTipText, c(inverseOnSurface));
    p.setColor(QPalette::Light, c(surfaceContainerLowest));
    p.setColor(QPalette::Midlight, c(surfaceContainerHigh));
    p.setColor(QPalette::Mid, c(outlineVariant));
    p.setColor(QPalette::Dark, c(outline));
    p.setColor(QPalette::Shadow, c(shadow));
    // Disabled content: Material's 38% on-surface.
    QColor disabled = c(onSurface);
    disabled.setAlphaF(0.38f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QString Theme::styleSheet()
{
    initToolkitResources();
    QFile file(QStringLiteral(":/toolkit/theme/app.qss"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcToolkit) << "Stylesheet missing from resources";
        return {};
    }
    QString sheet = QString::fromUtf8(file.readAll());

    QHash<QString, QString> values;
    for (const auto &named : colors::scheme)
        values.insert(QString::fromLatin1(named.name), cssColor(named.argb));
    values.insert(QStringLiteral("screenBackground"), cssColor(screenBackground));
    values.insert(QStringLiteral("radiusSmall"), QString::number(radiusSmall) + QStringLiteral("px"));
    values.insert(QStringLiteral("radiusMedium"), QString::number(radiusMedium) + QStringLiteral("px"));
    values.insert(QStringLiteral("radiusLarge"), QString::number(radiusLarge) + QStringLiteral("px"));
    values.insert(QStringLiteral("radiusPill"), QString::number(radiusPill) + QStringLiteral("px"));
    values.insert(QStringLiteral("spacingSmall"), QString::number(spacingSmall) + QStringLiteral("px"));
    values.insert(QStringLiteral("spacing"), QString::number(spacing) + QStringLiteral("px"));
    // Material's disabled states: on-surface at 12% (containers) and 38% (content).
    values.insert(QStringLiteral("disabledContainer"), cssColor((colors::onSurface & 0x00FFFFFF) | 0x1F000000));
    values.insert(QStringLiteral("disabledContent"), cssColor((colors::onSurface & 0x00FFFFFF) | 0x61000000));

    static const QRegularExpression placeholder(QStringLiteral("@([A-Za-z]+)\\b"));
    QString out;
    out.reserve(sheet.size());
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(sheet); it.hasNext();) {
        const auto match = it.next();
        out += QStringView(sheet).mid(last, match.capturedStart() - last);
        const auto value = values.constFind(match.captured(1));
        if (value == values.constEnd()) {
            qCWarning(lcToolkit) << "Stylesheet names an unknown value ->" << match.captured(0);
            out += match.captured(0);
        } else {
            out += *value;
        }
        last = match.capturedEnd();
    }
    out += QStringView(sheet).mid(last);
    return out;
}

void Theme::apply(QApplication &app)
{
#ifdef Q_OS_WIN
    // Windows has none of the app's fonts: they come with it, in data/fonts beside the program.
    // Linux installs them as packages, so nothing is read here at start-up.
    static const bool fontsLoaded = [] {
        const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/data/fonts"));
        const auto files = fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files);
        for (const QString &file : files) {
            const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
            if (id < 0)
                qCWarning(lcToolkit) << "Font file not loaded ->" << file;
            else
                qCInfo(lcToolkit) << "Font file ->" << file << QFontDatabase::applicationFontFamilies(id);
        }
        return true;
    }();
    Q_UNUSED(fontsLoaded);
#endif
    // Fusion draws the same everywhere and follows the palette and stylesheet fully; the light
    // scheme is used whatever the system's dark-mode setting.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setPalette(palette());
    QFont font(fontFamilies().constFirst());
    font.setFamilies(fontFamilies());
    font.setPointSize(fontPointSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    app.setFont(font);
    app.setStyleSheet(styleSheet());
    installAccessibility();
    static PlaceholderInk *placeholders = nullptr;
    if (!placeholders) {
        placeholders = new PlaceholderInk(&app);
        app.installEventFilter(placeholders);
    }
}

} // namespace toolkit
