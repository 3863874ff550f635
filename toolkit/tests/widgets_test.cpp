// Snack bar, network image (real HTTP on loopback), theme data and stylesheet, switch, spinner.
#include "toolkit/busy_indicator.h"
#include "toolkit/fade.h"
#include "toolkit/network_image.h"
#include "toolkit/snack_bar.h"
#include "toolkit/switch.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QHttpServerResponder>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <deque>

using namespace Qt::StringLiterals;
using toolkit::NetworkImage;

namespace {

// Loads run beside other builds and tests: generous, as QTRY returns as soon as it holds.
constexpr int loadTimeoutMs = 20000;

// WCAG contrast ratio of two opaque colours.
double contrast(QRgb a, QRgb b)
{
    // Each channel is made linear and then weighted. The weights add up to 1, so luminance runs
    // from 0 for black to 1 for white.
    const auto luminance = [](QRgb rgb) {
        const auto channel = [](int v) {
            const double c = v / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
    };
    const double la = luminance(a), lb = luminance(b);
    // The larger luminance goes on top, so the order of the arguments does not matter. Equal
    // colours give 1, and black on white gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Compares channel by channel and ignores alpha. With the default tolerance (249, 6, 0) still
// counts as pure red (255, 0, 0), while (248, 0, 0) does not.
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// A 200x100 picture: green quarter, red half, blue quarter, left to right.
QByteArray stripesPng()
{
    // The pixels start out uninitialised. The three fills below cover 50 + 100 + 50 = 200 columns,
    // so none is left undefined.
    QImage image(200, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 50, 100, Qt::green);
    painter.fillRect(50, 0, 100, 100, Qt::red);
    painter.fillRect(150, 0, 50, 100, Qt::blue);
    // Painting has to be finished before the image is saved, as the painter is still bound to it
    // until then.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A phone camera's picture: 4032 x 3024 JPEG, a red band on the left, green elsewhere.
QByteArray phonePhoto()
{
    QImage image(4032, 3024, QImage::Format_RGB32);
    image.fill(QColor(40, 160, 60));
    QPainter painter(&image);
    // The band takes 400 of 4032 columns, about a tenth of the width, so the middle of the picture
    // is plain green.
    painter.fillRect(0, 0, 400, 3024, Qt::red);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG is lossy, so colours read back from this picture are only close to the painted ones and
    // need a wider tolerance than those from the PNG.
    image.save(&buffer, "JPEG", 90);
    return jpeg;
}

} // namespace

// Qt Test runs the slots in the order they are declared and calls a slot ending in _data first to
// fill the rows for the slot it is named after. All tests share one server and the static state of
// NetworkImage and SnackBar, so whatever a test changes there must be undone in cleanup().
class WidgetsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Runs after every test function and also after every data row, so two rows may use the same
    // address and each still starts from an empty cache.
    void cleanup();

    void snackBar_newestWinsOnePerWindow();
    void snackBar_hidesAfterDuration();
    void snackBar_staysAbovePagesAddedLater();
    void snackBar_placedAboveFixedControls();

    void networkImage_cachedAfterFirstLoad();
    void networkImage_concurrentRequestsShareOne();
    void networkImage_managerGoneMidLoad_laterLoadStillRuns();
    void networkImage_failures_data();
    void networkImage_failures();
    void networkImage_fit_data();
    void networkImage_fit();
    void networkImage_phonePhoto_decodedAtShownSize_data();
    void networkImage_phonePhoto_decodedAtShownSize();
    void networkImage_longList_loadsWhatIsScrolledIntoView();
    void networkImage_atMostAFewLoadsAtOnce();

    void theme_schemeIsReadable_data();
    void theme_schemeIsReadable();
    void theme_generatedFromSeed();
    void theme_appliedPaletteFontAndSheet();
    void theme_primaryButtonIsFilled();

    void switch_thumbSideFollowsStateAndDirection_data();
    void switch_thumbSideFollowsStateAndDirection();
    void busyIndicator_spinsOnlyWhileVisible();
    void fade_toOpaqueRemovesEffect();

private:
    // The path is filled in last, so a percent sign in it is not taken for a place marker. The
    // result is only usable once initTestCase() has set the port; Qt Test calls the _data slots
    // after that.
    QUrl url(const QString &path) const { return QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(path)); }

    QHttpServer m_server;
    quint16 m_port = 0;
    // Requests per last path segment under "/img/". Requests to "/held/" are not counted here.
    QHash<QString, int> m_hits;
    QByteArray m_png;
    QByteArray m_photo;
    // Oldest request at the front. Each entry is a request that is still open, so the size is the
    // number of loads waiting for an answer.
    std::deque<QHttpServerResponder> m_held;   // answers of "/held/" kept back by the test
    // Highest size m_held has reached during the current test.
    int m_maxHeld = 0;
};

void WidgetsTest::initTestCase()
{
    // Applied once for the whole run; the theme tests read the palette, font and sheet it leaves
    // on the application.
    toolkit::Theme::apply(*qApp);
    m_png = stripesPng();
    m_photo = phonePhoto();
    // The handlers run from the event loop of the test's own thread. They need no locking, but
    // nothing is answered while a test blocks, so tests wait with the QTRY macros.
    m_server.route(u"/img/<arg>"_s, [this](const QString &name) {
        // Counted before the name is looked at, so that failed answers are counted too.
        ++m_hits[name];
        if (name == u"missing"_s)
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
        if (name == u"text"_s)
            return QHttpServerResponse("text/plain", "no picture here");
        if (name == u"photo.jpg"_s)
            return QHttpServerResponse("image/jpeg", m_photo);
        // Any other name gets the striped picture, so a test can make up its own names, such as
        // "pet" or "list-7", and count them separately.
        return QHttpServerResponse("image/png", m_png);
    });
    // Taking the responder instead of returning a response leaves the request open until a test
    // writes the answer.
    m_server.route(u"/held/<arg>"_s, [this](const QString &, QHttpServerResponder &&responder) {
        m_held.push_back(std::move(responder));
        m_maxHeld = std::max(m_maxHeld, int(m_held.size()));
    });
    // Port 0 lets the system pick a free one, so parallel runs do not collide. The chosen port is
    // returned, and 0 means that listening failed.
    m_port = m_server.listen(QHostAddress::LocalHost, 0);
    QVERIFY(m_port != 0);
}

void WidgetsTest::cleanup()
{
    // The duration is static, so the 50 ms set by snackBar_hidesAfterDuration() would otherwise
    // carry over and hide the bars of later tests early.
    toolkit::SnackBar::setDuration(4000);
    // A picture left in the cache would be shown without a request, and the hit counts of the next
    // test or row would come out too low.
    NetworkImage::clearCache();
    m_hits.clear();
    // Drops requests that a test left unanswered, for example because it stopped early at a failed
    // check.
    m_held.clear();
    m_maxHeld = 0;
}

void WidgetsTest::snackBar_newestWinsOnePerWindow()
{
    QWidget window;
    // The label sits two levels below the window, so the first message has to find its way up to
    // the window.
    auto *inner = new QLabel(u"content"_s, new QWidget(&window));
    window.resize(400, 300);
    window.show();
    QWidget other;
    other.show();

    toolkit::SnackBar::show(inner, u"first"_s);
    toolkit::SnackBar::show(&window, u"second"_s);
    toolkit::SnackBar::show(&other, u"elsewhere"_s);

    // The search is recursive: a bar put into the label's direct parent instead of the window
    // would show up here as a second one.
    const auto bars = window.findChildren<QWidget *>(u"snackBar"_s);
    QCOMPARE(bars.size(), 1);
    QWidget *bar = bars.first();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->findChild<QLabel *>(u"snackText"_s)->text(), u"second"_s);
    QCOMPARE(other.findChild<QLabel *>(u"snackText"_s)->text(), u"elsewhere"_s);
    // Along the bottom edge of its own window.
    QVERIFY(window.rect().contains(bar->geometry()));
    // In a window 300 high the bar must end below 260 and, with the next check, start below 150.
    QVERIFY(bar->geometry().bottom() > window.height() - 40);
    QVERIFY(bar->geometry().top() > window.height() / 2);
}

