// Contrast of the theme, measured: text against its ground (4.5:1, 3:1 for large text), control
// outlines against the page (3:1), and every control's focus indicator as drawn, comparing the
// same pixels focused and not (3:1 over at least the control's perimeter).
#include "toolkit/switch.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;
using namespace toolkit::colors;

namespace {

// Gives the WCAG relative luminance, from 0.0 for black to 1.0 for white. Alpha is ignored here,
// so a translucent colour has to be blended first, as contrast() does.
double luminance(QRgb rgb)
{
    const auto channel = [](int v) {
        const double c = v / 255.0;
        // Undoes the sRGB gamma curve, with its short linear part near black. For the grey
        // 0xFF757575 each channel is 117 / 255 = 0.459, which comes out at about 0.178; against
        // pure white that gives 1.05 / 0.228, about 4.6:1.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// WCAG contrast ratio; a translucent foreground is laid over the ground first.
double contrast(QRgb foreground, QRgb ground)
{
    // Only the foreground's alpha counts; the ground is taken as opaque whatever its own alpha
    // says.
    const double alpha = qAlpha(foreground) / 255.0;
    // Rounds to the nearest channel value instead of cutting off. Black at alpha 128 over white
    // gives 255 * (1 - 128 / 255) = 127.
    const auto mix = [alpha](int f, int g) { return int(std::lround(f * alpha + g * (1 - alpha))); };
    const QRgb over = qRgb(mix(qRed(foreground), qRed(ground)), mix(qGreen(foreground), qGreen(ground)),
                           mix(qBlue(foreground), qBlue(ground)));
    const double a = luminance(over), b = luminance(ground);
    // Taking the larger luminance as the numerator makes the order of two opaque colours
    // irrelevant. The result runs from 1:1 for equal colours to 21:1 for black and white.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

constexpr QRgb page = toolkit::Theme::screenBackground;
// These three tones are written out as literals, so a tone changed in the stylesheet must be
// changed here too, or the old colour goes on being measured.
constexpr QRgb tealLabel = 0xFF00796B;   // the stylesheet's text tones
constexpr QRgb blueLabel = 0xFF1565C0;
constexpr QRgb greyLabel = 0xFF757575;

} // namespace

// Two kinds of measurement meet here. The colour table is plain arithmetic on the theme's
// constants, while the placeholder and focus tests show real widgets and read back their palette
// or their pixels. Qt Test runs a slot once for each row of the slot of the same name ending in
// _data.
class ContrastTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests, so the widgets they create later are styled by the theme and not
    // by the platform's defaults.
    void initTestCase() { toolkit::Theme::apply(*qApp); }

    void themeColours_keepTheirMinimum_data();
    void themeColours_keepTheirMinimum();
    void placeholder_readableOnAField();
    void focusIndicator_changesThePixelsItCovers_data();
    void focusIndicator_changesThePixelsItCovers();
};

// Each row names a place in the interface, the two colours that meet there and the ratio they must
// reach. A new pairing of theme colours needs a new row, since nothing here reads the pairs from
// the stylesheet.
void ContrastTest::themeColours_keepTheirMinimum_data()
{
    QTest::addColumn<QRgb>("foreground");
    QTest::addColumn<QRgb>("ground");
    QTest::addColumn<double>("minimum");
    const double text = 4.5, large = 3.0, nonText = 3.0;
    // Text, where the stylesheet puts it.
    QTest::newRow("body text on the page") << onSurface << page << text;
    QTest::newRow("body text on a card") << onSurface << surfaceContainerLowest << text;
    QTest::newRow("field labels, captions on the page") << onSurfaceVariant << page << text;
    QTest::newRow("field labels, captions on a card") << onSurfaceVariant << surfaceContainerLowest << text;
    QTest::newRow("placeholder in a field") << onSurfaceVariant << surfaceContainerLowest << text;
    QTest::newRow("read-only field text") << onSurface << surfaceContainerHigh << text;
    QTest::newRow("outlined button") << primary << surfaceContainerLow << text;
    QTest::newRow("text button, tab, link") << primary << page << text;
    QTest::newRow("filled button") << onPrimary << primary << text;
    QTest::newRow("filled button focused") << onPrimaryFixed << inversePrimary << text;
    QTest::newRow("tonal button, chip, menu item") << onSecondaryContainer << secondaryContainer << text;
    QTest::newRow("menu") << onSurface << surfaceContainer << text;
    QTest::newRow("error text on the page") << error << page << text;
    QTest::newRow("error text on a card") << error << surfaceContainerLowest << text;
    QTest::newRow("danger button hovered") << error << errorContainer << text;
    QTest::newRow("snack bar") << inverseOnSurface << inverseSurface << text;
    QTest::newRow("error snack bar") << onError << error << text;
    // Some rows repeat a pair, as this one does with the snack bar, so that a failure names each
    // place affected and one of them can change its colours without losing the check on the other.
    QTest::newRow("tooltip") << inverseOnSurface << inverseSurface << text;
    QTest::newRow("notice") << onSecondaryContainer << secondaryContainer << text;
    QTest::newRow("teal tone on a card") << tealLabel << surfaceContainerLowest << text;
    QTest::newRow("blue tone on a card") << blueLabel << surfaceContainerLowest << text;
    QTest::newRow("grey tone on a card") << greyLabel << surfaceContainerLowest << text;
    QTest::newRow("screen title (large)") << onSurface << page << large;
    // Outlines that show where a control is, and the focus ring's colour itself.
    QTest::newRow("field and button outline on a card") << outline << surfaceContainerLowest << nonText;
    QTest::newRow("field and button outline on the page") << outline << page << nonText;
    QTest::newRow("field in error") << error << surfaceContainerLowest << nonText;
    QTest::newRow("switch track off") << outline << page << nonText;
    QTest::newRow("switch thumb off") << outline << surfaceContainerHighest << nonText;
    QTest::newRow("switch thumb on") << onPrimary << primary << nonText;
    QTest::newRow("focus ring on the page") << primary << page << nonText;
    QTest::newRow("focus ring on a card") << primary << surfaceContainerLowest << nonText;
}

void ContrastTest::themeColours_keepTheirMinimum()
{
    QFETCH(QRgb, foreground);
    QFETCH(QRgb, ground);
    QFETCH(double, minimum);
    const double measured = contrast(foreground, ground);
    qInfo("%s: %.2f:1", QTest::currentDataTag(), measured);
    // The comparison uses the unrounded ratio, while the message shows two decimals: 4.496 prints
    // as 4.50 and still fails against 4.5.
    QVERIFY2(measured >= minimum, qPrintable(u"%1:1, below %2:1"_s.arg(measured, 0, 'f', 2).arg(minimum)));
}

void ContrastTest::placeholder_readableOnAField()
{
    // The stylesheet's text colour would make the placeholder half as strong; the theme puts it back.
    QLineEdit field;
    field.setPlaceholderText(u"KIVO-0000-0000"_s);
    field.show();
    // A style sheet takes effect when the widget is polished, which happens by the time it is
    // shown, so the palette is read after this.
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    // rgba() keeps the alpha, which contrast() needs for the blend. With rgb() a half-transparent
    // placeholder would be measured as if it were solid.
    const QRgb ink = field.palette().color(QPalette::Active, QPalette::PlaceholderText).rgba();
    const QRgb ground = field.palette().color(QPalette::Active, QPalette::Base).rgba();
    const double measured = contrast(ink, ground);
    qInfo("placeholder: %.2f:1", measured);
    QVERIFY2(measured >= 4.5, qPrintable(QString::number(measured)));
    // A restyle (a field marked in error) keeps it.
    field.setProperty("error", true);
    // Setting a dynamic property does not by itself make Qt match the style sheet's selectors
    // again; unpolishing and polishing does, and that is also when the palette could lose the
    // theme's placeholder colour.
    field.style()->unpolish(&field);
    field.style()->polish(&field);
    QVERIFY(contrast(field.palette().color(QPalette::Active, QPalette::PlaceholderText).rgba(), ground) >= 4.5);
}

// The rows hold factories and not widgets, because the data slot runs once before the rows do, and
// each row needs a fresh control to put into its own window.
void ContrastTest::focusIndicator_changesThePixelsItCovers_data()
{
    using Make = std::function<QWidget *()>;
    QTest::addColumn<Make>("make");
    const auto button = [](const char *role) -> Make {
        // Captures the bare pointer, which is fine for the string literals passed below as they
        // live as long as the program. A temporary string would dangle by the time the row runs.
        return [role] {
            auto *b = new QPushButton(u"Delete reminder"_s);
            // An empty role leaves the property unset, so the first row gets the button as it
            // looks without a role.
            if (*role)
                b->setProperty("role", QString::fromLatin1(role));
            return b;
        };
    };
    QTest::newRow("outlined button") << button("");
    QTest::newRow("filled button") << button("primary");
    QTest::newRow("tonal button") << button("secondary");
    QTest::newRow("text button") << button("text");
    QTest::newRow("danger text button") << button("danger");
    QTest::newRow("danger outlined button") << button("dangerOutlined");
    // The lambda is wrapped in Make because a row's value must have exactly the column's type; a
    // bare lambda has a type of its own.
    QTest::newRow("chip") << Make([] {
        auto *chip = new QPushButton(u"Daily"_s);
        chip->setProperty("role", u"chip"_s);
        chip->setCheckable(true);
        return chip;
    });
    QTest::newRow("icon button") << Make([] {
        auto *b = new QToolButton;
        b->setText(u"x"_s);
        b->setFixedSize(36, 36);
        return b;
    });
    QTest::newRow("switch off") << Make([] { return new toolkit::Switch; });
    QTest::newRow("switch on") << Make([] {
        auto *s = new toolkit::Switch;
        s->setChecked(true);
        return s;
    });
    QTest::newRow("check box") << Make([] { return new QCheckBox(u"Remember me"_s); });
    QTest::newRow("text field") << Make([] { return new QLineEdit; });
    QTest::newRow("drop-down") << Make([] {
        auto *box = new QComboBox;
        box->addItems({u"Dog"_s, u"Cat"_s});
        return box;
    });
    QTest::newRow("card") << Make([] {
        auto *card = new QFrame;
        card->setProperty("role", u"card"_s);
        card->setFocusPolicy(Qt::StrongFocus);
        card->setFixedSize(160, 120);
        return card;
    });
}

// Grabs the same area twice, with the focus elsewhere and then on the control, and counts the
// pixels that changed strongly. Whatever looks the same in both pictures drops out, so the test
// needs no knowledge of how a control draws its focus.
void ContrastTest::focusIndicator_changesThePixelsItCovers()
{
    QFETCH(std::function<QWidget *()>, make);
    QWidget window;
    window.setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(&window);
    // The margin is wider than the four pixels added round the control below, so the grabbed area
    // stays inside the window.
    layout->setContentsMargins(12, 12, 12, 12);
    QWidget *control = make();
    control->setFocusPolicy(Qt::StrongFocus);
    auto *other = new QPushButton(u"elsewhere"_s);   // holds the focus first
    layout->addWidget(control);
    layout->addWidget(other);
    window.show();
    // Qt gives a widget the keyboard focus only in the active window, so activation comes before
    // the first setFocus().
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Without another widget to hold the focus, the control could have it from the start and the
    // first picture would already show the indicator.
    other->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(other->hasFocus());
    // Reaches four pixels past the control on each side to catch a ring painted round it. The
    // control is a direct child of the window, so its geometry is already in the coordinates that
    // grab() takes.
    const QRect area = control->geometry().adjusted(-4, -4, 4, 4);
    // RGB32 has no alpha channel, so pixel() returns opaque colours and contrast() compares them
    // without blending.
    const QImage before = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    control->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(control->hasFocus());
    const QImage after = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    // The loop reads both pictures at the same coordinates, with the bounds taken from the second.
    QCOMPARE(after.size(), before.size());

    // The indicator: pixels whose colour changed by at least 3:1. It must cover at least a
    // one-pixel line all round the control (three quarters of its bounding perimeter, as rounded
    // corners are shorter than square ones).
    int strong = 0;
    double best = 1.0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            // Measures luminance only: a pixel that changes hue but not brightness counts as
            // hardly changed.
            const double change = contrast(after.pixel(x, y), before.pixel(x, y));
            best = std::max(best, change);
            if (change >= 3.0)
                ++strong;
        }
    }
    const qreal ratio = after.devicePixelRatio();
    // The control's size is in logical pixels, the picture in device pixels. A line one logical
    // pixel thick grows with the ratio in length and in thickness, hence the square. The 36 by 36
    // icon button has a perimeter of 144 and needs 108 strong pixels; at a ratio of 2 these become
    // 576 and 432.
    const int perimeter = int(2 * (control->width() + control->height()) * ratio * ratio);
    qInfo("%s: %d pixels change by 3:1 or more (perimeter %d), at most %.2f:1", QTest::currentDataTag(), strong,
          perimeter, best);
    QVERIFY2(strong >= perimeter * 3 / 4,
             qPrintable(u"%1 pixels change by 3:1 or more; the perimeter is %2"_s.arg(strong).arg(perimeter)));
}

QTEST_MAIN(ContrastTest)
#include "contrast_test.moc"
