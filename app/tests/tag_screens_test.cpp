// The tag screens as an owner uses them: choosing a model and ordering through the system's
// link handler, the two model pages, and the scanner screen's notice with its desktop ways of
// giving a tag's code (typed serial, picture of the QR code).
#include "engine/engine.h"
#include "kivo/build_settings.h"
#include "l10n/locale_controller.h"
#include "scr/qr_tag_scanner_screen.h"
#include "scr/tag_order_screen.h"
#include "services/platform_facilities.h"
#include "services/qr_codes.h"
#include "support/screen_fixture.h"
#include "support/test_backend.h"
#include "supabase/client.h"
#include "tag_profiles/varo_gold_430.h"
#include "toolkit/navigator.h"
#include "toolkit/spawn.h"
#include "toolkit/wait.h"
#include "widgets/asset_picture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QToolButton>
#include <QAccessible>
#include <QtTest>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

engine::Messenger &messenger()
{
    return *engine::Binding::ensureInitialized().messenger();
}

// The system's link handler as the launcher facility reaches it: records each link and answers
// `answer`, or fails when `fails`.
struct LinkHandler
{
    // Links in the order they were asked for, including those whose launch then fails.
    QStringList opened;
    bool answer = true;
    // Takes precedence over `answer`, which is not reached once the handler throws.
    bool fails = false;
};

// The handler shares ownership, so the record stays valid for as long as the messenger keeps the
// lambda. `answer` and `fails` are read at each call, so a test can still change them after
// installing.
void installLinkHandler(std::shared_ptr<LinkHandler> handler)
{
    messenger().setMethodCallHandler(
        QString(platform::channels::urlLauncher), [handler](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
            // Other methods are answered with true and not recorded, so `opened` counts launches
            // alone.
            if (method != u"launch"_s)
                co_return true;
            // Recorded before the possible throw, so the failing case can check the link as well.
            handler->opened << arguments.toString();
            if (handler->fails)
                throw engine::PlatformException(u"launch_error"_s, u"no handler"_s);
            co_return handler->answer;
        });
}

// The file dialog answering `path` (none: cancelled).
void answerFileDialog(std::optional<QString> path)
{
    // The method name and its arguments are ignored: each call on this channel gets the same
    // answer, and an invalid QVariant stands for a cancelled dialog.
    messenger().setMethodCallHandler(QString(platform::channels::fileSelector),
                                     [path](QString, QVariant) -> QCoro::Task<QVariant> {
                                         co_return path ? QVariant(*path) : QVariant();
                                     });
}

// Pushes `route` and keeps what it is popped with.
std::shared_ptr<std::optional<QVariant>> pushForResult(toolkit::Navigator &navigator, const QString &route)
{
    // The outer optional stays empty while the route is open. Once it is popped it holds a value,
    // and that value is a null QVariant when the route gave nothing back. This lets a test tell
    // "still open" from "closed without a result".
    auto result = std::make_shared<std::optional<QVariant>>();
    // The lambda captures nothing and takes its data as parameters, because a coroutine copies its
    // parameters into its own frame. Captures would live in the temporary lambda object, which is
    // gone by the time the route is popped and the coroutine resumes.
    toolkit::spawn([](toolkit::Navigator *nav, QString name, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
        const QVariant value = co_await nav->pushNamed(name);
        *out = value;
    }(&navigator, route, result));
    return result;
}

// The model id is part of the objectName: "varo430" looks for "tagModelCard_varo430".
QFrame *card(const QWidget &screen, const QString &modelId)
{
    return child<QFrame>(screen, qPrintable(u"tagModelCard_"_s + modelId));
}

// Reads a property by name, and a property that does not exist reads as false. A positive check
// elsewhere in the same test is what shows that the name is right.
bool isSelected(const QFrame *card)
{
    return card->property("selected").toBool();
}

void tap(QWidget *widget)
{
    // Away from the card's button: the top corner holds only the selection mark's row.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(12, 12));
}

// `start` goes in as it is, so callers pass it already percent-encoded: "order_varo430_AbC234"
// gives the chat link followed by "?start=order_varo430_AbC234".
QString expectedLink(const QString &start)
{
    return QString::fromUtf8(kivo::settings::orderChatLink) + u"?start="_s + start;
}

} // namespace