void WidgetsTest::snackBar_hidesAfterDuration()
{
    toolkit::SnackBar::setDuration(50);
    QWidget window;
    window.resize(300, 200);
    window.show();
    toolkit::SnackBar::show(&window, u"saved"_s);
    auto *bar = window.findChild<QWidget *>(u"snackBar"_s);
    QVERIFY(bar->isVisible());
    QTRY_VERIFY(!bar->isVisible());

    // The pointer taken above is used again, so the bar must only be hidden when its time is up,
    // not deleted.
    toolkit::SnackBar::show(&window, u"again"_s); // the same bar comes back
    QCOMPARE(window.findChildren<QWidget *>(u"snackBar"_s).size(), 1);
    QVERIFY(bar->isVisible());
}

void WidgetsTest::snackBar_staysAbovePagesAddedLater()
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    toolkit::SnackBar::show(&window, u"hello"_s);
    auto *bar = window.findChild<QWidget *>(u"snackBar"_s);
    // Taken before the page is added; this is the spot the page will cover.
    const QPoint inBar = bar->geometry().center();

    // A new child is stacked above its siblings, so without further action this page would hide
    // the bar.
    auto *page = new QWidget(&window); // e.g. the next page of a window that is a navigator
    page->setGeometry(window.rect());
    page->show();
    // childAt() returns the deepest child at the point, which may be the bar itself or the label
    // inside it. The wait leaves room for the bar to be raised from the event loop.
    QTRY_VERIFY(window.childAt(inBar) == bar || bar->isAncestorOf(window.childAt(inBar)));
}

