// Screens in a small and a large window, in English and Persian: a readable centred column, the
// top bar's title as far from the edge in both directions, the add button clear of the empty
// state's text. With KIVO_SCREENSHOT_DIR set it saves each case as a picture to look at.
#include "app_context.h"
#include "l10n/app_strings.h"
#include "models/schema.h"
#include "scr/home_screen.h"
#include "supabase/client.h"
#include "support/screen_fixture.h"
#include "support/test_backend.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"
#include "toolkit/wait.h"
#include "widgets/pet_card.h"

#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QUuid>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives a widget's rectangle in the coordinates of `window`, which must be an ancestor, so that
// widgets with different parents can be compared. QRect::right() is the last pixel inside, left +
// width - 1, which is why the gaps to a right edge below subtract one more.
QRect geometryIn(const QWidget *widget, const QWidget *window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

} // namespace

// Each test follows the same order: sign in where data is needed, ask for language and size, open
// the screen, wait until window and content have arrived, and only then measure. Measuring earlier
// would read a layout that is still changing.
class WindowSizesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A skip raised here skips every test of the class, so no row fails merely because the backend
    // is absent.
    void initTestCase()
    {
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
    }

    // Qt Test calls init() and cleanup() around each data row, not just each test function, so
    // every row gets its own fixture.
    void init() { m_app = std::make_unique<ScreenFixture>(); }
    void cleanup() { m_app.reset(); }

    // Rows shared by the home and pet details tests, whose own _data slots call this. Qt Test
    // doesn't run a slot ending in _data as a test. The column names must match the QFETCH names.
    void cases_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::newRow("English, phone") << u"en"_s << QSize(390, 844);
        QTest::newRow("Persian, phone") << u"fa"_s << QSize(390, 844);
        QTest::newRow("English, large") << u"en"_s << QSize(1280, 1000);
        QTest::newRow("Persian, large") << u"fa"_s << QSize(1280, 1000);
        QTest::newRow("Turkish, phone") << u"tr"_s << QSize(390, 844);
    }

    // Crosses four routes with two languages and two sizes, 16 rows in all. addRow() formats its
    // name printf-style, hence qPrintable() for the route.
    void form_takesTheWidthUpToAReadableColumn_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const QString &route : {u"/Login"_s, u"/signup"_s, u"/set-password"_s, u"/tagOrderScreen"_s}) {
            QTest::addRow("%s, English, phone", qPrintable(route)) << route << u"en"_s << QSize(390, 844);
            QTest::addRow("%s, Persian, phone", qPrintable(route)) << route << u"fa"_s << QSize(390, 844);
            QTest::addRow("%s, English, large", qPrintable(route)) << route << u"en"_s << QSize(1280, 1000);
            QTest::addRow("%s, Persian, large", qPrintable(route)) << route << u"fa"_s << QSize(1280, 1000);
        }
    }
    void form_takesTheWidthUpToAReadableColumn()
    {
        QFETCH(QString, route);
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Language and size are set before the screen opens, so it is built for them rather than
        // adapted afterwards.
        m_app->switchLanguage(language);
        m_app->window().resize(size);
        QWidget *screen = m_app->open(route);
        QVERIFY(screen);
        // A resize can take effect after the call returns. Only the width is awaited, as the
        // checks here are all horizontal.
        QTRY_VERIFY(m_app->window().width() == size.width());
        m_app->settle();
        // The scrolling page spans the screen; the form's column inside it takes all of its width
        // up to the readable width, centred.
        auto *page = child<QWidget>(*screen, "scrollPage");
        // The page may lose at most one vertical scroll bar's width to the window.
        QVERIFY(page->width() >= size.width() - page->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        QWidget *column = page->layout()->itemAt(0)->widget();
        QVERIFY(column);
        QCOMPARE(column->width(), qMin(page->width(), toolkit::Theme::readableWidth));
        // Left and right gaps may differ by one pixel, because an odd remainder can't be halved.
        // For example, a 501 px column at x = 249 in a 1000 px page ends at 749, leaving 249 and
        // 250.
        QVERIFY(qAbs(column->x() - (page->width() - column->geometry().right() - 1)) <= 1);
        // mid(1) drops the route's leading slash, which would otherwise act as a folder separator:
        // "/Login" gives "Login-en-390".
        m_app->saveScreenshot(u"%1-%2-%3"_s.arg(route.mid(1), language).arg(size.width()));
    }

    void home_titleLinesUpAndListKeepsAReadableColumn_data() { cases_data(); }
    void home_titleLinesUpAndListKeepsAReadableColumn()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        const auto owner = m_app->signInNewUser(u"sizes"_s);
        // The id becomes the owner of the rows below, so the test stops here if signing in gave
        // none.
        QVERIFY(!owner.id.isEmpty());
        for (const QString &name : {u"Luna"_s, u"Max"_s}) {
            const QJsonObject pet{{db::column::petId, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                  {db::column::ownerUid, owner.id}, {db::column::name, name},
                                  {db::column::birthDate, u"2021-04-02"_s}};
            // Both rows are inserted before the screen opens, so its list has them to load.
            toolkit::waitFor(kivo::supabase().from(db::table::pets).insert(pet).execute());
        }
        m_app->switchLanguage(language);
        m_app->window().resize(size);
        auto *home = m_app->open<HomeScreen>(u"/home"_s);
        QVERIFY(home);
        // The cards appear once the list has loaded, so this polls instead of checking once.
        QTRY_COMPARE(home->findChildren<PetCard *>().size(), 2);
        QTRY_VERIFY(m_app->window().width() == size.width());
        m_app->settle();

        const QWidget &window = m_app->window();
        const QRect title = geometryIn(child<QLabel>(*home, "topBarTitle"), &window);
        // The title starts 16 px from the window's edge at the reading start, in both directions.
        const int fromStart = language == u"fa"_s ? window.width() - title.right() - 1 : title.left();
        // In a 390 px window an English title starting at 16 passes, and so does a Persian one
        // whose last pixel is 373: 390 - 373 - 1 = 16.
        QCOMPARE(fromStart, toolkit::Theme::spacing);
        // The cards fill the list's readable column, less its side margins, centred in the window.
        const QWidget *page = child<QWidget>(*home, "scrollPage");
        // Taken from the page rather than the window, so a scroll bar doesn't upset the sum. A 390
        // px page within the readable width, with 16 px margins, expects cards of 358 px.
        const int cardWidth = qMin(page->width(), toolkit::Theme::readableWidth) - 2 * toolkit::Theme::spacing;
        for (PetCard *card : home->findChildren<PetCard *>()) {
            const QRect box = geometryIn(card, page);
            QCOMPARE(box.width(), cardWidth);
            QVERIFY(qAbs(box.left() - (page->width() - box.right() - 1)) <= 1);
        }
        // The add button floats at the end of that column (at the reading end), not in a wide
        // window's far corner.
        const QRect add = geometryIn(child<QWidget>(*home, "addPetButton"), &window);
        const int column = qMin(window.width(), toolkit::Theme::readableWidth);
        // Zero when the window is no wider than the readable width; otherwise half of the space
        // left over.
        const int columnLeft = (window.width() - column) / 2;
        // Persian ends at the left, so the gap is measured from the column's left edge. Otherwise
        // it runs to the column's last pixel: with a column filling 390 px, that is 389, and a
        // button ending at 373 leaves 16.
        if (language == u"fa"_s)
            QCOMPARE(add.left() - columnLeft, toolkit::Theme::spacing);
        else
            QCOMPARE(columnLeft + column - 1 - add.right(), toolkit::Theme::spacing);
        m_app->saveScreenshot(u"home-%1-%2"_s.arg(language).arg(size.width()));
    }

    // The pet's tab bar keeps to the readable column of its pages, centred.
    void petDetails_tabBarKeepsTheColumn_data() { cases_data(); }
    void petDetails_tabBarKeepsTheColumn()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        const auto owner = m_app->signInNewUser(u"sizes-details"_s);
        // Made here because both the inserted row and the route's argument need the same id.
        const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        toolkit::waitFor(kivo::supabase().from(db::table::pets).insert(QJsonObject{
            {db::column::petId, petId}, {db::column::ownerUid, owner.id}, {db::column::name, u"Luna"_s}}).execute());
        m_app->switchLanguage(language);
        m_app->window().resize(size);
        QWidget *details = m_app->open(u"/petDetails"_s, QVariantMap{{u"pet_id"_s, petId}});
        QVERIFY(details);
        QTRY_VERIFY(m_app->window().width() == size.width());
        m_app->settle();
        const QWidget &window = m_app->window();
        const QRect row = geometryIn(child<QWidget>(*details, "tabRow"), &window);
        // Compared with the window's width, unlike the form's column, which is compared with its
        // page.
        QCOMPARE(row.width(), qMin(window.width(), toolkit::Theme::readableWidth));
        QVERIFY(qAbs(row.left() - (window.width() - row.right() - 1)) <= 1);
        m_app->saveScreenshot(u"pet-details-%1-%2"_s.arg(language).arg(size.width()));
    }

    // These rows carry no language, so the test keeps the one the fixture starts with. The 520 px
    // height leaves text and button the least room.
    void emptyHome_addButtonClearOfText_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("phone") << QSize(390, 844);
        QTest::newRow("small") << QSize(360, 520);
    }
    void emptyHome_addButtonClearOfText()
    {
        QFETCH(QSize, size);
        QVERIFY(!m_app->signInNewUser(u"empty-small"_s).id.isEmpty());
        m_app->window().resize(size);
        auto *home = m_app->open<HomeScreen>(u"/home"_s);
        QVERIFY(home);
        // The new user has no pets, but the empty state can be judged only after loading has
        // ended.
        QTRY_VERIFY(!home->isLoading());
        // Height matters here as well, since the button could overlap the text vertically, so the
        // whole size is awaited.
        QTRY_VERIFY(m_app->window().size() == size);
        m_app->settle();
        const QRect button = geometryIn(child<QWidget>(*home, "addPetButton"), &m_app->window());
        for (const char *name : {"emptyPetsTitle", "emptyPetsDescription"}) {
            const QRect text = geometryIn(child<QLabel>(*home, name), &m_app->window());
            // The label's object name doubles as the failure message, telling which text was
            // covered.
            QVERIFY2(!button.intersects(text), name);
        }
        m_app->saveScreenshot(u"home-empty-%1x%2"_s.arg(size.width()).arg(size.height()));
    }

private:
    // Set only between init() and cleanup(), so it is valid inside the test functions but null in
    // initTestCase() and the _data functions.
    std::unique_ptr<ScreenFixture> m_app;
};

// Creates the QApplication that widgets need. The .moc include below is required because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(WindowSizesTest)
#include "window_sizes_test.moc"
