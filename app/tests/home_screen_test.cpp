// The home screen driven like a user against the local backend: the owner's pets as cards,
// the empty state, the add and details round trips, logout and the signed-out notice.
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "app_context.h"
#include "models/schema.h"
#include "scr/home_screen.h"
#include "supabase/client.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/network_image.h"
#include "toolkit/wait.h"
#include "widgets/empty_pets_state.h"
#include "widgets/pet_card.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QUuid>
#include <QApplication>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Compared with what the widgets show, so expectations follow the app's own strings. A few tests
// spell the text out instead, to pin down the wording itself.
const AppStrings english(u"en"_s);

QString newPetId()
{
    // QUuid writes braces round the id by default; they are left off because the id also becomes
    // part of storage paths.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Inserts a pet of the signed-in owner, active unless `fields` says otherwise; `fields` may set
// created_at (null included).
QString insertPet(const QString &ownerId, QJsonObject fields)
{
    const QString petId = newPetId();
    // These two keys are set last and replace whatever the caller put there: the row gets a new id
    // and belongs to the given owner. Callers that need the id must use the returned one.
    fields[u"pet_id"_s] = petId;
    fields[u"owner_uid"_s] = ownerId;
    if (!fields.contains(u"status"_s))
        fields[u"status"_s] = u"active"_s;   // a saved pet; the table's default is a draft
    // Waits for the insert to finish, so a screen opened or reloaded afterwards finds the row.
    toolkit::waitFor(kivo::supabase().from(db::table::pets).insert(fields).execute());
    return petId;
}

// The cards from top to bottom.
QList<PetCard *> cardsOf(const QWidget &screen)
{
    QList<PetCard *> cards = screen.findChildren<PetCard *>();
    // Cards are reused while scrolling, so their order in the widget tree says nothing about the
    // order of the pets. The vertical position does.
    std::sort(cards.begin(), cards.end(), [](PetCard *a, PetCard *b) { return a->y() < b->y(); });
    return cards;
}

// A label that is not found and a label without text both give an empty string, so a comparison
// with a real text fails in either case instead of crashing.
QString textOf(const QWidget &root, const char *name)
{
    auto *label = child<QLabel>(root, name);
    return label ? label->text() : QString();
}

// A picture of one colour, which lets a test tell from a single pixel which upload it is looking
// at. PNG is lossless, so the colour comes back exactly.
QByteArray pngPicture(const QColor &colour = QColor(200, 80, 40))
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// init() only builds the window; tests that need a user sign one in themselves, because some of
// them sign out or use the user's id. Most then insert rows and call openHome(), which returns
// after the first load. Rows inserted later stay unseen until the screen loads again, and several
// tests use this to tell whether a reload took place.
class HomeScreenTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Skipping in initTestCase() skips the tests that follow, so a machine without the backend
        // reports a skip and not a row of failures.
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
    }

    void init()
    {
        m_window = std::make_unique<ScreenFixture>();
    }

    // Destroys the window after each test, passed or failed, and after each data row of
    // card_namesAndAges() too.
    void cleanup() { m_window.reset(); }

    void noPets_showsEmptyStateWithTopBarAndAddButton()
    {
        m_window->signInNewUser(u"home-empty"_s);
        HomeScreen *screen = openHome();
        QVERIFY(screen);

        auto *empty = child<EmptyPetsState>(*screen, "emptyPetsState");
        QVERIFY(empty->isVisible());
        QCOMPARE(textOf(*empty, "emptyPetsTitle"), english.yourPetsInOnePlace());
        QCOMPARE(textOf(*empty, "emptyPetsDescription"), english.addFirstPetDescription());
        QVERIFY(cardsOf(*screen).isEmpty());

        QCOMPARE(textOf(*screen, "topBarTitle"), u"KiVo"_s);
        QVERIFY(child<QWidget>(*screen, "languageButton")->isVisible());
        QCOMPARE(child<QToolButton>(*screen, "logoutButton")->toolTip(), english.logout());
        auto *add = child<QAbstractButton>(*screen, "addPetButton");
        QVERIFY(add->isVisible());
        // Bottom-right, over the body.
        QVERIFY(add->geometry().right() > screen->width() / 2);
        // The lower quarter of the screen: in a screen 800 high the button's bottom edge has to
        // lie below 600.
        QVERIFY(add->geometry().bottom() > screen->height() * 3 / 4);
    }

    // Order, names, ages and the icon in place of a blank photo path, as the owner sees them.
    void pets_listedNewestFirstWithNamesAndAges()
    {
        const auto owner = m_window->signInNewUser(u"home-list"_s);
        // Three years ago to the day, the first day on which the age counts as three; a birthday
        // one day later would still give two. The time part checks that a full timestamp is
        // accepted as a birth date.
        const QString threeYearsAgo = QDate::currentDate().addYears(-3).toString(Qt::ISODate) + u"T00:00:00.000"_s;
        // The birth date is text that cannot be parsed, so the card must show a dash for the age
        // and still list the pet in its place.
        insertPet(owner.id, {{u"name"_s, u"Older"_s}, {u"created_at"_s, u"2024-01-01T10:00:00Z"_s},
                             {u"birthDate"_s, u"yesterday-ish"_s}});
        // Without a creation time the pet has no place among the dated ones and is expected at the
        // end. The image path of blanks must count as no path.
        insertPet(owner.id, {{u"name"_s, u"NoStamp"_s}, {u"created_at"_s, QJsonValue::Null},
                             {u"image_path"_s, u"   "_s}});
        insertPet(owner.id, {{u"name"_s, u"Newest"_s}, {u"created_at"_s, u"2025-03-01T09:30:00.123Z"_s},
                             {u"birthDate"_s, threeYearsAgo}});
        // Another owner's pet never shows.
        auto other = test_backend::newClient();
        // Created through a client of its own, so the app's client stays signed in as the owner
        // whose list is tested.
        const auto stranger = test_backend::createConfirmedUser(*other, u"home-stranger"_s);
        toolkit::waitFor(other->from(db::table::pets)
                             .insert({{u"pet_id"_s, newPetId()}, {u"owner_uid"_s, stranger.id}, {u"name"_s, u"Foreign"_s}})
                             .execute());

        HomeScreen *screen = openHome();
        QVERIFY(screen);
        QVERIFY(child<QScrollArea>(*screen, "petList")->isVisible());
        QVERIFY(!child<EmptyPetsState>(*screen, "emptyPetsState")->isVisible());
        const QList<PetCard *> cards = cardsOf(*screen);
        QCOMPARE(cards.size(), 3);
        QCOMPARE(textOf(*cards[0], "petName"), u"Newest"_s);
        QCOMPARE(textOf(*cards[1], "petName"), u"Older"_s);
        QCOMPARE(textOf(*cards[2], "petName"), u"NoStamp"_s);
        QCOMPARE(textOf(*cards[0], "petAge"), u"Age: 3 years"_s);
        QCOMPARE(textOf(*cards[1], "petAge"), english.age() + u": -"_s);
        QCOMPARE(textOf(*cards[2], "petAge"), english.age() + u": -"_s);
        // bottom() is y + height - 1, hence the further 1. A card at 0 with a height of 80 has its
        // bottom at 79; the next one at 92 gives 92 - 79 - 1 = 12, the gap in pixels.
        QCOMPARE(cards[1]->y() - cards[0]->geometry().bottom() - 1, 12);

        auto *blank = child<toolkit::NetworkImage>(*cards[2], "petPhoto");
        QVERIFY(blank->url().isEmpty());
        // Empty, not Failed: a blank path must not be treated like a picture that could not be
        // loaded.
        QCOMPARE(blank->state(), toolkit::NetworkImage::State::Empty);
        QCOMPARE(blank->size(), QSize(56, 56));

        // Tab reads the cards, then the add button that floats over them, then the top bar again.
        m_window->window().activateWindow();
        // Keyboard focus exists only in an active window. Without this wait focusWidget() could be
        // null and the Tab checks would fail for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&m_window->window()));
        auto *lastInfo = child<QToolButton>(*cards[2], "infoButton");
        lastInfo->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), lastInfo);
        QTest::keyClick(lastInfo, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child<QAbstractButton>(*screen, "addPetButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(*screen, "languageButton"));
    }

    // Forty pets in a phone-sized window: cards exist only for what is in view (and a few around
    // it), scrolling shows every pet in order on reused cards that read and open the pet they
    // show, and Tab walks the pets one by one into view, from the top bar to the add button.
    void manyPets_cardsOnlyForTheViewAndTabWalksEveryPet()
    {
        const auto owner = m_window->signInNewUser(u"home-many"_s);
        constexpr int pets = 40;
        // Turns a row of the list into its name: row 0 is "Pet 40", row 39 is "Pet 01". Padding to
        // two digits gives the names one length.
        const auto nameOf = [](int row) { return u"Pet %1"_s.arg(pets - row, 2, 10, QChar(u'0')); };   // newest first
        QHash<QString, QString> ids;
        const QDateTime start(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < pets; ++i) {
            // Runs from the oldest to the newest: i = 0 gives "Pet 01" at 08:00 and i = 39 gives
            // "Pet 40" at 08:39. Distinct times leave no doubt about the expected order.
            const QString name = nameOf(pets - 1 - i);
            ids.insert(name, insertPet(owner.id, {{u"name"_s, name}, {u"created_at"_s, start.addSecs(i * 60).toString(Qt::ISODate)}}));
        }
        HomeScreen *screen = openHome();
        QVERIFY(screen);
        m_window->settle();
        auto *area = child<QScrollArea>(*screen, "petList");
        QScrollBar *bar = area->verticalScrollBar();
        // Makes sure that the list is longer than the view; otherwise the scrolling below would
        // test nothing.
        QVERIFY(bar->maximum() > 0);
        // The names on the cards in view, top to bottom.
        const auto shownNames = [&] {
            QStringList shown;
            for (PetCard *card : cardsOf(*screen)) {
                // A card can exist beyond the edge of the view. An empty visible region leaves it
                // out, while a card that is partly cut off still counts.
                if (!card->visibleRegion().isEmpty())
                    shown.append(textOf(*card, "petName"));
            }
            return shown;
        };
        // Reads the first name's number back into a row and expects the following rows after it.
        // "Pet 37" is row 40 - 37 = 3, so the next name must be "Pet 36". An empty list skips the
        // loop and gives false.
        const auto consecutive = [&](const QStringList &shown) {
            const int firstRow = pets - shown.value(0).mid(4).toInt();
            for (int i = 0; i < shown.size(); ++i) {
                if (shown.at(i) != nameOf(firstRow + i))
                    return false;
            }
            return !shown.isEmpty();
        };

        QSet<QString> seen;
        // Steps of half a view overlap, so no pet is jumped over. The step is cut at the maximum
        // so that the exit test is met exactly: with a view of 600 and a maximum of 1000 the stops
        // are 0, 300, 600, 900 and 1000.
        for (int value = 0;; value = std::min(bar->maximum(), value + area->viewport()->height() / 2)) {
            bar->setValue(value);
            const QList<PetCard *> cards = cardsOf(*screen);
            for (PetCard *card : cards) {
                const QString name = textOf(*card, "petName");
                // On a reused card the accessible names must change together with the visible
                // name; a stale one would announce the pet shown before.
                QVERIFY2(card->accessibleName().startsWith(name + u", "_s), qPrintable(card->accessibleName()));
                QCOMPARE(child<QToolButton>(*card, "infoButton")->accessibleName(), english.petDetails() + u": "_s + name);
            }
            const QStringList shown = shownNames();
            QVERIFY(shown.size() >= 5);
            QVERIFY2(consecutive(shown), qPrintable(shown.join(u", "_s)));
            // Beyond the view: one card at each end, the first and the last pet.
            QVERIFY2(cards.size() <= shown.size() + 4, qPrintable(u"%1 cards, %2 shown"_s.arg(cards.size()).arg(shown.size())));
            seen.unite(QSet<QString>(shown.begin(), shown.end()));
            if (value == bar->maximum())
                break;
        }
        // Counts distinct names, so a pet that was missed on the way down cannot be made up for by
        // one seen twice.
        QCOMPARE(seen.size(), pets);
        bar->setValue(bar->maximum() / 2);
        m_window->saveScreenshot(u"home-many-en-390"_s);
        bar->setValue(bar->maximum());

        // A card scrolled into view opens the pet it shows.
        PetCard *lastShown = cardsOf(*screen).last();
        // The lowest card at the end of the list belongs to the oldest pet, "Pet 01".
        QCOMPARE(textOf(*lastShown, "petName"), nameOf(pets - 1));
        QTest::mouseClick(child<QLabel>(*lastShown, "petName"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/petDetails"_s));
        // The id is looked up by the name on the card. A reused card that kept its former pet's id
        // would open the wrong one and fail here.
        QCOMPARE(m_window->navigator().currentRoute().arguments.toMap().value(u"pet_id"_s).toString(), ids.value(nameOf(pets - 1)));
        QVERIFY(m_window->navigator().pop());
        QVERIFY(m_window->waitForRoute(u"/home"_s));

        m_window->window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_window->window()));
        // The last stop of the top bar, so the next Tab has to enter the list at its first row.
        auto *logout = child<QToolButton>(*screen, "logoutButton");
        logout->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), logout);
        for (int row = 0; row < pets; ++row) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            // Compared by accessible name and not by widget, because the same button may stand for
            // different pets as the list moves.
            QCOMPARE(focus->accessibleName(), english.petDetails() + u": "_s + nameOf(row));
            // Focus alone is not enough: the list must have scrolled the focused pet into view.
            QVERIFY2(!focus->visibleRegion().isEmpty(), qPrintable(nameOf(row)));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child<QAbstractButton>(*screen, "addPetButton"));
        // Shift+Tab walks back the same way.
        for (int row = pets - 1; row >= pets - 3; --row) {
            // Qt reports Shift+Tab as the key Backtab with the Shift modifier, so that is what is
            // sent. The first press leaves the add button for row 39.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget()->accessibleName(), english.petDetails() + u": "_s + nameOf(row));
        }
        // After the walk through the whole list, still fewer than 20 cards may exist: visiting
        // pets must not leave their cards behind.
        QVERIFY(cardsOf(*screen).size() < pets / 2);

        // Persian in a wide window: the cards are measured again at the new width, still show
        // consecutive pets, mirrored.
        m_window->switchLanguage(u"fa"_s);
        bar->setValue(bar->maximum() / 2);
        m_window->saveScreenshot(u"home-many-fa-390"_s);
        m_window->window().resize(1280, 800);
        QTRY_COMPARE(m_window->window().width(), 1280);
        m_window->settle();
        // The maximum may have changed with the width and the height, so the middle is worked out
        // again before the names are read.
        bar->setValue(bar->maximum() / 2);
        const QStringList wide = shownNames();
        QVERIFY2(wide.size() >= 5 && consecutive(wide), qPrintable(wide.join(u", "_s)));
        // In a mirrored card the photo lies to the right of the info button.
        for (PetCard *card : cardsOf(*screen))
            QVERIFY(child<QWidget>(*card, "petPhoto")->x() > child<QWidget>(*card, "infoArea")->x());
        m_window->saveScreenshot(u"home-many-fa-1280"_s);
        m_window->switchLanguage(u"en"_s);
        m_window->saveScreenshot(u"home-many-en-1280"_s);
    }

    // The card on its own, for rows the backend's constraints would not let through.
    void card_namesAndAges_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("age");

        // A dash stands for an age that cannot be told, whatever the reason: a missing, null or
        // unreadable birth date.
        const QString none = english.age() + u": -"_s;
        QTest::newRow("name null") << QJsonObject{{u"pet_id"_s, u"p"_s}, {u"name"_s, QJsonValue::Null}}
                                   << english.unnamed() << none;
        QTest::newRow("no name column") << QJsonObject{{u"pet_id"_s, u"p"_s}} << english.unnamed() << none;
        // Without a draft status "Unknown" is a name like any other and is shown. The draft test
        // below has the same name with the draft status and expects the unnamed text.
        QTest::newRow("draft name kept") << QJsonObject{{u"name"_s, u"Unknown"_s}} << u"Unknown"_s << none;
        QTest::newRow("birth date null") << QJsonObject{{u"name"_s, u"Rex"_s}, {u"birthDate"_s, QJsonValue::Null}}
                                         << u"Rex"_s << none;
        QTest::newRow("birth date garbage") << QJsonObject{{u"name"_s, u"Rex"_s}, {u"birthDate"_s, u"soon"_s}}
                                            << u"Rex"_s << none;
        // A bare number must not be read as a year, so 2020 gives no age.
        QTest::newRow("birth date a number") << QJsonObject{{u"name"_s, u"Rex"_s}, {u"birthDate"_s, 2020}}
                                             << u"Rex"_s << none;
        // Zero is a known age and has to be shown as such, not fall back to the dash.
        QTest::newRow("born this very day") << QJsonObject{{u"name"_s, u"Pup"_s},
                                                           {u"birthDate"_s, QDate::currentDate().toString(Qt::ISODate)}}
                                            << u"Pup"_s << u"Age: 0 years"_s;
    }

    void card_namesAndAges()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, name);
        QFETCH(QString, age);
        // Built directly from the row, without a screen, a user or a request, so only the card's
        // own reading of the fields is tested.
        PetCard card(row);
        QCOMPARE(textOf(card, "petName"), name);
        QCOMPARE(textOf(card, "petAge"), age);
    }

    // The circle shows the thumbnail beside the photo; a pet from before thumbnails shows its
    // photo; a photo that cannot be had leaves the circle empty.
    void uploadedPhoto_isShownInTheCircle()
    {
        const auto owner = m_window->signInNewUser(u"home-photo"_s);
        supabase::FileOptions options;
        // The content type describes the bytes that are uploaded, which are PNG although the path
        // ends in .jpg.
        options.contentType = u"image/png"_s;
        options.upsert = true;
        const QColor photoColour(200, 80, 40), thumbnailColour(40, 160, 90);
        // Uploads the photo, and a thumbnail beside it if asked, before inserting the pet. The
        // files are therefore in place when home first asks for them.
        auto petWithPhoto = [&](const QString &name, const QString &createdAt, bool withThumbnail) {
            const QString petId = newPetId();
            const QString path = owner.id + u"/"_s + petId + u".jpg"_s;
            auto bucket = kivo::supabase().storage().from(db::bucket::petImages);
            toolkit::waitFor(bucket.upload(path, pngPicture(photoColour), options));
            if (withThumbnail)
                toolkit::waitFor(bucket.upload(owner.id + u"/"_s + petId + u".thumb.jpg"_s, pngPicture(thumbnailColour), options));
            // The stored path has a blank on either side while the returned one has none. The
            // comparison of addresses below passes only if the screen trims it.
            insertPet(owner.id, {{u"pet_id"_s, petId}, {u"name"_s, name}, {u"created_at"_s, createdAt},
                                 {u"image_path"_s, u" "_s + path + u" "_s}});
            return path;
        };
        // The years 2003, 2002 and 2000 fix the order of the cards, so the indexes 0 to 2 below
        // mean the thumbnail, the plain photo and the missing file.
        const QString thumbnailed = petWithPhoto(u"Thumb"_s, u"2003-01-01T00:00:00Z"_s, true);
        const QString older = petWithPhoto(u"Photo"_s, u"2002-01-01T00:00:00Z"_s, false);
        insertPet(owner.id, {{u"name"_s, u"Missing"_s}, {u"created_at"_s, u"2000-01-01T00:00:00Z"_s},
                             {u"image_path"_s, owner.id + u"/nothing-here.jpg"_s}});

        HomeScreen *screen = openHome();
        QVERIFY(screen);
        const QList<PetCard *> cards = cardsOf(*screen);
        QCOMPARE(cards.size(), 3);
        const QString bucketUrl = u"/storage/v1/object/public/pet-images/"_s;
        struct Expected { QString path; QColor colour; };
        // The thumbnail's name replaces the last four characters: "a/b.jpg" becomes
        // "a/b.thumb.jpg". The pet without a thumbnail is expected to end up at the address of its
        // photo.
        const Expected expected[] = {{thumbnailed.chopped(4) + u".thumb.jpg"_s, thumbnailColour}, {older, photoColour}};
        for (int i = 0; i < 2; ++i) {
            auto *photo = child<toolkit::NetworkImage>(*cards[i], "petPhoto");
            QTRY_COMPARE_WITH_TIMEOUT(photo->state(), toolkit::NetworkImage::State::Loaded, 10000);
            QVERIFY2(photo->url().toString().endsWith(bucketUrl + expected[i].path), qPrintable(photo->url().toString()));
            QVERIFY(!photo->image().isNull());
            // The address alone would not prove what was drawn. The middle pixel of the 40 by 30
            // picture shows which of the two uploads was loaded.
            QCOMPARE(photo->image().pixelColor(20, 15), expected[i].colour);
        }

        // A photo that cannot be loaded leaves the circle without a picture, and nothing else.
        auto *missing = child<toolkit::NetworkImage>(*cards[2], "petPhoto");
        // Waits for the final state before looking at the image, which would be null during
        // loading as well.
        QTRY_COMPARE_WITH_TIMEOUT(missing->state(), toolkit::NetworkImage::State::Failed, 10000);
        QVERIFY(missing->image().isNull());
        QVERIFY2(missing->url().toString().endsWith(bucketUrl + owner.id + u"/nothing-here.jpg"_s),
                 qPrintable(missing->url().toString()));
        QCOMPARE(m_window->route(), u"/home"_s);
    }

    void addButton_opensWizardAndReloadsWhenItReturns()
    {
        const auto owner = m_window->signInNewUser(u"home-add"_s);
        HomeScreen *screen = openHome();
        QVERIFY(screen);
        QVERIFY(cardsOf(*screen).isEmpty());

        QTest::mouseClick(child<QAbstractButton>(*screen, "addPetButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/addPet"_s));
        // No arguments means a new pet; the draft test expects a pet_id here instead.
        QVERIFY(!m_window->navigator().currentRoute().arguments.isValid());
        // Inserted while the wizard covers home, so the card can appear only if the screen loads
        // its list again on return.
        insertPet(owner.id, {{u"name"_s, u"Fresh"_s}});
        // Back without a result still reloads.
        QVERIFY(m_window->navigator().pop());
        QVERIFY(m_window->waitForRoute(u"/home"_s));
        QTRY_COMPARE(cardsOf(*screen).size(), 1);
        QCOMPARE(textOf(*cardsOf(*screen).first(), "petName"), u"Fresh"_s);
    }

    void details_reloadOnlyWhenTheyReturnTrue()
    {
        const auto owner = m_window->signInNewUser(u"home-details"_s);
        const QString firstId = insertPet(owner.id, {{u"name"_s, u"First"_s}});
        HomeScreen *screen = openHome();
        QVERIFY(screen);
        QCOMPARE(cardsOf(*screen).size(), 1);
        // Attached after the first load has ended, so it counts only changes caused by what
        // follows.
        QSignalSpy loading(screen, &HomeScreen::loadingChanged);

        QTest::mouseClick(child<QToolButton>(*cardsOf(*screen).first(), "infoButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/petDetails"_s));
        QCOMPARE(m_window->navigator().currentRoute().arguments.toMap().value(u"pet_id"_s).toString(), firstId);
        // Makes a reload visible: home still shows one card until it reads the list again, and
        // then two.
        insertPet(owner.id, {{u"name"_s, u"Second"_s}});

        // Back (no result), then a result other than true: the list stays as it was.
        QVERIFY(m_window->navigator().pop());
        QVERIFY(m_window->waitForRoute(u"/home"_s));
        // The whole card opens the pet, not only its info button: here its name is clicked.
        QTest::mouseClick(child<QLabel>(*cardsOf(*screen).first(), "petName"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/petDetails"_s));
        QCOMPARE(m_window->navigator().currentRoute().arguments.toMap().value(u"pet_id"_s).toString(), firstId);
        // The text "true" and not the boolean. A QVariant holding it converts to true with
        // toBool(), so the screen must look at the type of the result and not only convert it.
        QVERIFY(m_window->navigator().pop(u"true"_s));
        QVERIFY(m_window->waitForRoute(u"/home"_s));
        m_window->settle();   // the details route's result has been read: a reload would have begun
        QCOMPARE(loading.count(), 0);
        QCOMPARE(cardsOf(*screen).size(), 1);

        QTest::mouseClick(child<QToolButton>(*cardsOf(*screen).first(), "infoButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/petDetails"_s));
        QVERIFY(m_window->navigator().pop(true));
        QVERIFY(m_window->waitForRoute(u"/home"_s));
        QTRY_COMPARE(cardsOf(*screen).size(), 2);
        // Loading goes on once and off once, which makes two signals for one reload. A second
        // reload would give four.
        QCOMPARE(loading.count(), 2);
        QVERIFY(!screen->isLoading());
    }

    // A wizard left before its last step: the card says Draft, shows no placeholder name, and
    // opening it continues the wizard with the draft's id.
    void draft_cardSaysDraftAndContinuesTheWizard()
    {
        const auto owner = m_window->signInNewUser(u"home-draft"_s);
        // "Unknown" is the placeholder stored for a draft. The card must replace it with the
        // unnamed text, which is checked below.
        const QString draftId = insertPet(owner.id, {{u"name"_s, u"Unknown"_s}, {u"status"_s, u"draft"_s}});
        HomeScreen *screen = openHome();
        QVERIFY(screen);
        QTRY_COMPARE(cardsOf(*screen).size(), 1);
        PetCard *card = cardsOf(*screen).first();
        QVERIFY(card->isDraft());
        QCOMPARE(textOf(*card, "petName"), english.unnamed());
        QVERIFY(child<QLabel>(*card, "draftBadge")->isVisible());
        QCOMPARE(textOf(*card, "draftBadge"), u"Draft"_s);
        m_window->saveScreenshot(u"home-draft-en"_s);
        // The same click on the name opens the details for a saved pet; for a draft it must lead
        // to the wizard.
        QTest::mouseClick(child<QLabel>(*card, "petName"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/addPet"_s));
        QCOMPARE(m_window->navigator().currentRoute().arguments.toMap().value(u"pet_id"_s).toString(), draftId);
    }

    void logout_leavesForLoginWithNothingBehind()
    {
        m_window->signInNewUser(u"home-logout"_s);
        // Puts a login route under home, giving a depth of 2. After logging out the depth must be
        // 1, so neither home nor the earlier login route is left to go back to.
        m_window->navigator().pushNamed(u"/Login"_s);
        HomeScreen *screen = openHome();
        QVERIFY(screen);
        QCOMPARE(m_window->navigator().depth(), 2);

        QTest::mouseClick(child<QToolButton>(*screen, "logoutButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/Login"_s));
        QCOMPARE(m_window->navigator().depth(), 1);
        QVERIFY(!m_window->navigator().canPop());
        // Reaching the login screen is not enough: the session itself must have ended.
        QVERIFY(!kivo::supabase().auth().currentSession());
    }

    void signedOut_showsOnlyTheNotice()
    {
        m_window->signInNewUser(u"home-signedout"_s);
        toolkit::waitFor(kivo::supabase().auth().signOut());
        m_window->navigator().pushNamed(u"/home"_s);
        QVERIFY(m_window->waitForRoute(u"/home"_s));
        auto *screen = m_window->navigator().currentScreen<HomeScreen>();
        QVERIFY(screen);
        QCOMPARE(textOf(*screen, "notSignedInText"), english.notSignedIn());
        // Looked up with findChild() and expected to be null: signed out, these parts are not
        // built at all, rather than built and hidden.
        QVERIFY(!screen->findChild<QWidget *>(u"topBar"_s));
        QVERIFY(!screen->findChild<QWidget *>(u"addPetButton"_s));
        QVERIFY(!screen->findChild<QWidget *>(u"petsBody"_s));
        QVERIFY(!screen->isLoading());
    }

    // Leaving while the list is still on its way: the late answer touches nothing.
    void closedWhileLoading_answerIsDropped()
    {
        m_window->signInNewUser(u"home-closed"_s);
        // Pushed directly because openHome() waits until loading has ended, and this test has to
        // leave before that.
        m_window->navigator().pushNamed(u"/home"_s);
        // Turns null when the screen is deleted, so the test can wait for that without touching a
        // dead object.
        QPointer<HomeScreen> screen = m_window->navigator().currentScreen<HomeScreen>();
        QVERIFY(screen);
        // Proves that the request is still open. If the list were already there, the late answer
        // would not be tested.
        QVERIFY(screen->isLoading());
        m_window->navigator().pushNamedAndRemoveUntil(u"/Login"_s, toolkit::removeAll());
        QTRY_VERIFY(!screen);
        QVERIFY(m_window->waitForAnswer(u"/rest/v1/pets"_s));   // the answer finds no screen
        QCOMPARE(m_window->route(), u"/Login"_s);
    }

    // Switching to Persian while the list is shown: texts follow, the layout mirrors (add
    // button bottom-left), the state stays.
    void persian_retranslatesAndMirrors()
    {
        const auto owner = m_window->signInNewUser(u"home-fa"_s);
        HomeScreen *screen = openHome();
        QVERIFY(screen);
        m_window->switchLanguage(u"fa"_s);
        const AppStrings persian(u"fa"_s);
        QVERIFY(screen->isRightToLeft());
        QCOMPARE(textOf(*screen, "emptyPetsTitle"), persian.yourPetsInOnePlace());
        QCOMPARE(textOf(*screen, "emptyPetsDescription"), persian.addFirstPetDescription());
        QCOMPARE(child<QToolButton>(*screen, "logoutButton")->toolTip(), persian.logout());
        // Retried, since the geometry changes only when the layout is done again after the
        // language switch.
        QTRY_VERIFY(child<QWidget>(*screen, "addPetButton")->geometry().right() < screen->width() / 2);
        // The title sits at the right end of the bar, the logout button at the left end.
        QTRY_VERIFY(child<QWidget>(*screen, "topBarTitle")->x() > child<QWidget>(*screen, "logoutButton")->x());
        m_window->saveScreenshot(u"home-fa-empty"_s);

        insertPet(owner.id, {{u"name"_s, u"Zeytoon"_s},
                             {u"birthDate"_s, QDate::currentDate().addYears(-3).toString(Qt::ISODate)},
                             {u"created_at"_s, u"2024-01-01T00:00:00Z"_s}});
        // Sent without a creation time. It is expected before the pet dated 2024, so Zeytoon is
        // the second card.
        insertPet(owner.id, {{u"name"_s, u"A very long pet name that does not fit in one line at all"_s}});
        // Opening the wizard and coming back makes the screen that is already in Persian load the
        // two new pets.
        QTest::mouseClick(child<QAbstractButton>(*screen, "addPetButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForRoute(u"/addPet"_s));
        m_window->navigator().pop();
        QTRY_COMPARE(cardsOf(*screen).size(), 2);
        const QList<PetCard *> cards = cardsOf(*screen);
        QCOMPARE(textOf(*cards[1], "petAge"), u"سن: ۳ سال"_s);   // Persian digits
        // Photo at the right, info button at the left of each card.
        QVERIFY(child<QWidget>(*cards[1], "petPhoto")->x() > child<QWidget>(*cards[1], "infoArea")->x());
        m_window->saveScreenshot(u"home-fa-list"_s);

        m_window->switchLanguage(u"en"_s);
        // Compares only the leading label, since the number of years follows it. The cards are the
        // ones fetched before the switch, so their texts must change in place.
        QCOMPARE(textOf(*cards[1], "petAge").left(english.age().size()), english.age());
        QVERIFY(!screen->isRightToLeft());
    }

    // Only with KIVO_SCREENSHOT_DIR set: the list in English, for looking at it.
    void english_screenshot()
    {
        if (qEnvironmentVariableIsEmpty("KIVO_SCREENSHOT_DIR"))
            QSKIP("KIVO_SCREENSHOT_DIR not set");
        const auto owner = m_window->signInNewUser(u"home-shot"_s);
        const QString petId = newPetId();
        const QString path = owner.id + u"/"_s + petId + u".jpg"_s;
        supabase::FileOptions options;
        options.contentType = u"image/png"_s;
        toolkit::waitFor(kivo::supabase().storage().from(db::bucket::petImages).upload(path, pngPicture(), options));
        // Inserted directly and not through insertPet(), which would replace the pet's id, while
        // the photo's path is built from this one.
        toolkit::waitFor(kivo::supabase()
                             .from(db::table::pets)
                             .insert({{u"pet_id"_s, petId}, {u"owner_uid"_s, owner.id}, {u"name"_s, u"Bella"_s},
                                      {u"birthDate"_s, u"2019-02-01"_s}, {u"image_path"_s, path}})
                             .execute());
        insertPet(owner.id, {{u"name"_s, u"Milo"_s}, {u"created_at"_s, u"2024-01-01T00:00:00Z"_s}});
        insertPet(owner.id, {{u"name"_s, u"A very long pet name that does not fit in one line at all"_s},
                             {u"created_at"_s, QJsonValue::Null}});
        HomeScreen *screen = openHome();
        QVERIFY(screen);
        auto *photo = child<toolkit::NetworkImage>(*cardsOf(*screen).first(), "petPhoto");
        // The picture arrives after the list, so the screenshot waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(photo->state(), toolkit::NetworkImage::State::Loaded, 10000);
        m_window->saveScreenshot(u"home-en-list"_s);
    }

private:
    // Pushes "/home" and waits for its first list (or empty state).
    HomeScreen *openHome()
    {
        m_window->navigator().pushNamed(u"/home"_s);
        if (!m_window->waitForRoute(u"/home"_s))
            return nullptr;
        auto *screen = m_window->navigator().currentScreen<HomeScreen>();
        // Gives null if another screen is shown or loading takes longer than ten seconds. Callers
        // check the pointer first, so such a failure ends the test before anything is read from
        // the screen.
        if (!screen || !QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000))
            return nullptr;
        return screen;
    }

    // Held by pointer so that init() and cleanup() can build and destroy it for each test while
    // the test object itself lives on.
    std::unique_ptr<ScreenFixture> m_window;
};

// The moc output is included after this because the Q_OBJECT class is defined in a source file,
// not in a header.
QTEST_MAIN(HomeScreenTest)
#include "home_screen_test.moc"
