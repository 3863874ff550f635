// The inbox against the local backend: messages and positions sent the way the finder page sends
// them arrive in the open card by themselves, and what the open card shows is marked read; a
// position is marked read and then opened in the web map through the URL launching facility
// (watched on its channel); refusals and a launcher that fails; deleting an entry after a
// question; how often the finder page was opened.
#include "engine/engine.h"
#include "l10n/app_strings.h"
#include "app_context.h"
#include "services/pet_repository.h"
#include "services/platform_facilities.h"
#include "supabase/client.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/wait.h"
#include "utils/maps_address.h"
#include "widgets/pet.details/inbox_card.h"

#include <QAccessible>
#include <QDialog>
#include <QJsonArray>
#include <QPushButton>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected texts are taken from the app's own string table, so a reworded string needs no change
// here. They match only while the window is in English, which is why tests that switch to Persian
// switch back.
const AppStrings english(u"en"_s);

engine::Messenger &messenger()
{
    return *engine::Binding::ensureInitialized().messenger();
}

// Reads the row through the admin client, so a check sees what the server holds and not what the
// card shows. A deleted row gives an empty object, which the delete test relies on.
QJsonObject messageRow(const QString &msgId)
{
    const QJsonArray rows = toolkit::waitFor(
        test_backend::admin().from(u"public_inbox_messages"_s).select().eq(u"msg_id"_s, msgId).execute());
    return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
}

// What the finder page does when a finder sends a message or a position: the anonymous REST
// insert into public_inbox_messages.
void sendAsFinder(supabase::Client &anonymous, const QString &publicId, QJsonObject row)
{
    // The row was taken by value, so the public id goes into a copy and callers can pass a
    // literal.
    row.insert(u"public_id"_s, publicId);
    // Nothing is selected back, so the new row's id stays unknown here; a test that needs the
    // msg_id uses addPosition().
    toolkit::waitFor(anonymous.from(u"public_inbox_messages"_s).insert(row).execute());
}

// The items from top to bottom as laid out, so first() is the newest entry. findChildren() follows
// the object tree, which need not match the screen, hence the sort by y.
QList<InboxItem *> itemsOf(const QWidget &card)
{
    QList<InboxItem *> items = card.findChildren<InboxItem *>();
    std::sort(items.begin(), items.end(), [](InboxItem *a, InboxItem *b) { return a->y() < b->y(); });
    return items;
}

// A missing label reads as empty text. Polling checks can therefore start before the label exists,
// and the "other type" row of item_looks expects an empty text without asking whether the label is
// there.
QString labelText(const QWidget &root, const char *name)
{
    auto *label = child<QLabel>(root, name);
    return label ? label->text() : QString();
}

} // namespace