// A wizard's bottom row of buttons and a floating add button stay usable while a message shows:
// the bar sits above them. A button inside a scrolling list may be covered (it scrolls away).
void WidgetsTest::snackBar_placedAboveFixedControls()
{
    QWidget window;
    window.resize(390, 600);
    auto *list = new QScrollArea(&window);
    list->setGeometry(0, 0, 390, 520);
    auto *inList = new QPushButton(u"in the list"_s);
    inList->setFixedSize(300, 500);
    // The scroll area takes ownership of the button. It lies in the area where the bar is
    // expected, so a bar that avoided it as well would end up too high.
    list->setWidget(inList);
    auto *next = new QPushButton(u"Next"_s, &window);
    next->setGeometry(16, 540, 358, 44);
    auto *add = new QPushButton(u"+"_s, &window);
    add->setGeometry(310, 460, 56, 56);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    toolkit::SnackBar::show(&window, u"Image selected."_s);
    auto *bar = window.findChild<QWidget *>(u"snackBar"_s);
    QVERIFY(bar->isVisible());
    QVERIFY(!bar->geometry().intersects(next->geometry()));
    QVERIFY(!bar->geometry().intersects(add->geometry()));
    // The add button starts at 460 and "Next" at 540, so a bar that ends above the first is clear
    // of both.
    QVERIFY(bar->geometry().bottom() < add->geometry().top());
    QVERIFY(bar->geometry().top() > 200);   // just above them, not thrown to the top

    // Without controls at the bottom it stays along the bottom edge.
    next->hide();
    add->hide();
    // Showing again has to work out the position anew, as the buttons that pushed the bar up are
    // now hidden.
    toolkit::SnackBar::show(&window, u"Saved"_s);
    QVERIFY(bar->geometry().bottom() > window.height() - 40);
}