// Each test function, and each data row of one, gets its own window and link record from init().
// What lasts for the whole program is the shared backend user and the tag rows inserted for the
// scanner cases.
class TagScreensTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first init(), so the handlers that tests install come after this
    // registration.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        platform::registerPlatformFacilities();
    }

    void init()
    {
        m_window = std::make_unique<ScreenFixture>();
        m_window->navigator().push(new QWidget);   // something to go back to
        // A new record for each test: no links yet, and launches that succeed unless the test says
        // otherwise.
        m_links = std::make_shared<LinkHandler>();
        installLinkHandler(m_links);
    }

    void cleanup()
    {
        // Qt Test calls this even after a check has failed and returned early. Without the reset,
        // init() would build the new fixture before the assignment destroyed the old one, and the
        // old one's clean-up would then run on state the new one already uses.
        m_window.reset();
    }

    void order_disabledUntilChosen_lastChoiceWins_idTrimmedAndEncoded()
    {
        // The outer spaces have to go and the inner one has to stay: "  ab c+d " becomes "ab c+d",
        // which is sent as "ab%20c%2Bd".
        auto *screen = new TagOrderScreen(u"  ab c+d "_s);
        m_window->navigator().push(screen);
        auto *order = child<QPushButton>(*screen, "orderButton");
        QVERIFY(!order->isEnabled());
        QCOMPARE(order->text(), u"Order via Telegram"_s);
        QCOMPARE(child<QLabel>(*screen, "noticeText")->text(), u"Ordering is currently available only in Iran."_s);
        m_window->saveScreenshot(u"tag-order-en"_s);

        tap(card(*screen, u"varo430"_s));
        QVERIFY(order->isEnabled());
        // The second tap must move the choice instead of adding to it, so both cards are checked
        // afterwards.
        tap(card(*screen, u"varo_gold"_s));
        QVERIFY(isSelected(card(*screen, u"varo_gold"_s)));
        QVERIFY(!isSelected(card(*screen, u"varo430"_s)));
        QCOMPARE(screen->selectedModelId(), u"varo_gold"_s);
        m_window->saveScreenshot(u"tag-order-selected-en"_s);

        QTest::mouseClick(order, Qt::LeftButton);
        // The launch is answered through a coroutine, so the link may arrive after the click has
        // returned.
        QTRY_COMPARE(m_links->opened.size(), 1);
        // The space and the plus reach the chat as themselves, not as query syntax.
        QCOMPARE(m_links->opened.first(), expectedLink(u"order_varo_gold_ab%20c%2Bd"_s));
        // Waiting for the order to end comes before the snack bar check; otherwise a message shown
        // at the end could appear after the test had looked.
        QTRY_VERIFY(!screen->isOrdering());
        QCOMPARE(m_window->snackText(), QString());
        QCOMPARE(screen->selectedModelId(), u"varo_gold"_s);
    }

    // The two ways a launch can go wrong: the system answers false, or the call throws. Each has
    // its own message.
    void order_launcherFailures_showMessageAndKeepSelection_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("message");
        QTest::newRow("not opened") << false << u"Could not open Telegram."_s;
        QTest::newRow("error") << true << u"Telegram connection error."_s;
    }

    void order_launcherFailures_showMessageAndKeepSelection()
    {
        QFETCH(bool, fails);
        QFETCH(QString, message);
        // Set for both rows, though it matters only in "not opened"; in the "error" row the
        // handler throws first.
        m_links->answer = false;
        m_links->fails = fails;
        auto *screen = new TagOrderScreen(u"AbC234"_s);
        m_window->navigator().push(screen);
        tap(card(*screen, u"varo430"_s));
        QTest::mouseClick(child<QPushButton>(*screen, "orderButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(message));
        // Comparing the whole list also shows that the failed launch was not repeated.
        QCOMPARE(m_links->opened, QStringList{expectedLink(u"order_varo430_AbC234"_s)});
        QCOMPARE(screen->selectedModelId(), u"varo430"_s);
        // The button has to be usable again after a failure, so that the user can retry with the
        // model still chosen.
        QVERIFY(child<QPushButton>(*screen, "orderButton")->isEnabled());
    }

    // An id can be missing in two ways: the route is opened without arguments, or the id given is
    // nothing but spaces and is empty once trimmed.
    void order_withoutPublicId_saysSoAndOpensNothing_data()
    {
        QTest::addColumn<bool>("byRoute");
        QTest::newRow("route") << true;
        QTest::newRow("spaces only") << false;
    }

    void order_withoutPublicId_saysSoAndOpensNothing()
    {
        QFETCH(bool, byRoute);
        if (byRoute)
            m_window->navigator().pushNamed(u"/tagOrderScreen"_s);
        else
            m_window->navigator().push(new TagOrderScreen(u"   "_s));
        // Both branches end on the same screen class, so the steps below serve both rows. The
        // check after it stops the test before a null pointer is used.
        auto *screen = m_window->navigator().currentScreen<TagOrderScreen>();
        QVERIFY(screen);
        tap(card(*screen, u"varo430"_s));
        QTest::mouseClick(child<QPushButton>(*screen, "orderButton"), Qt::LeftButton);
        // The message is awaited first, so the empty link list is read after the screen has
        // reacted to the click.
        QVERIFY(m_window->waitForSnack(u"Pet ID is missing. Please try again."_s));
        QVERIFY(m_links->opened.isEmpty());
    }

    // "View Details" opens the model's page without selecting; both ways back keep the choice.
    void modelPage_opensAndReturnsWithSelectionKept()
    {
        auto *screen = new TagOrderScreen(u"AbC234"_s);
        m_window->navigator().push(screen);
        tap(card(*screen, u"varo430"_s));
        // The search starts at the gold card, because both cards hold a button named
        // "viewDetailsButton" and a search from the screen could find the other one.
        QTest::mouseClick(child<QPushButton>(*card(*screen, u"varo_gold"_s), "viewDetailsButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/varo_gold_430"_s));
        // The silver card stays chosen although the page just opened is the gold one's.
        QCOMPARE(screen->selectedModelId(), u"varo430"_s);
        auto *page = m_window->navigator().currentPage();
        QCOMPARE(child<QLabel>(*page, "topBarTitle")->text(), u"Varo Gold 430"_s);
        QCOMPARE(child<QLabel>(*page, "modelValue")->text(), u"Varo Gold 430"_s);
        QCOMPARE(child<QLabel>(*page, "sizeValue")->text(), u"29 × 33 mm"_s);
        QCOMPARE(child<QLabel>(*page, "thicknessValue")->text(), u"0.7 mm"_s);
        QCOMPARE(child<QLabel>(*page, "materialValue")->text(), u"430 Stainless Steel"_s);
        m_window->saveScreenshot(u"tag-page-gold-en"_s);
        QTest::mouseClick(child<QPushButton>(*page, "backToSelectionButton"), Qt::LeftButton);
        // Compares pointers: the page on top must be the same screen object as before, not a new
        // one that would have lost the choice.
        QTRY_COMPARE(m_window->navigator().currentPage(), screen);

        QTest::mouseClick(child<QPushButton>(*card(*screen, u"varo430"_s), "viewDetailsButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/varo430"_s));
        // Fetched again, because `page` still points at the gold page that was just left.
        page = m_window->navigator().currentPage();
        QCOMPARE(child<QLabel>(*page, "topBarTitle")->text(), u"Varo 430"_s);
        m_window->saveScreenshot(u"tag-page-silver-en"_s);
        QTest::mouseClick(child<QToolButton>(*page, "backButton"), Qt::LeftButton);
        QTRY_COMPARE(m_window->navigator().currentPage(), screen);
        QCOMPARE(screen->selectedModelId(), u"varo430"_s);
    }

    void persian_rightToLeftWithPersianTexts_fixedValuesKept()
    {
        // Switched before the screen is made, so this part covers a screen built in Persian; the
        // Turkish step further down covers a page that is already open.
        m_window->switchLanguage(u"fa"_s);
        auto *screen = new TagOrderScreen(u"AbC234"_s);
        m_window->navigator().push(screen);
        QVERIFY(screen->isRightToLeft());
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), u"پلاک‌های KiVo"_s);
        // A product keeps its name on every screen and in every language.
        QCOMPARE(child<QLabel>(*card(*screen, u"varo_gold"_s), "modelName")->text(), u"Varo Gold 430"_s);
        // The first card sits at the right in a right-to-left grid.
        QTRY_VERIFY(card(*screen, u"varo430"_s)->x() > card(*screen, u"varo_gold"_s)->x());
        tap(card(*screen, u"varo_gold"_s));
        m_window->saveScreenshot(u"tag-order-fa"_s);

        // The page opens while Persian is active: labels and captions are translated, while the
        // product name and the measurements stay as they are in English.
        m_window->navigator().pushNamed(u"/varo_gold_430"_s);
        auto *page = m_window->navigator().currentPage();
        QVERIFY(page->isRightToLeft());
        QCOMPARE(child<QLabel>(*page, "topBarTitle")->text(), u"Varo Gold 430"_s);
        QCOMPARE(child<QLabel>(*page, "modelValue")->text(), u"Varo Gold 430"_s);
        QCOMPARE(child<QLabel>(*page, "sizeValue")->text(), u"29 × 33 mm"_s);
        QCOMPARE(child<QLabel>(*page, "thicknessValue")->text(), u"0.7 mm"_s);
        QCOMPARE(child<QLabel>(*page, "materialLabel")->text(), u"جنس"_s);
        QCOMPARE(child<QLabel>(*page, "frontCaption")->text(), u"روی پلاک"_s);
        m_window->saveScreenshot(u"tag-page-gold-fa"_s);

        // Turkish reads left to right, so one switch shows that an open page both takes new texts
        // and turns its direction back.
        m_window->switchLanguage(u"tr"_s);
        QCOMPARE(child<QLabel>(*page, "materialValue")->text(), u"430 Paslanmaz Çelik"_s);
        QVERIFY(!page->isRightToLeft());
        m_window->switchLanguage(u"en"_s);
    }

    // Read as a screen reader reads them: radio buttons with their checked state, moved by the
    // arrows (mirrored in Persian), and two "View details" buttons that say whose details.
    void cards_radioButtonsMovedByArrows_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << u"en"_s;
        QTest::newRow("Persian") << u"fa"_s;
    }
    void cards_radioButtonsMovedByArrows()
    {
        QFETCH(QString, language);
        m_window->switchLanguage(language);
        // A widget has keyboard focus only in an active window, so hasFocus() below could not
        // succeed without this wait.
        m_window->window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_window->window()));
        auto *screen = new TagOrderScreen(u"AbC234"_s);
        m_window->navigator().push(screen);
        QFrame *silver = card(*screen, u"varo430"_s);
        QFrame *gold = card(*screen, u"varo_gold"_s);
        // The interfaces are fetched once and their state is read again after each key, so each
        // check sees the card as it is at that moment.
        QAccessibleInterface *silverFace = QAccessible::queryAccessibleInterface(silver);
        QAccessibleInterface *goldFace = QAccessible::queryAccessibleInterface(gold);
        QCOMPARE(silverFace->role(), QAccessible::RadioButton);
        QCOMPARE(silverFace->text(QAccessible::Name), child<QLabel>(*silver, "modelName")->text());
        QVERIFY(silverFace->state().checkable && !silverFace->state().checked);

        silver->setFocus(Qt::TabFocusReason);
        // The space bar chooses the focused card, as it does for a radio button.
        QTest::keyClick(silver, Qt::Key_Space);
        QVERIFY(silverFace->state().checked && silverFace->state().selected);
        QVERIFY(!goldFace->state().checked);
        // The next card in reading order: Right in English, Left in Persian.
        QTest::keyClick(silver, language == u"fa"_s ? Qt::Key_Left : Qt::Key_Right);
        QCOMPARE(screen->selectedModelId(), u"varo_gold"_s);
        // Focus moves together with the choice, so the next key goes to the gold card.
        QVERIFY(gold->hasFocus());
        QVERIFY(goldFace->state().checked && !silverFace->state().checked);
        // Up leads to the previous card in both languages; unlike Left and Right it is not
        // mirrored.
        QTest::keyClick(gold, Qt::Key_Up);
        QCOMPARE(screen->selectedModelId(), u"varo430"_s);

        // Compares the names a screen reader speaks. They have to differ, and the silver one must
        // contain its model name, or a listener could not tell the two buttons apart.
        const QString silverDetails = QAccessible::queryAccessibleInterface(
            child<QPushButton>(*silver, "viewDetailsButton"))->text(QAccessible::Name);
        const QString goldDetails = QAccessible::queryAccessibleInterface(
            child<QPushButton>(*gold, "viewDetailsButton"))->text(QAccessible::Name);
        QVERIFY2(silverDetails != goldDetails, qPrintable(silverDetails));
        QVERIFY(silverDetails.contains(child<QLabel>(*silver, "modelName")->text()));
        m_window->switchLanguage(u"en"_s);
    }

    void modelPage_missingPicture_showsPlaceholderAndTheRest()
    {
        // Built directly and not pushed, with a front picture that does not exist and a back
        // picture that does.
        TagProfilePage page({u"Test"_s, u"Test 1"_s, u"assets/images/missing.png"_s, u"assets/images/kivo_tag_back.png"_s});
        const QList<AssetPicture *> pictures = page.findChildren<AssetPicture *>();
        // The count is checked before the list is indexed; with fewer pictures the next lines
        // would read past its end.
        QCOMPARE(pictures.size(), 2);
        QVERIFY(!pictures[0]->isAvailable());
        QVERIFY(pictures[1]->isAvailable());
        // The texts must be there even though the first picture could not be loaded.
        QCOMPARE(child<QLabel>(page, "modelValue")->text(), u"Test 1"_s);
        QCOMPARE(child<QLabel>(page, "quantityValue")->text(), u"One tag per pet"_s);
    }

    // The notice reads in the UI language (Persian here, English after a switch); back gives no code.
    void scanner_noticeInTheUiLanguage_backGivesNothing()
    {
        m_window->switchLanguage(u"fa"_s);
        const auto result = pushForResult(m_window->navigator(), u"/qrTagScanner"_s);
        QVERIFY(m_window->waitForRoute(u"/qrTagScanner"_s));
        auto *screen = m_window->navigator().currentScreen<QrTagScannerScreen>();
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), u"اسکن پلاک QR در KiVo"_s);
        QCOMPARE(child<QLabel>(*screen, "scannerHeading")->text(), u"با اپ موبایل KiVo اسکن کنید"_s);
        // Looks for English phrases left over in the two long texts; the label's name is passed as
        // the failure message to show which one kept them.
        for (const char *name : {"scannerExplanation", "windowsNoteText"})
            QVERIFY2(!child<QLabel>(*screen, name)->text().contains(u"KiVo mobile app"_s) && !child<QLabel>(*screen, name)->text().contains(u"Windows version"_s), name);
        // The same open screen is retranslated, and its long texts must then equal the class's own
        // English constants.
        m_window->switchLanguage(u"en"_s);
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), u"Scan KiVo QR Tag"_s);
        QCOMPARE(child<QLabel>(*screen, "scannerExplanation")->text(), QrTagScannerScreen::explanation);
        QCOMPARE(child<QLabel>(*screen, "windowsNoteText")->text(), QrTagScannerScreen::windowsNote);
        m_window->switchLanguage(u"fa"_s);
        m_window->saveScreenshot(u"tag-scanner-fa"_s);
        QTest::mouseClick(child<QToolButton>(*screen, "backButton"), Qt::LeftButton);
        // The coroutine in pushForResult() stores the value after the pop, hence the wait. A null
        // value then means the screen was closed without a code.
        QTRY_VERIFY(result->has_value());
        QVERIFY(result->value().isNull());
        m_window->switchLanguage(u"en"_s);
    }

    // A typed serial is checked on the screen; only a tag that can be linked closes it. "{serial}"
    // stands for a free tag's serial.
    void scanner_typedSerial_data()
    {
        // The rows hold placeholders because this function runs before the test body, which is
        // where the tag and its serial are made.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("code");    // empty: refused with a message
        QTest::addColumn<QString>("message");
        QTest::newRow("trimmed") << u"  {serial}  "_s << u"{serial}"_s << QString();
        QTest::newRow("empty") << u"   "_s << QString() << u"Enter the serial printed on the tag."_s;
        QTest::newRow("not a serial") << u"my dog's tag"_s << QString()
                                      << u"This is not a KiVo tag serial. A serial is made of letters and digits, in groups joined by hyphens, such as KIVO-1234-5678."_s;
        QTest::newRow("an address") << u"https://example.com/p/x"_s << QString()
                                    << u"This is not a KiVo tag serial. A serial is made of letters and digits, in groups joined by hyphens, such as KIVO-1234-5678."_s;
        // This one has the form of a serial, so it passes the check that "my dog's tag" fails and
        // is refused because no such tag exists. That is why the two messages differ.
        QTest::newRow("no such tag") << u"KV-NONE-XIST-ENT9"_s << QString()
                                     << u"No KiVo tag has this code. Check the serial printed on the tag and try again."_s;
    }

    void scanner_typedSerial()
    {
        QFETCH(QString, typed);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // Signs in before the scanner opens, since its check asks the server as the signed-in
        // owner. Refused rows get a tag too, though they do not use it.
        const FreeTag tag = signInWithFreeTag();
        // QFETCH makes local copies, so replacing here leaves the data table alone. Rows without a
        // placeholder stay unchanged.
        typed.replace(u"{serial}"_s, tag.serial);
        code.replace(u"{serial}"_s, tag.serial);
        const auto result = pushForResult(m_window->navigator(), u"/qrTagScanner"_s);
        QVERIFY(m_window->waitForRoute(u"/qrTagScanner"_s));
        auto *screen = m_window->navigator().currentScreen<QrTagScannerScreen>();
        QTest::keyClicks(child<QLineEdit>(*screen, "serialField"), typed);
        QTest::mouseClick(child<QPushButton>(*screen, "useSerialButton"), Qt::LeftButton);
        // An empty `code` marks a row that must be refused: the message appears, the check has
        // ended and the scanner is still on top.
        if (code.isEmpty()) {
            QTRY_COMPARE(screen->errorText(), message);
            QVERIFY(!screen->isChecking());
            QCOMPARE(m_window->navigator().currentPage(), screen);
            QCOMPARE(child<QLineEdit>(*screen, "serialField")->text(), typed);   // kept to correct
            m_window->saveScreenshot(u"tag-scanner-error-en"_s);
            return;
        }
        QTRY_VERIFY(result->has_value());
        // In the "trimmed" row the field held two spaces on either side of the serial, and the
        // result must be the serial without them.
        QCOMPARE(result->value().toString(), code);
    }

    // "{serial}" and "{publicId}" stand for a free tag's codes.
    void scanner_picture_data()
    {
        QTest::addColumn<QString>("content");   // empty: a picture with no code at all
        QTest::addColumn<QString>("code");      // empty: refused with a message
        QTest::addColumn<QString>("message");
        // The address is built around the placeholder, so "{publicId}" has to come through
        // publicProfileAddress() unchanged for the test body to find and replace it. The expected
        // result is the public id alone, not the address.
        QTest::newRow("our address") << qrcodes::publicProfileAddress(u"{publicId}"_s) << u"{publicId}"_s << QString();
        QTest::newRow("a serial") << u"{serial}"_s << u"{serial}"_s << QString();
        QTest::newRow("another site") << u"https://example.com/menu"_s << QString()
                                      << u"This QR code is not a KiVo tag."_s;
        // Empty content makes the test draw a plain picture instead of a QR code. The message
        // differs from the row above, where a code is read but belongs to another site.
        QTest::newRow("no code") << QString() << QString()
                                 << u"No QR code was found in this picture. Choose a sharp picture of the tag's QR code."_s;
        QTest::newRow("a tag that does not exist") << u"KV-NONE-XIST-ENT9"_s << QString()
                                                   << u"No KiVo tag has this code. Check the serial printed on the tag and try again."_s;
    }

    void scanner_picture()
    {
        QFETCH(QString, content);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const FreeTag tag = signInWithFreeTag();
        // Both strings are filled from the same tag, so the picture's content and the expected
        // code match.
        for (QString *text : {&content, &code}) {
            text->replace(u"{serial}"_s, tag.serial);
            text->replace(u"{publicId}"_s, tag.publicId);
        }
        // The folder and the picture are deleted when the function returns, so both paths below
        // wait for the scanner's outcome first.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"tag.png"_s);
        QImage picture = content.isEmpty() ? QImage(400, 300, QImage::Format_RGB32) : qrcodes::qrImage(content, 8);
        // A new QImage has uninitialised pixels; filling it makes sure that the picture holds no
        // pattern at all.
        if (content.isEmpty())
            picture.fill(Qt::gray);
        QVERIFY(picture.save(path));
        // The file has to be saved and the answer installed before the click, because the screen
        // asks for the path in response to it.
        answerFileDialog(path);

        const auto result = pushForResult(m_window->navigator(), u"/qrTagScanner"_s);
        QVERIFY(m_window->waitForRoute(u"/qrTagScanner"_s));
        auto *screen = m_window->navigator().currentScreen<QrTagScannerScreen>();
        // Created before the click so that it catches the first change as well.
        QSignalSpy reading(screen, &QrTagScannerScreen::readingPictureChanged);
        QTest::mouseClick(child<QPushButton>(*screen, "openPictureButton"), Qt::LeftButton);
        if (code.isEmpty()) {
            QTRY_COMPARE(screen->errorText(), message);
            // Two changes are one reading: it began and it ended, so the screen is not left busy
            // after refusing the picture.
            QCOMPARE(reading.size(), 2);
            QCOMPARE(m_window->navigator().currentPage(), screen);
            return;
        }
        QTRY_VERIFY(result->has_value());
        QCOMPARE(result->value().toString(), code);
    }

    // Cancelling is the user's choice and not an error, so the scanner stays open without a
    // message.
    void scanner_pictureDialogCancelled_staysWithoutMessage()
    {
        answerFileDialog(std::nullopt);
        m_window->navigator().pushNamed(u"/qrTagScanner"_s);
        auto *screen = m_window->navigator().currentScreen<QrTagScannerScreen>();
        QSignalSpy reading(screen, &QrTagScannerScreen::readingPictureChanged);
        QTest::mouseClick(child<QPushButton>(*screen, "openPictureButton"), Qt::LeftButton);
        // Nothing visible marks a cancelled dialog, so the end of the reading state is the signal
        // to wait for. Checking the empty error text earlier would prove nothing.
        QTRY_COMPARE(reading.size(), 2);
        QCOMPARE(screen->errorText(), QString());
        QCOMPARE(m_window->navigator().currentPage(), screen);
    }