// One owner account, one anonymous client and one launcher handler serve the whole run, while the
// window, the pet and its public id are new for each test. The handler and the tests meet in the
// launcher members below: a test sets what to watch and what to answer, the handler records what
// it saw.
class InboxCardTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test of the class, so none of them has to check for
        // the backend itself.
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
        platform::registerPlatformFacilities();
        m_owner = test_backend::createConfirmedUser(kivo::supabase(), u"inbox-card"_s);
        m_finder = test_backend::newClient();
        // The launcher's plug-in side, watched: records each address and the message's read flag
        // at that moment, and answers as the test says.
        messenger().setMethodCallHandler(
            QString(platform::channels::urlLauncher), [this](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
                // Other calls on the channel are answered with false and not recorded, so the size
                // of m_launched is the number of launches.
                if (method != u"launch")
                    co_return false;
                m_launched.append(arguments.toString());
                // The flag is read before the launcher answers, while the caller still waits for
                // its reply. A row marked read only after the launch would show up here as unread.
                const QJsonArray rows = co_await test_backend::admin().from(u"public_inbox_messages"_s)
                                            .select(u"is_read"_s).eq(u"msg_id"_s, m_watchedMessage).execute();
                m_readWhenLaunched = !rows.isEmpty() && rows.first()[u"is_read"_s].toBool();
                // False plays a launcher that could not open the address.
                co_return m_launcherWorks;
            });
    }

    // Runs before each test, and before each data row of the data-driven ones.
    void init()
    {
        m_window = std::make_unique<ScreenFixture>();
        // Signs in the app's own client, which the pet insert, the repository below and the cards
        // in openCard() all go through.
        toolkit::waitFor(kivo::supabase().auth().signInWithPassword(m_owner.email, m_owner.password));
        // The handler outlives the single test, so what it recorded and how it answers must be put
        // back here.
        m_launched.clear();
        m_launcherWorks = true;
        m_readWhenLaunched = false;
        // A fresh pet gets its own public id, so each inbox starts empty although earlier tests
        // leave their rows on the server.
        const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonObject pet{{u"pet_id"_s, petId}, {u"owner_uid"_s, m_owner.id}, {u"name"_s, u"Milo"_s}};
        toolkit::waitFor(kivo::supabase().from(u"pets"_s).insert(pet).execute());
        PetRepository repository(kivo::supabase());
        // Id, owner and name repeat the row inserted above; species, gender and social are set
        // only on this local object.
        Pet milo;
        milo.petId = petId;
        milo.ownerUid = m_owner.id;
        milo.name = u"Milo"_s;
        milo.species = u"Cat"_s;
        milo.gender = u"male"_s;
        milo.social = true;
        m_publicId = toolkit::waitFor(repository.ensurePublicId(milo, u"I'm lost"_s));
    }

    // Runs after a failed test too, so no window with its cards is carried over to the next one.
    void cleanup()
    {
        m_window.reset();
    }

    void finderMessageAndPosition_arriveInTheOpenInbox()
    {
        InboxCard *card = openCard();
        QCOMPARE(labelText(*card, "sectionTitle"), u"🐾 "_s + english.petIsOneStepCloser());
        QTRY_VERIFY(child<QLabel>(*card, "noMessagesText")->isVisible());
        QCOMPARE(labelText(*card, "noMessagesText"), english.noMessagesYet());
        m_window->saveScreenshot(u"inbox-empty-en"_s);

        sendAsFinder(*m_finder, m_publicId, {{u"type"_s, u"message"_s}, {u"text"_s, u"Found him near the bakery"_s}});
        // Nothing here tells the card to reload; the test only waits. Changes that come from the
        // server get 15 seconds, while checks of local changes keep the 5 second default of the
        // QTRY macros.
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 1, 15000);
        InboxItem *message = itemsOf(*card).first();
        QCOMPARE(labelText(*message, "inboxItemTitle"), u"💬 "_s + english.message());
        QCOMPARE(labelText(*message, "inboxItemText"), u"Found him near the bakery"_s);
        QVERIFY(message->isUnread());
        // Only positions carry a map button; the entry below is checked for having one.
        QVERIFY(!message->findChild<QToolButton *>(u"mapButton"_s));

        sendAsFinder(*m_finder, m_publicId, {{u"type"_s, u"location"_s}, {u"lat"_s, 35.7}, {u"lng"_s, 51.4},
                                  {u"text"_s, u"By the park gate"_s}});
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 2, 15000);
        InboxItem *position = itemsOf(*card).first();   // newest first
        QCOMPARE(labelText(*position, "inboxItemTitle"), u"📍 "_s + english.sharedLocation());
        QCOMPARE(labelText(*position, "inboxItemText"), u"By the park gate"_s);
        QCOMPARE(labelText(*position, "coordinatesText"), u"35.7, 51.4"_s);
        QCOMPARE(labelText(*position, "inboxItemTime"), english.justNow());
        QVERIFY(position->findChild<QToolButton *>(u"mapButton"_s));
        QVERIFY(position->isUnread());
        m_window->saveScreenshot(u"inbox-en"_s);
        m_window->switchLanguage(u"fa"_s);
        // The item is looked up again on each try and not taken from `position`, so the check
        // holds even if the switch rebuilds the entries.
        QTRY_COMPARE(labelText(*itemsOf(*card).first(), "inboxItemTitle"), u"📍 "_s + AppStrings(u"fa"_s).sharedLocation());
        QVERIFY(card->isRightToLeft());
        m_window->saveScreenshot(u"inbox-fa"_s);
        m_window->switchLanguage(u"en"_s);
    }

    // Every entry is reached by Tab and read whole (what, when, the text); a position reads as a
    // button that opens the map, a message as an entry of the list; each delete button says which
    // entry it deletes.
    void entries_reachedAndReadWhole()
    {
        InboxCard *card = openCard();
        sendAsFinder(*m_finder, m_publicId, {{u"type"_s, u"message"_s}, {u"text"_s, u"Found him near the bakery"_s}});
        addPosition(35.7, 51.4, u"By the park gate"_s);
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 2, 15000);
        QCOMPARE(QAccessible::queryAccessibleInterface(child<QWidget>(*card, "inboxList"))->role(), QAccessible::List);
        QStringList deleteNames;
        for (InboxItem *item : itemsOf(*card)) {
            // TabFocus is one bit of the policy, so an item that also takes focus by click passes
            // as well.
            QVERIFY(item->focusPolicy() & Qt::TabFocus);
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
            QCOMPARE(face->role(), item->isLocation() ? QAccessible::PushButton : QAccessible::ListItem);
            const QString name = face->text(QAccessible::Name);
            // The name has to hold the very time text on screen, so the two cannot drift apart.
            QVERIFY2(name.contains(item->message().text) && name.contains(labelText(*item, "inboxItemTime")),
                     qPrintable(name));
            const QStringList actions = face->actionInterface()->actionNames();
            // A press action is offered exactly where pressing does something: on a position, not
            // on a message.
            QCOMPARE(actions.contains(QAccessibleActionInterface::pressAction()), item->isLocation());
            if (item->isLocation())
                QVERIFY2(name.contains(u"35.7, 51.4"_s), qPrintable(name));
            auto *remove = child<QToolButton>(*item, "deleteMessageButton");
            deleteNames << QAccessible::queryAccessibleInterface(remove)->text(QAccessible::Name);
            QVERIFY2(deleteNames.last().startsWith(english.deleteMessage()), qPrintable(deleteNames.last()));
        }
        // Both names start with the same words, as checked in the loop, so they can differ only in
        // the part that tells which entry is meant.
        QVERIFY2(deleteNames.first() != deleteNames.last(), qPrintable(deleteNames.join(u" | "_s)));
    }

    // On a card that is not on screen (another tab), so that only the opening marks the row read.
    void position_isMarkedReadThenOpensTheMapAddress()
    {
        // A whole number is used on purpose: 35 is shown as "35" in the card but has to be "35.0"
        // in the map address. The empty text leaves the text key out of the row.
        const QString msgId = addPosition(35, 51.4, QString());
        InboxCard *card = openCard(false);
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 1, 15000);
        InboxItem *position = itemsOf(*card).first();
        QCOMPARE(labelText(*position, "coordinatesText"), u"35, 51.4"_s);
        QVERIFY(position->isUnread());
        QVERIFY(!messageRow(msgId)[u"is_read"_s].toBool());
        // Has to be set before openPosition(), because the launcher handler looks up this id
        // during the call.
        m_watchedMessage = msgId;

        toolkit::waitFor(card->openPosition(position->message()));
        QCOMPARE(m_launched.size(), 1);
        QVERIFY(m_launched.first().endsWith(u"/maps/search/?api=1&query=35.0,51.4"_s));
        // The start of the address is taken from MapsAddress with path and query cut off, leaving
        // scheme and host, so the host is not repeated in the test.
        QVERIFY(m_launched.first().startsWith(MapsAddress::address(0, 0).adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString()));
        QVERIFY(m_readWhenLaunched);
        // The stream brings the read row back: its tint goes.
        QTRY_VERIFY_WITH_TIMEOUT(!itemsOf(*card).first()->isUnread(), 15000);
        // A successful opening gives no message.
        QVERIFY(m_window->snackText().isEmpty());
    }

    // What the open inbox shows unread is marked read on the server, so the home badges and a
    // second device agree; the entries keep their tint while the owner is there. A card that is
    // not on screen marks nothing.
    void openInbox_marksWhatItShowsRead()
    {
        const QString position = addPosition(41.0082, 28.9784, u"Sultanahmet"_s);
        sendAsFinder(*m_finder, m_publicId, {{u"type"_s, u"message"_s}, {u"text"_s, u"Seen at the ferry"_s}});
        InboxCard *hidden = openCard(false);
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*hidden).size(), 2, 15000);
        // That nothing was marked cannot be polled for, as the check would pass at once; the
        // window settles first so that a wrong marking has had its chance.
        m_window->settle();
        QVERIFY(!messageRow(position)[u"is_read"_s].toBool());
        m_window->navigator().pop();

        InboxCard *card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 2, 15000);
        // Asks by public id and not by msg_id, since the message sent as a finder has no known id.
        // The list is empty only when both entries are read.
        QTRY_VERIFY_WITH_TIMEOUT(unreadRows().isEmpty(), 15000);
        // Server and tint differ here: unreadRows() is already empty while both items still say
        // unread. After openPosition() the tint does go, as the test above checks.
        for (InboxItem *item : itemsOf(*card))
            QVERIFY(item->isUnread());
        QCOMPARE(labelText(*itemsOf(*card).first(), "inboxItemTime"), english.justNow());
        m_window->saveScreenshot(u"inbox-read-en"_s);
    }

    // Deleting an entry asks first; only the owner's yes removes the row.
    void deleteEntry_asksThenRemovesTheRow()
    {
        const QString msgId = addPosition(39.92, 32.85, u"Kızılay"_s);
        InboxCard *card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 1, 15000);
        // The signal comes after a refusal as well as after a deletion. A cancelled question shows
        // no message, so this is what the test waits for.
        QSignalSpy handled(card, &InboxCard::deleteHandled);

        QTest::mouseClick(child<QToolButton>(*itemsOf(*card).first(), "deleteMessageButton"), Qt::LeftButton);
        QDialog *question = nullptr;
        // The search is part of the polled condition, so the dialog may appear some time after the
        // click.
        QTRY_VERIFY((question = m_window->window().findChild<QDialog *>(u"confirmDialog"_s)) && question->isVisible());
        m_window->saveScreenshot(u"inbox-delete-en"_s);
        QTest::mouseClick(child<QPushButton>(*question, "dialogCancelButton"), Qt::LeftButton);
        // wait() counts only signals that arrive while it runs, so the card has to emit this one
        // after the click has returned.
        QVERIFY(handled.wait(10000));
        QVERIFY(!messageRow(msgId).isEmpty());
        QCOMPARE(itemsOf(*card).size(), 1);

        QTest::mouseClick(child<QToolButton>(*itemsOf(*card).first(), "deleteMessageButton"), Qt::LeftButton);
        // Both dialogs have the same object name; the visibility check keeps a closed first one
        // from being taken for the second.
        QTRY_VERIFY((question = m_window->window().findChild<QDialog *>(u"confirmDialog"_s)) && question->isVisible());
        QTest::mouseClick(child<QPushButton>(*question, "dialogConfirmButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(english.messageDeleted()));
        QVERIFY(messageRow(msgId).isEmpty());
        // The message tells that the server is done; the entry leaves the card on its own time, so
        // this is polled.
        QTRY_VERIFY(itemsOf(*card).isEmpty());
        QVERIFY(child<QLabel>(*card, "noMessagesText")->isVisible());
    }

    // Each load of the finder page is counted (the page's own call, as anyone may make it); the
    // card says how often and when last.
    void scanSummary_countsFinderPageLoads()
    {
        InboxCard *card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(labelText(*card, "profileScansText"), english.profileNotOpenedYet(), 15000);
        // The card is closed before the loads are counted and a new one opened afterwards, so the
        // summary is checked as a card shows it on opening.
        m_window->navigator().pop();
        for (int i = 0; i < 3; ++i) {
            const QJsonObject args{{u"p_public_id"_s, m_publicId}, {u"p_language"_s, u"fa-IR"_s}};
            // The call answers true when it is accepted; the three of them give the 3 expected
            // below.
            QVERIFY(toolkit::waitFor(m_finder->rpc(u"record_profile_scan"_s, args)).toBool());
        }
        card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(labelText(*card, "profileScansText"), english.profileOpened(3, english.justNow()), 15000);
        m_window->switchLanguage(u"fa"_s);
        const AppStrings persian(u"fa"_s);
        QTRY_COMPARE(labelText(*card, "profileScansText"), persian.profileOpened(3, persian.justNow()));
        m_window->switchLanguage(u"en"_s);
    }

    void failingLauncher_saysCouldNotOpenMaps_rowStaysRead()
    {
        const QString msgId = addPosition(41.0082, 28.9784, u"Sultanahmet"_s);
        // The handler still records the address and then answers false, so m_launched holds one
        // entry although the launch failed.
        m_launcherWorks = false;
        m_watchedMessage = msgId;
        InboxCard *card = openCard();
        QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*card).size(), 1, 15000);
        QWidget *position = itemsOf(*card).first();
        position->setFocus();
        QTest::keyClick(position, Qt::Key_Return);   // the keyboard opens it too
        QVERIFY(m_window->waitForSnack(english.couldNotOpenMaps()));
        QCOMPARE(m_launched.size(), 1);
        QVERIFY(messageRow(msgId)[u"is_read"_s].toBool());
    }

    // Coordinates that are no numbers (a hosted backend may store text): refused, left unread.
    void unreadableCoordinates_areRefusedAndLeftUnread_data()
    {
        QTest::addColumn<QJsonValue>("lat");
        QTest::newRow("text") << QJsonValue(u"abc"_s);
        // Undefined stands for a row without the key: the test removes "lat" for it and does not
        // store a value.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
    }

    void unreadableCoordinates_areRefusedAndLeftUnread()
    {
        QFETCH(QJsonValue, lat);
        // The stored row keeps the valid 1 and 2; only the local copy is spoilt below. The msg_id
        // still names a real row, so its read flag can be checked afterwards.
        const QString msgId = addPosition(1, 2, QString());
        // Hidden, because an open card marks what it shows as read and the last check would then
        // say nothing about the refusal.
        InboxCard *card = openCard(false);
        RowMap row = messageRow(msgId);
        if (lat.isUndefined())
            row.remove(u"lat"_s);
        else
            row.insert(u"lat"_s, lat);
        toolkit::waitFor(card->openPosition(InboxMessage::fromRow(row)));
        QVERIFY(m_window->waitForSnack(english.invalidLocationData()));
        QVERIFY(m_launched.isEmpty());
        QVERIFY(!messageRow(msgId)[u"is_read"_s].toBool());
    }

    void item_looks_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("location");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<QString>("text");
        QTest::newRow("read message") << QJsonObject{{u"type"_s, u"message"_s}, {u"text"_s, u"Hi"_s}, {u"is_read"_s, true}}
                                      << false << false << u"Hi"_s;
        // Only the JSON boolean true counts as read; the text "true" leaves the entry unread. The
        // row also has no type and is still treated as a message.
        QTest::newRow("is_read as text") << QJsonObject{{u"text"_s, u"Hi"_s}, {u"is_read"_s, u"true"_s}}
                                         << false << true << u"Hi"_s;
        // A type that is not known is no position even with coordinates: no coordinates are
        // expected and a click does nothing. The missing is_read means unread.
        QTest::newRow("other type") << QJsonObject{{u"type"_s, u"photo"_s}, {u"lat"_s, 1}, {u"lng"_s, 2}}
                                    << false << true << QString();
        // Text coordinates are not turned into numbers for display: "35.70" keeps its trailing
        // zero, where the number 35.7 would lose it.
        QTest::newRow("text coordinates shown as stored")
            << QJsonObject{{u"type"_s, u"location"_s}, {u"lat"_s, u"35.70"_s}, {u"lng"_s, 51.4}, {u"is_read"_s, false}}
            << true << true << u"35.70, 51.4"_s;
    }

    // The item stands alone here, without a card, so its look and its click depend on nothing but
    // the row.
    void item_looks()
    {
        QFETCH(QJsonObject, row);
        QFETCH(bool, location);
        QFETCH(bool, unread);
        QFETCH(QString, text);
        row.insert(u"created_at"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        const InboxMessage message = InboxMessage::fromRow(row);
        InboxItem item(message, !message.isRead);
        QCOMPARE(item.isLocation(), location);
        QCOMPARE(item.isUnread(), unread);
        QCOMPARE(labelText(item, location ? "coordinatesText" : "inboxItemText"), text);
        QSignalSpy taps(&item, &InboxItem::tapped);
        item.show();
        QTest::mouseClick(&item, Qt::LeftButton);
        // A click on a position is reported once, a click on a message not at all.
        QCOMPARE(taps.size(), location ? 1 : 0);
    }

private:
    // The card on a page of its own; `shown` false keeps it hidden there, as on a tab not chosen.
    InboxCard *openCard(bool shown = true)
    {
        auto *page = new QScrollArea;
        page->setWidgetResizable(true);
        page->setFrameShape(QFrame::NoFrame);
        auto *holder = new QWidget;
        auto *layout = new QVBoxLayout(holder);
        auto *card = new InboxCard(m_publicId, PetRepository(kivo::supabase()), holder);
        layout->addWidget(card);
        // An explicit hide stays in force when the page is shown, as Qt shows only children that
        // were not hidden themselves. With true the card appears together with its page.
        card->setVisible(shown);
        layout->addStretch();
        // The scroll area takes over the holder, and with it the card. The layout has to be in
        // place before this call, so it comes last. Tests do not use the returned card after
        // popping its page.
        page->setWidget(holder);
        m_window->navigator().push(page);
        return card;
    }

    // Inserts a position as admin and returns its msg_id, for tests that must find the row again.
    // The inserted row is selected back because the id is read from the answer.
    QString addPosition(double lat, double lng, const QString &text)
    {
        QJsonObject row{{u"public_id"_s, m_publicId}, {u"type"_s, u"location"_s}, {u"lat"_s, lat}, {u"lng"_s, lng}};
        if (!text.isEmpty())
            row.insert(u"text"_s, text);
        const QJsonArray inserted = toolkit::waitFor(
            test_backend::admin().from(u"public_inbox_messages"_s).insert(row).select().execute());
        return inserted.first()[u"msg_id"_s].toString();
    }

    // What the server holds as unread for this test's pet; rows of other tests have another public
    // id.
    QJsonArray unreadRows() const
    {
        return toolkit::waitFor(test_backend::admin().from(u"public_inbox_messages"_s).select()
                                    .eq(u"public_id"_s, m_publicId).eq(u"is_read"_s, false).execute());
    }

    test_backend::TestUser m_owner;
    std::unique_ptr<supabase::Client> m_finder;   // nobody signed in, like a finder's browser
    std::unique_ptr<ScreenFixture> m_window;
    QString m_publicId;
    // The msg_id whose read flag the launcher handler looks up; a test sets it before it opens the
    // position.
    QString m_watchedMessage;
    QStringList m_launched;
    bool m_launcherWorks = true;
    // Stays false when no launch happened or the watched row was not found, so a true value proves
    // both the launch and the earlier marking.
    bool m_readWhenLaunched = false;
};

// The class is declared in a .cpp file, so the moc code its Q_OBJECT needs is included below,
// after the class.
QTEST_MAIN(InboxCardTest)
#include "inbox_card_test.moc"