void WidgetsTest::networkImage_cachedAfterFirstLoad()
{
    const QUrl address = url(u"/img/pet"_s);
    QVERIFY(!NetworkImage::isCached(address));
    NetworkImage first;
    first.resize(200, 100);
    first.setUrl(address);
    QCOMPARE(first.state(), NetworkImage::State::Loading); // never waits inside setUrl
    first.show();
    QTRY_COMPARE_WITH_TIMEOUT(first.state(), NetworkImage::State::Loaded, loadTimeoutMs);
    QCOMPARE(first.image().size(), QSize(200, 100));
    QVERIFY(NetworkImage::isCached(address));

    NetworkImage second;
    second.resize(200, 100);
    // Attached before setUrl(), which already switches the state to loading and so gives the first
    // signal.
    QSignalSpy states(&second, &NetworkImage::stateChanged);
    second.setUrl(address);
    second.show();
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), NetworkImage::State::Loaded, loadTimeoutMs);
    QCOMPARE(states.size(), 2); // loading, then loaded at its first paint: from the cache
    // Two widgets, one request.
    QCOMPARE(m_hits.value(u"pet"_s), 1);
}

void WidgetsTest::networkImage_concurrentRequestsShareOne()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *a = new NetworkImage;
    auto *b = new NetworkImage;
    layout->addWidget(a);
    layout->addWidget(b);
    // Both addresses are set before the window is shown, so neither widget finds the picture in
    // the cache at this point.
    a->setUrl(url(u"/img/shared"_s));
    b->setUrl(url(u"/img/shared"_s));
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(a->state(), NetworkImage::State::Loaded, loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(b->state(), NetworkImage::State::Loaded, loadTimeoutMs);
    QCOMPARE(m_hits.value(u"shared"_s), 1);
}

void WidgetsTest::networkImage_managerGoneMidLoad_laterLoadStillRuns()
{
    const QUrl address = url(u"/img/orphan"_s);
    {
        // Locals are destroyed in reverse order, so the widget goes first and the manager after
        // it, with the load still open.
        QNetworkAccessManager manager;
        NetworkImage::setNetworkAccessManager(&manager);
        NetworkImage first;
        first.setUrl(address);
        first.show();
        first.repaint();   // the request goes out with the paint
        QCOMPARE(first.state(), NetworkImage::State::Loading);
        // The server shares this thread, so it cannot have seen the request before the event loop
        // runs again.
        QCOMPARE(m_hits.value(u"orphan"_s), 0);
    } // the manager, and its reply, go before the answer
    // The static pointer must not outlive the manager it refers to, or the next load would use a
    // destroyed object.
    NetworkImage::setNetworkAccessManager(nullptr);
    NetworkImage second;
    // The same address on purpose: if the lost load were still noted as under way, this widget
    // would wait for an answer that can no longer come.
    second.setUrl(address);
    second.show();
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), NetworkImage::State::Loaded, loadTimeoutMs);
}

void WidgetsTest::networkImage_failures_data()
{
    QTest::addColumn<QUrl>("address");
    QTest::addColumn<QString>("hitName"); // empty: no request reaches the server

    QTest::newRow("not found") << url(u"/img/missing"_s) << u"missing"_s;
    QTest::newRow("not a picture") << url(u"/img/text"_s) << u"text"_s;
    // Relies on nothing listening on port 1, so the connection is refused and there is no hit to
    // count.
    QTest::newRow("closed port") << QUrl(u"http://127.0.0.1:1/img/x"_s) << QString();
}

void WidgetsTest::networkImage_failures()
{
    QFETCH(QUrl, address);
    QFETCH(QString, hitName);
    // Covers a single message and makes the test fail if that message never comes. Each of the two
    // failures below therefore needs its own call, made before the warning is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Image load failed"_s));
    NetworkImage image;
    QSignalSpy states(&image, &NetworkImage::stateChanged);
    image.setUrl(address);
    image.show();
    QTRY_COMPARE_WITH_TIMEOUT(image.state(), NetworkImage::State::Failed, loadTimeoutMs);
    QVERIFY(!image.errorString().isEmpty());
    QVERIFY(!NetworkImage::isCached(address));
    QCOMPARE(states.size(), 2); // loading, failed

    // A failed picture is asked for again when set again.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Image load failed"_s));
    // The address has not changed, yet setting it must start a new load rather than be ignored as
    // a repeat.
    image.setUrl(address);
    QCOMPARE(image.state(), NetworkImage::State::Loading);
    QTRY_COMPARE_WITH_TIMEOUT(image.state(), NetworkImage::State::Failed, loadTimeoutMs);
    if (!hitName.isEmpty())
        QCOMPARE(m_hits.value(hitName), 2);
}