private:
    struct FreeTag
    {
        QString serial;
        QString publicId;
    };

    // The scanner asks the server whether a code can be linked, as a signed-in owner: one owner
    // for the program, and a free tag of the form new tags have.
    static FreeTag signInWithFreeTag()
    {
        test_backend::sharedUser(kivo::supabase(), u"tag-scanner"_s);
        // Id128 gives 32 hex digits without hyphens, and the two codes use separate parts of them.
        // "1A2B3C4D5E6F4A7B8C9D0E1F2A3B4C5D" makes the serial "KV-1A2B-3C4D-5E6F" and the public
        // id "Kv4A7B8C9D0E". Rows are not deleted afterwards, so the random digits keep later runs
        // from meeting them.
        const QString hex = QUuid::createUuid().toString(QUuid::Id128).toUpper();
        const FreeTag tag{u"KV-"_s + hex.left(4) + u'-' + hex.mid(4, 4) + u'-' + hex.mid(8, 4), u"Kv"_s + hex.mid(12, 10)};
        // Inserted with the service role and awaited, so the row exists before the scanner asks
        // about it.
        toolkit::waitFor(test_backend::admin().from(u"qr_tags"_s)
                             .insert({{u"serial"_s, tag.serial}, {u"tag_public_id"_s, tag.publicId}, {u"status"_s, u"unused"_s}})
                             .execute());
        return tag;
    }

    std::unique_ptr<ScreenFixture> m_window;
    // Shared with the handler installed on the messenger, so the test reads the same record that
    // the handler writes.
    std::shared_ptr<LinkHandler> m_links;
};

// Supplies main() with the QApplication that widgets need. The moc output is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TagScreensTest)
#include "tag_screens_test.moc"