void WidgetsTest::networkImage_fit_data()
{
    QTest::addColumn<int>("fit");
    QTest::addColumn<QPoint>("probe");
    QTest::addColumn<bool>("red");

    // The square shows the red middle half when covering, the whole picture when contained.
    QTest::newRow("cover: left edge is the red middle") << int(NetworkImage::Fit::Cover) << QPoint(3, 50) << true;
    // Covering 100x100 with a 200x100 picture needs no scaling and cuts 50 columns from each side,
    // which leaves columns 50 to 150, exactly the red half.
    QTest::newRow("cover: top edge") << int(NetworkImage::Fit::Cover) << QPoint(50, 3) << true;
    // Contained, the picture shrinks to 100x50. Its green quarter then covers the first 25
    // columns, and it fills rows 25 to 75, so a probe at row 3 lies above it.
    QTest::newRow("contain: left edge is the green quarter") << int(NetworkImage::Fit::Contain) << QPoint(3, 50) << false;
    QTest::newRow("contain: above the picture") << int(NetworkImage::Fit::Contain) << QPoint(50, 3) << false;
    // With a radius of 20 the corner's arc is centred at (20, 20). The point (1, 1) is about 27
    // away from there, so it is outside the shape.
    QTest::newRow("rounded corner is cut") << int(NetworkImage::Fit::Cover) << QPoint(1, 1) << false;
}

void WidgetsTest::networkImage_fit()
{
    QFETCH(int, fit);
    QFETCH(QPoint, probe);
    QFETCH(bool, red);
    NetworkImage image;
    image.resize(100, 100);
    image.setFit(NetworkImage::Fit(fit));
    image.setRadius(20);
    image.setUrl(url(u"/img/stripes"_s));
    image.show();
    QTRY_COMPARE_WITH_TIMEOUT(image.state(), NetworkImage::State::Loaded, loadTimeoutMs);
    const QColor pixel = image.grab().toImage().pixelColor(probe);
    QCOMPARE(near(pixel, Qt::red), red);
}

void WidgetsTest::networkImage_phonePhoto_decodedAtShownSize_data()
{
    QTest::addColumn<int>("fit");
    QTest::addColumn<QSize>("decoded");   // for a 56 x 56 widget at the screen's scale
    // The photo is 4:3. Covering takes the height of 56 and a width of 56 * 4 / 3 = 74.67;
    // containing takes the width of 56 and a height of 56 * 3 / 4 = 42.
    QTest::newRow("cover: fills the height, wider than shown") << int(NetworkImage::Fit::Cover) << QSize(74, 56);
    QTest::newRow("contain: fits the width") << int(NetworkImage::Fit::Contain) << QSize(56, 42);
}

void WidgetsTest::networkImage_phonePhoto_decodedAtShownSize()
{
    QFETCH(int, fit);
    QFETCH(QSize, decoded);
    NetworkImage image;
    image.setFixedSize(56, 56);
    image.setFit(NetworkImage::Fit(fit));
    image.setUrl(url(u"/img/photo.jpg"_s));
    image.show();
    QTRY_COMPARE_WITH_TIMEOUT(image.state(), NetworkImage::State::Loaded, loadTimeoutMs);
    const qreal ratio = image.devicePixelRatioF();
    // Leaves room for rounding but not for a larger decode: when covering at a ratio of 1 the
    // width must be 73 or 74 and the height at most 56.
    QVERIFY2(image.image().width() <= qCeil(decoded.width() * ratio) && image.image().height() <= qCeil(decoded.height() * ratio)
                 && image.image().width() >= qFloor(decoded.width() * ratio) - 1,
             qPrintable(u"%1x%2"_s.arg(image.image().width()).arg(image.image().height())));
    // Still the photo: the middle of the picture is its green, the left edge its red.
    QVERIFY(near(image.image().pixelColor(image.image().width() / 2, image.image().height() / 2), QColor(40, 160, 60), 24));

    // Shown larger later, it gets a sharper copy, still no larger than shown.
    image.setFixedSize(300, 300);
    // At 300x300 covering gives 400x300 and containing 300x225. Both pass 200, which the small
    // first copy cannot.
    QTRY_VERIFY_WITH_TIMEOUT(image.image().height() >= 200 * ratio, loadTimeoutMs);
    QVERIFY(image.image().width() <= 400 * ratio && image.image().height() <= 300 * ratio);
    // The sharper copy is a second request, as the first decode kept too few pixels to grow from.
    QCOMPARE(m_hits.value(u"photo.jpg"_s), 2);
}

void WidgetsTest::networkImage_longList_loadsWhatIsScrolledIntoView()
{
    QScrollArea area;
    area.resize(120, 200);
    auto *list = new QWidget;
    auto *layout = new QVBoxLayout(list);
    QList<NetworkImage *> images;
    for (int i = 0; i < 40; ++i) {
        auto *image = new NetworkImage;
        image->setFixedSize(56, 56);
        image->setUrl(url(u"/img/list-%1"_s.arg(i)));
        layout->addWidget(image);
        images.append(image);
    }
    // Only after the layout is filled: the scroll area sizes the list by its size hint here and
    // does not resize it later by default.
    area.setWidget(list);
    area.show();
    QTRY_COMPARE_WITH_TIMEOUT(images.first()->state(), NetworkImage::State::Loaded, loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(images.at(2)->state(), NetworkImage::State::Loaded, loadTimeoutMs);
    // A full paint of the view after the first pictures: the rest of the list is still unasked.
    area.viewport()->repaint();
    // Counts different names, not requests. The view is 200 high and each picture 56 plus spacing,
    // so at most four are in sight.
    QVERIFY2(m_hits.size() <= 4, qPrintable(QString::number(m_hits.size())));
    // Loading is also the state of a picture that has not been asked for yet: setUrl() sets it at
    // once, while the request waits for the first paint.
    QCOMPARE(images.last()->state(), NetworkImage::State::Loading);
    QCOMPARE(m_hits.value(u"list-39"_s), 0);

    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QTRY_COMPARE_WITH_TIMEOUT(images.last()->state(), NetworkImage::State::Loaded, loadTimeoutMs);
    // Four names at most from the top and four from the bottom. The jump skips the middle, so
    // list-20 is never painted and never asked for.
    QVERIFY2(m_hits.size() <= 8, qPrintable(QString::number(m_hits.size())));
    QCOMPARE(m_hits.value(u"list-20"_s), 0);

    // Back at the top, the first pictures come from the cache.
    area.verticalScrollBar()->setValue(0);
    area.viewport()->repaint();
    QCOMPARE(m_hits.value(u"list-0"_s), 1);
}

void WidgetsTest::networkImage_atMostAFewLoadsAtOnce()
{
    QWidget window;
    auto *grid = new QGridLayout(&window);
    QList<NetworkImage *> images;
    // Twelve pictures in three rows of four, all in view at once, so only the bound keeps requests
    // back.
    for (int i = 0; i < 12; ++i) {
        auto *image = new NetworkImage;
        image->setFixedSize(40, 40);
        image->setUrl(url(u"/held/%1"_s.arg(i)));
        grid->addWidget(image, i / 4, i % 4);
        images.append(image);
    }
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(int(m_held.size()), NetworkImage::maxConcurrentLoads, loadTimeoutMs);
    int answered = 0;
    while (answered < images.size()) {
        // One answered: the next waiting picture is asked for, never more at once than the bound.
        m_held.front().write(m_png, "image/png");
        m_held.pop_front();
        ++answered;
        // Near the end fewer pictures remain than the bound allows. With a bound of 4, say, the
        // count stays at 4 until eight are answered and then falls 3, 2, 1, 0.
        const int expected = std::min<int>(NetworkImage::maxConcurrentLoads, images.size() - answered);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_held.size()), expected, loadTimeoutMs);
    }
    for (NetworkImage *image : std::as_const(images))
        QTRY_COMPARE_WITH_TIMEOUT(image->state(), NetworkImage::State::Loaded, loadTimeoutMs);
    // The waits above only look at the count now and then; the recorded maximum also catches a
    // brief excess between two looks.
    QCOMPARE(m_maxHeld, NetworkImage::maxConcurrentLoads);
}

void WidgetsTest::theme_schemeIsReadable_data()
{
    using namespace toolkit::colors;
    QTest::addColumn<QRgb>("content");
    QTest::addColumn<QRgb>("background");
    QTest::newRow("primary") << onPrimary << primary;
    QTest::newRow("primary container") << onPrimaryContainer << primaryContainer;
    QTest::newRow("secondary container") << onSecondaryContainer << secondaryContainer;
    QTest::newRow("surface") << onSurface << surface;
    QTest::newRow("surface variant") << onSurfaceVariant << surfaceContainerHighest;
    QTest::newRow("screen background") << onSurface << toolkit::Theme::screenBackground;
    QTest::newRow("error") << onError << error;
    QTest::newRow("snack bar") << inverseOnSurface << inverseSurface;
}

void WidgetsTest::theme_schemeIsReadable()
{
    QFETCH(QRgb, content);
    QFETCH(QRgb, background);
    // 4.5 is the minimum WCAG asks for normal text at level AA. The measured ratio is printed when
    // a pair falls short.
    QVERIFY2(contrast(content, background) >= 4.5, qPrintable(QString::number(contrast(content, background))));
}

void WidgetsTest::theme_generatedFromSeed()
{
    using namespace toolkit::colors;
    QCOMPARE(seed, QRgb(0xFF256E72));
    // A light scheme of the seed: primary keeps the seed's hue and is darker than its container.
    const QColor s = QColor::fromRgba(seed), p = QColor::fromRgba(primary);
    // Hue is circular, but the seed's is about 183, far from where 359 meets 0, so a plain
    // difference is enough.
    QVERIFY2(std::abs(s.hslHue() - p.hslHue()) <= 12, qPrintable(u"%1 vs %2"_s.arg(s.hslHue()).arg(p.hslHue())));
    QVERIFY(QColor::fromRgba(primary).lightness() < QColor::fromRgba(primaryContainer).lightness());
    QVERIFY(QColor::fromRgba(surface).lightness() > QColor::fromRgba(onSurface).lightness());
    // Every role is present once by name.
    QSet<QString> names;
    // A set drops repeats, so two entries with the same name would make it smaller than the
    // scheme.
    for (const auto &named : scheme)
        names.insert(QString::fromLatin1(named.name));
    QCOMPARE(names.size(), int(std::size(scheme)));
}

void WidgetsTest::theme_appliedPaletteFontAndSheet()
{
    const QPalette palette = QApplication::palette();
    QCOMPARE(palette.color(QPalette::Window).rgba(), toolkit::Theme::screenBackground);
    QCOMPARE(palette.color(QPalette::Highlight).rgba(), toolkit::colors::primary);
    QCOMPARE(palette.color(QPalette::Text).rgba(), toolkit::colors::onSurface);

    const QStringList families = toolkit::Theme::fontFamilies();
    QCOMPARE(families.first(), u"Inter"_s);
    for (const QString &family : families)
        QVERIFY2(QFontDatabase::families().contains(family), qPrintable(family + u" is not installed"_s));
    // QFontInfo reports the font really in use after matching, whereas QFont would merely repeat
    // the family it was asked for.
    QCOMPARE(QFontInfo(QApplication::font()).family(), u"Inter"_s);

    const QString sheet = qApp->styleSheet();
    // name() gives the "#rrggbb" form in lower case, so the sheet has to spell the colour that
    // way.
    QVERIFY(sheet.contains(QColor::fromRgba(toolkit::colors::primary).name()));
    QVERIFY2(!sheet.contains(u'@'), "a placeholder was left unfilled");
}

void WidgetsTest::theme_primaryButtonIsFilled()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *primary = new QPushButton(u"Save"_s);
    // Style sheet rules that match on a property are evaluated when the widget is polished. Set
    // before the window is shown, the role needs no second polish.
    primary->setProperty("role", "primary");
    auto *text = new QPushButton(u"Cancel"_s);
    text->setProperty("role", "text");
    layout->addWidget(primary);
    layout->addWidget(text);
    // The look at rest: focused buttons change (measured in contrast_test).
    for (QPushButton *button : {primary, text})
        button->setFocusPolicy(Qt::NoFocus);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Four pixels below the top edge, in the middle: away from the corners and above the caption,
    // so the probe reads the button's background.
    const auto topMiddle = [](QWidget *w) { return w->grab().toImage().pixelColor(w->width() / 2, 4); };
    QVERIFY(near(topMiddle(primary), QColor::fromRgba(toolkit::colors::primary)));
    QVERIFY(!near(topMiddle(text), QColor::fromRgba(toolkit::colors::primary)));
}

void WidgetsTest::switch_thumbSideFollowsStateAndDirection_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("rightToLeft");
    // True when exactly one of the other two is true: right to left mirrors the switch, so the
    // same state puts the thumb on the opposite side.
    QTest::addColumn<bool>("thumbOnRight");
    QTest::newRow("off") << false << false << false;
    QTest::newRow("on") << true << false << true;
    QTest::newRow("off, right to left") << false << true << true;
    QTest::newRow("on, right to left") << true << true << false;
}

void WidgetsTest::switch_thumbSideFollowsStateAndDirection()
{
    QFETCH(bool, checked);
    QFETCH(bool, rightToLeft);
    QFETCH(bool, thumbOnRight);
    toolkit::Switch toggle;
    toggle.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // The switch is never shown or put in a layout, so it needs its size set before grab() renders
    // it.
    toggle.resize(toggle.sizeHint());
    toggle.setChecked(checked);
    const QImage image = toggle.grab().toImage();
    // The thumb's centre has the thumb colour; the track's other end does not.
    const QColor thumb = QColor::fromRgba(checked ? toolkit::colors::onPrimary : toolkit::colors::outline);
    const int y = image.height() / 2;
    // Both points are the same distance from their edge: 19 pixels lie to the left of one and 19
    // to the right of the other.
    const QPoint right(image.width() - 20, y), left(19, y);
    QVERIFY(near(image.pixelColor(thumbOnRight ? right : left), thumb));
    QVERIFY(!near(image.pixelColor(thumbOnRight ? left : right), thumb));
}

void WidgetsTest::busyIndicator_spinsOnlyWhileVisible()
{
    QWidget window;
    auto *spinner = new toolkit::BusyIndicator(&window);
    window.show();
    // Showing and hiding deliver their events at once, so the state is checked directly, without
    // waiting.
    QVERIFY(spinner->isSpinning());
    spinner->hide();
    QVERIFY(!spinner->isSpinning());
    spinner->show();
    QVERIFY(spinner->isSpinning());
    // Here only the parent is hidden. The spinner is not hidden by a call of its own but must
    // still stop.
    window.hide();
    QVERIFY(!spinner->isSpinning());
}

void WidgetsTest::fade_toOpaqueRemovesEffect()
{
    QWidget widget;
    widget.show();
    toolkit::fade(&widget, 0.0, 1.0, 20);
    // The effect has to be in place as soon as fade() returns; it is removed later, once the 20 ms
    // have run in the event loop.
    QVERIFY(widget.graphicsEffect());
    QTRY_VERIFY(!widget.graphicsEffect());
}

// Creates the QApplication that the widgets and the theme need. The moc output is included after
// it because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
