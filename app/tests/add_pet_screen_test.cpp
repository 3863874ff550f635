// The add-pet wizard walked like an owner against the local backend: the pet row after every
// Next, the gating of Next, the photo through the real file dialog, the date picker, the final
// row and public profile, repeated clicks, a backend that goes away mid-wizard, and the screen in
// Persian.
#include "backend/local/tests/local_backend_fixture.h"
#include "engine/engine.h"
#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "app_context.h"
#include "plugins/file_selector/file_selector_plugin.h"
#include "scr/add_pet_screen.h"
#include "scr/add_pet_texts.h"
#include "services/platform_facilities.h"
#include "supabase/client.h"
#include "supabase/session_store.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/page_view.h"
#include "toolkit/snack_bar.h"
#include "toolkit/switch.h"
#include "toolkit/wait.h"
#include "widgets/add_pet/slide_basic.h"
#include "widgets/add_pet/slide_identity.h"
#include "widgets/add_pet/slide_pick_image.h"
#include "widgets/add_pet/slide_service_medical.h"
#include "widgets/add_pet/slide_temperament.h"
#include "widgets/add_pet/step_dots.h"
#include "widgets/app_dropdown.h"
#include "widgets/field_text.h"
#include "widgets/switch_row.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected texts come from the same AppStrings the app uses, so a reworded English text does not
// break the cases that compare with it.
const AppStrings english(u"en"_s);

// Reads through the admin client instead of the app's, so the row can be checked even while a case
// has cut the app's own line. A missing row gives an empty optional, which the cases use to show
// that nothing was written.
std::optional<QJsonObject> petRow(const QString &petId)
{
    return toolkit::waitFor(test_backend::admin().from(u"pets"_s).select(u"*"_s).eq(u"pet_id"_s, petId).maybeSingle());
}

// Fetches just the ids because the callers look at the count: a size of 1 after a whole walk shows
// that each save went to the same row.
QJsonArray ownerPets(const QString &ownerId)
{
    return toolkit::waitFor(test_backend::admin().from(u"pets"_s).select(u"pet_id"_s).eq(u"owner_uid"_s, ownerId).execute());
}

// The key is the public_id written by the final save, so a case reads petRow() first and follows
// that value here.
std::optional<QJsonObject> publicProfile(const QString &publicId)
{
    return toolkit::waitFor(
        test_backend::admin().from(u"public_pets"_s).select(u"*"_s).eq(u"public_id"_s, publicId).maybeSingle());
}

// The bytes behind a public Storage address, or an empty array with the HTTP status.
std::pair<int, QByteArray> download(const QString &path)
{
    // The manager lives for this call and owns the reply, so the status and body are copied out
    // before returning.
    QNetworkAccessManager network;
    const QUrl address(kivo::supabase().storage().from(u"pet-images"_s).getPublicUrl(path));
    QNetworkReply *reply = network.get(QNetworkRequest(address));
    QSignalSpy done(reply, &QNetworkReply::finished);
    // Waits ten seconds at most. With no HTTP answer the status attribute is empty and becomes 0,
    // which callers see as "not 200".
    done.wait(10000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return {status, status == 200 ? body : QByteArray()};
}

// A 60x30 picture stored sideways: its EXIF tag says "turn 90° to view", so it is 30x60 upright.
QByteArray sidewaysJpeg()
{
    // Width and height differ on purpose: whether the rotation was applied to the pixels shows in
    // the size alone, 60x30 before and 30x60 after.
    QImage image(60, 30, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 30, 30, Qt::red);
    painter.fillRect(30, 0, 30, 30, Qt::blue);
    // Painting has to end before the image is handed to the writer.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    writer.write(image);
    return bytes;
}

// A real JPEG whose frame header claims 10000 x 10000 pixels.
QByteArray hundredMegapixelJpeg()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    // FF C0 opens the baseline frame header. After the two marker bytes come two of length and one
    // of precision, so the height starts at offset 5 and the width at 7, both with the high byte
    // first. 10000 is 0x2710, written as 0x27 and 0x10. The picture data stays that of 16x16
    // pixels.
    const qsizetype sof = bytes.indexOf(QByteArrayLiteral("\xFF\xC0"));
    for (int i : {5, 7}) {
        bytes[sof + i] = char(10000 >> 8);
        bytes[sof + i + 1] = char(10000 & 0xFF);
    }
    return bytes;
}

// A line between the app and the backend that the test can cut and mend: the backend "stops"
// and comes back on the same address.
class Relay : public QObject
{
public:
    // Pairs each connection from the app with its own socket to the backend and copies bytes both
    // ways without looking at them. The class declares no signals or slots of its own, so it works
    // without Q_OBJECT.
    explicit Relay(QUrl backend) : m_backend(std::move(backend))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, hence the loop
            // until the queue is empty.
            while (QTcpSocket *app = m_server.nextPendingConnection()) {
                // A child of the app's socket, so deleting that one after its disconnect also
                // removes the backend side.
                auto *server = new QTcpSocket(app);
                m_open.append(app);
                connect(app, &QTcpSocket::readyRead, server, [app, server] { server->write(app->readAll()); });
                connect(server, &QTcpSocket::readyRead, app, [app, server] { app->write(server->readAll()); });
                connect(server, &QTcpSocket::disconnected, app, &QTcpSocket::disconnectFromHost);
                connect(app, &QTcpSocket::disconnected, app, &QObject::deleteLater);
                // Called in the same pass as the connects above, before the event loop can deliver
                // readyRead. Bytes the app sends while this connection is still being made wait in
                // the socket's write buffer.
                server->connectToHost(m_backend.host(), quint16(m_backend.port()));
            }
        });
    }
    bool start(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    void stop()
    {
        // Closing the server refuses new connections but leaves accepted ones running, so those
        // are aborted as well, which drops unsent data at once.
        m_server.close();
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_open))
            if (socket)
                socket->abort();
        m_open.clear();
    }
    // Valid after start(): a server that is not listening reports port 0. A case that wants to
    // come back on the same address therefore saves port() before stop().
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_server.serverPort())); }
    quint16 port() const { return m_server.serverPort(); }

private:
    QUrl m_backend;
    QTcpServer m_server;
    // Guarded pointers, because the sockets delete themselves after a disconnect and stop() may
    // find entries that are already null.
    QList<QPointer<QTcpSocket>> m_open;
};

} // namespace

// Each case drives the real screen in a fresh window and compares it with the rows in the backend.
// open() starts the route and keeps its pending result in m_result; closedWith() takes that result
// out when the wizard has ended. Between them, next(), pickBirthDate() and choosePhoto() act as
// the owner would and wait until the screen has caught up. Widgets are found by object name, so
// renaming one in the app breaks the lookups here.
class AddPetScreenTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Skipping in initTestCase() skips the whole program, so a machine without the backend
        // reports skipped cases, not failed ones.
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
        // The image picker goes through the real file-selection plug-in, as in the app.
        engine::Binding &binding = engine::Binding::ensureInitialized();
        platform::registerPlatformFacilities();
        // Held in a member so that the registrar stays alive through all the cases, not just this
        // function.
        m_registrar = std::make_unique<engine::PluginRegistrar>(u"FileSelectorPlugin"_s, binding.messenger(), nullptr);
        FileSelectorPluginRegisterWithRegistrar(m_registrar->handle());
        // writeFile() puts its pictures in this directory, so a failure to create it stops the run
        // here.
        QVERIFY(m_files.isValid());
    }

    void init()
    {
        m_window = std::make_unique<ScreenFixture>();
        // The wizard is opened from another page, as from the home screen.
        m_window->navigator().push(new QLabel(u"below"_s));
        // One owner for the whole program, with no pets at the start of each case.
        m_user = m_window->signInSharedUser(u"addpet"_s);
        // The user is shared between cases, so rows left by the case before would spoil the checks
        // that the owner has exactly one pet.
        test_backend::clearPets(m_user.id);
    }

    void cleanup()
    {
        // The pending route result goes first, while the navigator that produced it still exists.
        m_result.reset();
        m_window.reset();
    }

    // The whole wizard in English, with the row read back after every Next.
    void walkThrough_draftRowGrowsThenFinalRowAndProfile()
    {
        AddPetScreen *screen = open();
        QVERIFY(screen);
        // The id is chosen before any row exists, which is what lets the case ask for the row and
        // find none before the first Next.
        QVERIFY(QUuid::fromString(screen->petId()).version() == QUuid::Random);
        QCOMPARE(screen->userId(), m_user.id);
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), english.addPet());
        QCOMPARE(focused(screen), child<QWidget>(*screen, "photoBox"));   // keyboard starts here
        QCOMPARE(child<QPushButton>(*screen, "nextButton")->text(), english.next());
        QVERIFY(!petRow(screen->petId()));   // nothing written before the first Next
        m_window->saveScreenshot(u"add-pet-en-1-photo"_s);

        // Step 0 → 1 without a photo: only the draft status (and saveDraft's own columns).
        next(screen, 1);
        auto row = petRow(screen->petId());
        QVERIFY(row);
        QCOMPARE(row->value(u"status"_s).toString(), u"draft"_s);
        // The draft is saved before a name was asked for, so the row carries this placeholder.
        // Later checks make sure that it gives way to the typed name and does not return.
        QCOMPARE(row->value(u"name"_s).toString(), u"Unknown"_s);
        QCOMPARE(row->value(u"owner_uid"_s).toString(), m_user.id);
        QVERIFY(row->value(u"species"_s).isNull());
        QCOMPARE(child<StepDots>(*screen, "stepDots")->current(), 1);
        // Retried, since the focus may arrive a little later than the step number.
        QTRY_COMPARE(focused(screen), child<FieldText>(*screen, "nameField")->editor());

        // Step 1: the name (trimmed) and the species; Enter in the name moves to the species.
        QVERIFY(!child<QPushButton>(*screen, "nextButton")->isEnabled());
        // The spaces stay in the field but not in the row: "  Rex  " is typed and "Rex" is
        // expected after the save.
        QTest::keyClicks(focused(screen), u"  Rex  "_s);
        QVERIFY(child<QPushButton>(*screen, "nextButton")->isEnabled());
        QTest::keyClick(focused(screen), Qt::Key_Return);
        auto *species = child<AppDropdown>(*screen, "speciesDropdown");
        QCOMPARE(focused(screen), species->box());
        QCOMPARE(screen->step(), 1);   // Enter in the name only moved focus
        // Cat stands directly below Dog in the list, so one Down and one Up end on Dog again.
        QTest::keyClick(species->box(), Qt::Key_Down);
        QCOMPARE(screen->state().species(), u"Cat"_s);
        QTest::keyClick(species->box(), Qt::Key_Up);   // a dog after all: it may be a service dog
        QCOMPARE(screen->state().species(), u"Dog"_s);
        m_window->saveScreenshot(u"add-pet-en-2-basic"_s);
        // Enter on the closed drop-down moves on, as Next does.
        QTest::keyClick(species->box(), Qt::Key_Return);
        QTRY_COMPARE(screen->step(), 2);
        waitSettled(screen, 2);
        row = petRow(screen->petId());
        QCOMPARE(row->value(u"name"_s).toString(), u"Rex"_s);
        QCOMPARE(row->value(u"species"_s).toString(), u"Dog"_s);
        QCOMPARE(row->value(u"status"_s).toString(), u"draft"_s);

        // Step 2: a birth date is needed; the picker opens a year back and keeps to its range.
        QVERIFY(!child<QPushButton>(*screen, "nextButton")->isEnabled());
        QCOMPARE(child<QLabel>(*screen, "birthDateValue")->text(), english.notSelected());
        // The opening day is 365 days back, not the same date last year: on 1 March 2024 it would
        // be 2 March 2023, because 29 February lies between. The chosen date is given first, the
        // expected opening day second.
        pickBirthDate(screen, QDate(2021, 3, 5), QDate::currentDate().addDays(-365));
        QCOMPARE(child<QLabel>(*screen, "birthDateValue")->text(), u"2021-03-05"_s);
        QVERIFY(child<QPushButton>(*screen, "nextButton")->isEnabled());
        // Opened again, the picker starts on the chosen day.
        pickBirthDate(screen, QDate(2021, 3, 5), QDate(2021, 3, 5));
        auto *gender = child<AppDropdown>(*screen, "genderDropdown");
        QCOMPARE(gender->box()->currentText(), english.unknown());
        gender->box()->setFocus();
        // Female stands one place above the preset "unknown", so a single Up selects it.
        QTest::keyClick(gender->box(), Qt::Key_Up);
        QCOMPARE(screen->state().gender(), u"female"_s);
        // Both texts are typed with outer spaces to show that the save trims them: " brown " has
        // to arrive as "brown".
        QTest::keyClicks(child<FieldText>(*screen, "colorField")->editor(), u" brown "_s);
        QTest::keyClicks(child<FieldText>(*screen, "marksField")->editor(), u"white paw "_s);
        m_window->saveScreenshot(u"add-pet-en-3-identity"_s);
        next(screen, 3);
        row = petRow(screen->petId());
        QCOMPARE(row->value(u"birthDate"_s).toString(), u"2021-03-05"_s);
        QCOMPARE(row->value(u"gender"_s).toString(), u"female"_s);
        QCOMPARE(row->value(u"color"_s).toString(), u"brown"_s);
        QCOMPARE(row->value(u"distinctMarks"_s).toString(), u"white paw"_s);
        QCOMPARE(row->value(u"species"_s).toString(), u"Dog"_s);   // earlier steps' columns stay
        QCOMPARE(row->value(u"name"_s).toString(), u"Rex"_s);   // the typed name, never "Unknown" again

        // Step 3: the switches and the notes.
        QCOMPARE(focused(screen), child<SwitchRow>(*screen, "socialRow")->switchButton());
        QTest::keyClick(focused(screen), Qt::Key_Space);
        QVERIFY(screen->state().isSocial());
        QTest::keyClicks(child<FieldText>(*screen, "temperamentNotesField")->editor(), u" calm with kids "_s);
        m_window->saveScreenshot(u"add-pet-en-4-temperament"_s);
        next(screen, 4);
        row = petRow(screen->petId());
        QCOMPARE(row->value(u"isSocial"_s).toBool(), true);
        QCOMPARE(row->value(u"isTrained"_s).toBool(), false);
        // Comparing the whole object, not just the notes, also catches a key that should not be
        // there.
        QCOMPARE(row->value(u"temperament"_s).toObject(), QJsonObject({{u"notes"_s, u"calm with kids"_s}}));
        QCOMPARE(row->value(u"status"_s).toString(), u"draft"_s);

        // Step 4: Save; the service type opens only for a service dog.
        QCOMPARE(child<QPushButton>(*screen, "nextButton")->text(), english.save());
        auto *serviceType = child<AppDropdown>(*screen, "serviceTypeDropdown");
        // The type cannot be chosen until the service dog switch is on, and the notes field is
        // hidden until the condition switch is on. The clicks below open them one after the other.
        QVERIFY(!serviceType->isEditable());
        QVERIFY(!child<FieldText>(*screen, "conditionNotesField")->isVisible());
        QTest::mouseClick(child<SwitchRow>(*screen, "serviceDogRow")->switchButton(), Qt::LeftButton);
        QVERIFY(serviceType->isEditable());
        serviceType->box()->setFocus();
        QTest::keyClick(serviceType->box(), Qt::Key_Down);
        QCOMPARE(screen->state().serviceType(), u"diabetes"_s);
        QTest::mouseClick(child<SwitchRow>(*screen, "hasConditionRow")->switchButton(), Qt::LeftButton);
        QVERIFY(child<FieldText>(*screen, "conditionNotesField")->isVisible());
        QTest::keyClicks(child<FieldText>(*screen, "conditionNotesField")->editor(), u" insulin twice a day "_s);
        m_window->saveScreenshot(u"add-pet-en-5-service"_s);
        // Copied before the last click, because the screen goes away with its route and must not
        // be asked afterwards.
        const QString petId = screen->petId();
        QTest::mouseClick(child<QPushButton>(*screen, "nextButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(u"Pet saved and Public ID created ✅"_s));
        // True tells the opener that something was saved. Leaving by the top bar's back button
        // gives an empty QVariant instead.
        QCOMPARE(closedWith(), QVariant(true));

        // Reads everything again after the final save, so a column from an earlier step that this
        // last write reset would show up.
        row = petRow(petId);
        QCOMPARE(row->value(u"status"_s).toString(), u"active"_s);
        QCOMPARE(row->value(u"name"_s).toString(), u"Rex"_s);
        QCOMPARE(row->value(u"species"_s).toString(), u"Dog"_s);
        QCOMPARE(row->value(u"birthDate"_s).toString(), u"2021-03-05"_s);
        QCOMPARE(row->value(u"gender"_s).toString(), u"female"_s);
        QCOMPARE(row->value(u"color"_s).toString(), u"brown"_s);
        QCOMPARE(row->value(u"distinctMarks"_s).toString(), u"white paw"_s);
        QCOMPARE(row->value(u"isSocial"_s).toBool(), true);
        QCOMPARE(row->value(u"isTrained"_s).toBool(), false);
        QCOMPARE(row->value(u"hasCondition"_s).toBool(), true);
        QCOMPARE(row->value(u"is_service_dog"_s).toBool(), true);
        QCOMPARE(row->value(u"serviceDog"_s).toObject(),
                 QJsonObject({{u"isServiceDog"_s, true}, {u"type"_s, u"diabetes"_s}}));
        QCOMPARE(row->value(u"medical"_s).toObject(),
                 QJsonObject({{u"hasCondition"_s, true}, {u"conditionNotes"_s, u"insulin twice a day"_s}}));
        QCOMPARE(row->value(u"vaccinations"_s).toArray(), QJsonArray());
        QVERIFY(row->value(u"image_path"_s).isNull());
        QVERIFY(!row->value(u"created_at"_s).isNull());
        QCOMPARE(row->value(u"qr_type"_s).toString(), u"generated"_s);
        // The six-character id links the two tables: it is read from the private row and then used
        // to find the public one.
        const QString publicId = row->value(u"public_id"_s).toString();
        QCOMPARE(publicId.size(), 6);
        const auto profile = publicProfile(publicId);
        QVERIFY(profile);
        QCOMPARE(profile->value(u"pet_id"_s).toString(), petId);
        QCOMPARE(profile->value(u"name"_s).toString(), u"Rex"_s);
        QCOMPARE(profile->value(u"species"_s).toString(), u"Dog"_s);
        // The public alert repeats the trimmed condition notes;
        // untouchedAndSwitchedOffChoices_saveAsDefaults() checks that it is empty when the
        // condition is off.
        QCOMPARE(profile->value(u"medical_alert"_s).toString(), u"insulin twice a day"_s);
        QCOMPARE(profile->value(u"message"_s).toString(), u"I'm lost. Please send location to my human."_s);
        // Four drafts and a final save for one pet id have to leave one row.
        QCOMPARE(ownerPets(m_user.id).size(), 1);
    }

    // Steps 3 and 4 need nothing; switching things off keeps them out of the row.
    void untouchedAndSwitchedOffChoices_saveAsDefaults()
    {
        AddPetScreen *screen = open();
        QVERIFY(screen);
        walkToServiceStep(screen, u"Tom"_s);
        auto *serviceDog = child<SwitchRow>(*screen, "serviceDogRow")->switchButton();
        auto *condition = child<SwitchRow>(*screen, "hasConditionRow")->switchButton();
        // The switch has to be on before a type can be picked, so that switching it off again has
        // something to take back.
        QTest::mouseClick(serviceDog, Qt::LeftButton);
        child<AppDropdown>(*screen, "serviceTypeDropdown")->box()->setFocus();
        QTest::keyClick(child<AppDropdown>(*screen, "serviceTypeDropdown")->box(), Qt::Key_Down);
        QCOMPARE(screen->state().serviceType(), u"diabetes"_s);
        QTest::mouseClick(serviceDog, Qt::LeftButton);   // off again: the type goes back to none
        QCOMPARE(screen->state().serviceType(), u"none"_s);
        QCOMPARE(child<AppDropdown>(*screen, "serviceTypeDropdown")->box()->currentText(), english.none());
        QTest::mouseClick(condition, Qt::LeftButton);
        // Typed while the field is open, so the second click on the switch has text to clear.
        QTest::keyClicks(child<FieldText>(*screen, "conditionNotesField")->editor(), u"asthma"_s);
        QTest::mouseClick(condition, Qt::LeftButton);   // off: the notes are cleared
        QCOMPARE(child<FieldText>(*screen, "conditionNotesField")->text(), QString());
        const QString petId = screen->petId();
        QTest::mouseClick(child<QPushButton>(*screen, "nextButton"), Qt::LeftButton);
        QCOMPARE(closedWith(), QVariant(true));
        const auto row = petRow(petId);
        QCOMPARE(row->value(u"isSocial"_s).toBool(), false);
        QCOMPARE(row->value(u"isTrained"_s).toBool(), false);
        // The switched-off choices are stored as explicit values, false with "none" and false with
        // an empty text, not left out of the objects.
        QCOMPARE(row->value(u"serviceDog"_s).toObject(),
                 QJsonObject({{u"isServiceDog"_s, false}, {u"type"_s, u"none"_s}}));
        QCOMPARE(row->value(u"medical"_s).toObject(),
                 QJsonObject({{u"hasCondition"_s, false}, {u"conditionNotes"_s, QString()}}));
        QCOMPARE(row->value(u"temperament"_s).toObject(), QJsonObject({{u"notes"_s, QString()}}));
        QCOMPARE(publicProfile(row->value(u"public_id"_s).toString())->value(u"medical_alert"_s).toString(), QString());
    }

    void nameGatesNext_data()
    {
        // Each row gives the text to enter and whether Next may be pressed with it. A name of
        // nothing but whitespace counts as empty.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("spaces only") << u"   "_s << false;
        QTest::newRow("a tab") << u"\t"_s << false;
        QTest::newRow("one letter after spaces") << u"  a"_s << true;
        QTest::newRow("Persian name") << u"پیشی"_s << true;
    }
    void nameGatesNext()
    {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        AddPetScreen *screen = open();
        QVERIFY(screen);
        next(screen, 1);
        // Put in directly, not typed: a Tab key press could move the focus, and QTest cannot type
        // the Persian name.
        child<FieldText>(*screen, "nameField")->lineEdit()->insert(typed);
        QCOMPARE(child<QPushButton>(*screen, "nextButton")->isEnabled(), enabled);
        QCOMPARE(screen->canGoNext(), enabled);
        // Enter elsewhere on the slide moves on only when Next could; a save under way ignores
        // the Back that follows, an Enter that did nothing lets it through.
        QTest::keyClick(child<AppDropdown>(*screen, "speciesDropdown")->box(), Qt::Key_Return);
        QTest::mouseClick(child<QPushButton>(*screen, "backStepButton"), Qt::LeftButton);
        // The wizard stands on step 1 when Enter is pressed. With a usable name Enter starts the
        // save, the Back is ignored and the wizard arrives on 2. Without one Enter does nothing
        // and the Back leads to 0.
        QTRY_COMPARE(screen->step(), enabled ? 2 : 0);
    }

    void back_movesWithoutSavingAndClosesOnFirstSlide()
    {
        AddPetScreen *screen = open();
        QVERIFY(screen);
        next(screen, 1);
        QTest::keyClicks(child<FieldText>(*screen, "nameField")->editor(), u"Kept"_s);
        // Serves as a mark of the last write: the same timestamp after going back shows that the
        // row was left alone.
        const QString updatedAt = petRow(screen->petId())->value(u"updated_at"_s).toString();
        QTest::mouseClick(child<QPushButton>(*screen, "backStepButton"), Qt::LeftButton);
        QCOMPARE(screen->step(), 0);
        waitSettled(screen, 0);
        QCOMPARE(petRow(screen->petId())->value(u"updated_at"_s).toString(), updatedAt);   // nothing written
        QCOMPARE(petRow(screen->petId())->value(u"name"_s).toString(), u"Unknown"_s);
        // The typed name lives on in the field although it was not saved, so going back loses
        // nothing.
        QCOMPARE(child<FieldText>(*screen, "nameField")->text(), u"Kept"_s);
        // This is the top bar's button, which closes the wizard from the first slide;
        // "backStepButton" used above moves one slide back.
        QTest::mouseClick(child<QToolButton>(*screen, "backButton"), Qt::LeftButton);
        QCOMPARE(closedWith(), QVariant());
        // The page underneath was pushed without a route name, so an empty route means that it is
        // on top again.
        QVERIFY(m_window->route().isEmpty());
    }

    void petIdArgument_data()
    {
        // The first four rows are arguments without a usable id, and the wizard has to start a new
        // pet for them. The text in the last row just marks the case; the body replaces it with
        // the id of a draft it inserts.
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<bool>("continuesDraft");
        QTest::newRow("none") << QVariant() << false;
        QTest::newRow("empty pet_id") << QVariant(QVariantMap{{u"pet_id"_s, QString()}}) << false;
        QTest::newRow("pet_id not a text") << QVariant(QVariantMap{{u"pet_id"_s, 42}}) << false;
        QTest::newRow("not a map") << QVariant(u"pet_id"_s) << false;
        QTest::newRow("a draft's pet_id") << QVariant(QVariantMap{{u"pet_id"_s, u"draft"_s}}) << true;
    }
    void petIdArgument()
    {
        QFETCH(QVariant, arguments);
        QFETCH(bool, continuesDraft);
        QString draftId;
        if (continuesDraft) {
            // Without braces, because the id is later compared as text with screen->petId().
            draftId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            QJsonObject draft{{u"pet_id"_s, draftId}, {u"owner_uid"_s, m_user.id}, {u"name"_s, u"Half done"_s},
                              {u"status"_s, u"draft"_s}, {u"color"_s, u"grey"_s}};
            // Inserted through the app's client, so the draft is written by the signed-in owner.
            toolkit::waitFor(kivo::supabase().from(u"pets"_s).insert(draft).execute());
            arguments = QVariantMap{{u"pet_id"_s, draftId}};
        }
        AddPetScreen *screen = open(arguments);
        QVERIFY(screen);
        if (continuesDraft) {
            QCOMPARE(screen->petId(), draftId);
            // The draft comes back where it was left: its name was written, its birth date not,
            // so the wizard stands on the birth date's step with what was typed.
            QTRY_COMPARE(screen->step(), 2);
            waitSettled(screen, 2);
            QCOMPARE(child<FieldText>(*screen, "nameField")->text(), u"Half done"_s);
            QCOMPARE(child<FieldText>(*screen, "colorField")->text(), u"grey"_s);
            QVERIFY(child<QToolButton>(*screen, "discardDraftButton")->isVisible());
            // The birth date is what the draft lacks, so it has to be picked before this step's
            // Next is enabled.
            pickBirthDate(screen, QDate(2019, 4, 1), QDate::currentDate().addDays(-365));
            next(screen, 3);
            // Continuing has to update the draft's row; a second row would mean that a new pet was
            // started.
            QCOMPARE(ownerPets(m_user.id).size(), 1);
            QCOMPARE(petRow(draftId)->value(u"color"_s).toString(), u"grey"_s);
            QCOMPARE(petRow(draftId)->value(u"name"_s).toString(), u"Half done"_s);   // never "Unknown"
            QCOMPARE(petRow(draftId)->value(u"birthDate"_s).toString(), u"2019-04-01"_s);
        } else {
            // An unusable argument leads to a fresh random id, and the first Next writes a row
            // under it as usual.
            QCOMPARE(QUuid::fromString(screen->petId()).version(), QUuid::Random);
            next(screen, 1);
            QVERIFY(petRow(screen->petId()));
        }
    }

    // Only a dog can be a service dog: a dog's service choice made a cat on an earlier step is
    // dropped, and a cat's last step shows no service dog switch.
    void serviceDog_onlyForADog()
    {
        AddPetScreen *screen = open();
        QVERIFY(screen);
        walkToServiceStep(screen, u"Mia"_s);
        QVERIFY(child<SwitchRow>(*screen, "serviceDogRow")->isVisible());
        QTest::mouseClick(child<SwitchRow>(*screen, "serviceDogRow")->switchButton(), Qt::LeftButton);
        QVERIFY(screen->state().isServiceDog());
        // From slide 4 three Backs lead to 3, 2 and 1. Each waits for the slide to come to rest
        // before the next click.
        for (int step = 3; step >= 1; --step) {
            QTest::mouseClick(child<QPushButton>(*screen, "backStepButton"), Qt::LeftButton);
            QTRY_COMPARE(screen->step(), step);
            waitSettled(screen, step);
        }
        auto *species = child<AppDropdown>(*screen, "speciesDropdown")->box();
        species->setFocus();
        // Changing the species is enough to drop the choice: the checks below run before any save
        // or slide change.
        QTest::keyClick(species, Qt::Key_Down);
        QCOMPARE(screen->state().species(), u"Cat"_s);
        QVERIFY(!screen->state().isServiceDog());
        QCOMPARE(screen->state().serviceType(), u"none"_s);
        // Name and birth date are still filled in from the first walk, so the steps can be passed
        // without typing; next() itself checks that the button is enabled.
        next(screen, 2);
        next(screen, 3);
        next(screen, 4);
        QVERIFY(!child<SwitchRow>(*screen, "serviceDogRow")->isVisible());
        QVERIFY(!child<AppDropdown>(*screen, "serviceTypeDropdown")->isVisible());
        QVERIFY(child<SwitchRow>(*screen, "hasConditionRow")->isVisible());
        m_window->saveScreenshot(u"add-pet-en-5-service-cat"_s);
        const QString petId = screen->petId();
        QTest::mouseClick(child<QPushButton>(*screen, "nextButton"), Qt::LeftButton);
        QCOMPARE(closedWith(), QVariant(true));
        QCOMPARE(petRow(petId)->value(u"is_service_dog"_s).toBool(), false);
    }

    // A draft opened again can be given up: asked first, then its row is gone and the wizard
    // closes with true (the list reloads).
    void draft_discarded()
    {
        const QString draftId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // A row with no more than the placeholder name, as the first Next leaves it.
        toolkit::waitFor(kivo::supabase().from(u"pets"_s).insert(QJsonObject{
            {u"pet_id"_s, draftId}, {u"owner_uid"_s, m_user.id}, {u"name"_s, u"Unknown"_s}, {u"status"_s, u"draft"_s}}).execute());
        AddPetScreen *screen = open(QVariantMap{{u"pet_id"_s, draftId}});
        QVERIFY(screen);
        QTRY_COMPARE(screen->step(), 1);   // nothing but the placeholder: on the name's step
        QCOMPARE(child<FieldText>(*screen, "nameField")->text(), QString());
        auto *discard = child<QToolButton>(*screen, "discardDraftButton");
        QTRY_VERIFY(discard->isVisible());
        QTest::mouseClick(discard, Qt::LeftButton);
        QDialog *question = nullptr;
        // The assignment sits inside the retried expression, so the dialog is looked up again on
        // each try until it is visible.
        QTRY_VERIFY((question = m_window->window().findChild<QDialog *>(u"confirmDialog"_s)) && question->isVisible());
        QTest::mouseClick(child<QPushButton>(*question, "dialogConfirmButton"), Qt::LeftButton);
        QCOMPARE(closedWith(), QVariant(true));
        // The row has to be gone altogether, not just marked.
        QVERIFY(!petRow(draftId));
    }

    void signedOut_saysSoAndCloses()
    {
        toolkit::waitFor(kivo::supabase().auth().signOut());
        // Pushes the route itself instead of using open(), which waits for the route and a pet id,
        // while here the wizard gives up on its own. Storing the result in m_result still lets
        // closedWith() read it.
        auto *nav = &m_window->navigator();
        m_result.emplace(nav->pushNamed(u"/addPet"_s));
        QVERIFY(m_window->waitForSnack(english.userNotSignedIn()));
        QCOMPARE(closedWith(), QVariant());
    }

    void photo_storedUprightAsOwnerPetJpeg()
    {
        AddPetScreen *screen = open();
        QVERIFY(screen);
        const QString picked = writeFile(u"sideways.jpg"_s, sidewaysJpeg());
        // Kept to show at the end that preparing the photo did not alter the owner's own file.
        const QByteArray original = readFile(picked);
        QSignalSpy busy(screen, &AddPetScreen::photoBusyChanged);
        choosePhoto(screen, picked);
        QVERIFY(m_window->waitForSnack(english.imageSelected()));
        // One signal for the start and one for the end. The spy is set up before the photo is
        // chosen, so that the first is not missed.
        QCOMPARE(busy.count(), 2);   // the box was busy while the picture was prepared
        QVERIFY(child<PhotoBox>(*screen, "photoBox")->hasPicture());
        QVERIFY(child<QToolButton>(*screen, "removePhotoButton")->isVisible());
        m_window->saveScreenshot(u"add-pet-en-1-photo-chosen"_s);
        const QString petId = screen->petId();
        walkToServiceStep(screen, u"Photo"_s);
        QTest::mouseClick(child<QPushButton>(*screen, "nextButton"), Qt::LeftButton);
        QCOMPARE(closedWith(), QVariant(true));

        const QString path = petRow(petId)->value(u"image_path"_s).toString();
        // The stored path is the owner's id, a slash, and the pet's id with ".jpg", whatever the
        // picked file was called.
        QCOMPARE(path, m_user.id + u'/' + petId + u".jpg"_s);
        const auto [status, stored] = download(path);
        QCOMPARE(status, 200);
        QBuffer buffer;
        buffer.setData(stored);
        QImageReader reader(&buffer);
        // Has to be off before reading: with it on, a 60x30 picture that merely carried the
        // rotation tag would also come out as 30x60, and the check would prove nothing.
        reader.setAutoTransform(false);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QCOMPARE(reader.read().size(), QSize(30, 60));   // upright in its pixels
        QCOMPARE(readFile(picked), original);
    }

    void photo_chosenThenRemoved_uploadsNothing()
    {
        AddPetScreen *screen = open();
        QVERIFY(screen);
        choosePhoto(screen, writeFile(u"removed.jpg"_s, sidewaysJpeg()));
        QVERIFY(m_window->waitForSnack(english.imageSelected()));
        QTest::mouseClick(child<QToolButton>(*screen, "removePhotoButton"), Qt::LeftButton);
        QVERIFY(!screen->state().image());
        QVERIFY(!child<PhotoBox>(*screen, "photoBox")->hasPicture());
        QVERIFY(!child<QToolButton>(*screen, "removePhotoButton")->isVisible());
        const QString petId = screen->petId();
        // Walks on to the final save, because the removal has to hold there too and not just on
        // the photo slide.
        walkToServiceStep(screen, u"NoPhoto"_s);
        QTest::mouseClick(child<QPushButton>(*screen, "nextButton"), Qt::LeftButton);
        QCOMPARE(closedWith(), QVariant(true));
        QVERIFY(petRow(petId)->value(u"image_path"_s).isNull());
        // Asks for the address the photo would have had. Anything but 200 shows that no file is
        // served there.
        QVERIFY(download(m_user.id + u'/' + petId + u".jpg"_s).first != 200);
    }

    void photo_cancelledPickerChangesNothing()
    {
        AddPetScreen *screen = open();
        QVERIFY(screen);
        QTest::mouseClick(child<PhotoBox>(*screen, "photoBox"), Qt::LeftButton);
        QFileDialog *dialog = fileDialog();
        QVERIFY(dialog);
        dialog->reject();
        // Passes false to look once per try; waiting inside would make each look at an absent
        // dialog run into its time limit.
        QTRY_VERIFY(!fileDialog(false));
        // The screen still answers (and nothing was chosen).
        next(screen, 1);
        QVERIFY(!screen->state().image());
        // Cancelling is not an error, so no message may appear.
        QCOMPARE(m_window->snackText(), QString());
    }

    void badPicture_saysWhyAndKeepsNoPhoto_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<PhotoPreparation::Problem>("problem");
        const QByteArray jpeg = sidewaysJpeg();
        QTest::newRow("not a picture") << QByteArray("%PDF-1.4 not a photo") << PhotoPreparation::Problem::NotAPicture;
        // Cutting off the last third, 300 of 900 bytes for example, keeps the start that
        // identifies a JPEG. The expected problem is therefore "damaged" and not "not a picture".
        QTest::newRow("truncated") << jpeg.left(jpeg.size() * 2 / 3) << PhotoPreparation::Problem::Damaged;
        // A small file whose header claims 10000 x 10000 = 100 million pixels, so the refusal has
        // to come from the claimed size and not from the file's length.
        QTest::newRow("100 megapixels") << hundredMegapixelJpeg() << PhotoPreparation::Problem::TooLarge;
    }
    void badPicture_saysWhyAndKeepsNoPhoto()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(PhotoPreparation::Problem, problem);
        AddPetScreen *screen = open();
        QVERIFY(screen);
        choosePhoto(screen, writeFile(u"bad.jpg"_s, bytes));
        // The expected message is looked up by the same problem value, so each row also checks
        // that the right reason is shown.
        QVERIFY(m_window->waitForSnack(AddPetTexts(u"en"_s).photoProblem(problem)));
        QCOMPARE(toolkit::SnackBar::currentStyle(screen), toolkit::SnackBar::Style::Error);
        QVERIFY(!screen->state().image());
        QVERIFY(!child<PhotoBox>(*screen, "photoBox")->hasPicture());
        QVERIFY(!screen->isPreparingPhoto());
        // The box has to be usable again after a refusal, so that the owner can try another
        // picture.
        QVERIFY(child<PhotoBox>(*screen, "photoBox")->isEnabled());
        const QString petId = screen->petId();
        // The refused picture must not block the rest: the pet is still saved, without an image
        // path.
        walkToServiceStep(screen, u"Bad"_s);
        QTest::mouseClick(child<QPushButton>(*screen, "nextButton"), Qt::LeftButton);
        QCOMPARE(closedWith(), QVariant(true));
        QVERIFY(petRow(petId)->value(u"image_path"_s).isNull());
    }

    void doubleClickOnSave_oneRowOneUpload()
    {
        AddPetScreen *screen = open();
        QVERIFY(screen);
        const QString petId = screen->petId();
        choosePhoto(screen, writeFile(u"twice.jpg"_s, sidewaysJpeg()));
        QVERIFY(m_window->waitForSnack(english.imageSelected()));
        walkToServiceStep(screen, u"Twice"_s);
        QList<QUrl> uploads;
        // Watches the app client's own network manager and keeps just the requests to the picture
        // bucket, so that row saves and other traffic are not counted.
        connect(kivo::supabase().network(), &QNetworkAccessManager::finished, this, [&uploads](QNetworkReply *reply) {
            if (reply->url().path().startsWith(u"/storage/v1/object/pet-images/"_s))
                uploads << reply->url();
        });
        QSignalSpy saving(screen, &AddPetScreen::savingChanged);
        auto *save = child<QPushButton>(*screen, "nextButton");
        QTest::mouseClick(save, Qt::LeftButton);
        // Checked right after the click with no waiting between: the busy state has to be set
        // within the click itself, before a second one can arrive.
        QVERIFY(screen->isSaving());
        QVERIFY(!save->isEnabled());
        QVERIFY(!child<QPushButton>(*screen, "backStepButton")->isEnabled());
        // A double click, another click and Enter all fall into the running save and must not
        // start a second one.
        QTest::mouseDClick(save, Qt::LeftButton);
        QTest::mouseClick(save, Qt::LeftButton);
        QTest::keyClick(screen, Qt::Key_Return);
        QCOMPARE(closedWith(), QVariant(true));
        // The lambda refers to the local list, while the client's network manager lives on after
        // this case, so the connection is cut here.
        disconnect(kivo::supabase().network(), nullptr, this, nullptr);
        // The photo and its thumbnail, once each.
        QCOMPARE(uploads.size(), 2);
        const QString photoPath = u"/storage/v1/object/pet-images/"_s + m_user.id + u"/"_s + petId;
        QStringList paths;
        for (const QUrl &upload : std::as_const(uploads))
            paths << upload.path();
        // The two uploads may finish in either order. Sorted, ".jpg" comes before ".thumb.jpg".
        paths.sort();
        QCOMPARE(paths, QStringList({photoPath + u".jpg"_s, photoPath + u".thumb.jpg"_s}));
        QCOMPARE(ownerPets(m_user.id).size(), 1);
        QCOMPARE(saving.count(), 2);   // busy once, from the first click until the end
        QCOMPARE(saving.constFirst().constFirst().toBool(), true);
    }

    void backendGoneMidWizard_saysSoAndKeepsEverything()
    {
        // The shared client talks to the backend directly, so this case builds a second client
        // whose address is the relay. Port 0 lets the system pick a free port.
        Relay relay(test_backend::url());
        QVERIFY(relay.start());
        supabase::ClientOptions options;
        // Keeps this client's session in memory, apart from that of the shared client.
        options.sessionStore = new supabase::MemorySessionStore;
        auto client = std::make_unique<supabase::Client>(relay.url(), QString::fromLatin1(local_backend::anonKey()),
                                                         options);
        toolkit::waitFor(client->initialize());
        const auto user = test_backend::createConfirmedUser(*client, u"addpet-gone"_s);
        supabase::Client *appClient = &kivo::supabase();
        kivo::installSupabase(client.get());
        // Declared after `client`, so it runs first on leaving: the app's own client is installed
        // again before this one is destroyed, also when a check ends the case early.
        const auto restore = qScopeGuard([appClient] { kivo::installSupabase(appClient); });
        // The wizard reaches the backend through the context its route hands it: this client's.
        m_window->navigator().setRoutes(KiVo::routes(AppContext(*client)));

        AddPetScreen *screen = open();
        QVERIFY(screen);
        next(screen, 1);
        QTest::keyClicks(child<FieldText>(*screen, "nameField")->editor(), u"Milo"_s);
        // Saved before the stop, because a closed server no longer knows its port and the client
        // keeps using the old address.
        const quint16 port = relay.port();
        relay.stop();
        QSignalSpy saving(screen, &AddPetScreen::savingChanged);
        QTest::mouseClick(child<QPushButton>(*screen, "nextButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(AddPetTexts(u"en"_s).saveFailed()));
        // Busy went on and off again, so the failed save has ended and left the wizard usable.
        QTRY_COMPARE(saving.count(), 2);
        // A failed save may not move the wizard on; the typed name and an enabled Next are what
        // the owner needs to repeat it.
        QCOMPARE(screen->step(), 1);
        QCOMPARE(child<FieldText>(*screen, "nameField")->text(), u"Milo"_s);
        QVERIFY(child<QPushButton>(*screen, "nextButton")->isEnabled());

        // Back again: the same Next goes through.
        QVERIFY(relay.start(port));
        // Nothing is typed again: the row below gets "Milo" from what the screen had kept.
        next(screen, 2);
        QCOMPARE(petRow(screen->petId())->value(u"name"_s).toString(), u"Milo"_s);
        pickBirthDate(screen, QDate(2019, 7, 1), QDate::currentDate().addDays(-365));
        next(screen, 3);
        next(screen, 4);

        // The final save fails too, and is then repeated.
        relay.stop();
        QTest::mouseClick(child<SwitchRow>(*screen, "hasConditionRow")->switchButton(), Qt::LeftButton);
        QTest::keyClicks(child<FieldText>(*screen, "conditionNotesField")->editor(), u"allergy"_s);
        QTest::mouseClick(child<QPushButton>(*screen, "nextButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(AddPetTexts(u"en"_s).saveFailed()));
        QTRY_VERIFY(!screen->isSaving());
        QCOMPARE(screen->step(), 4);
        QCOMPARE(child<FieldText>(*screen, "conditionNotesField")->text(), u"allergy"_s);
        // This read works although the relay is down, because petRow() uses the admin client. The
        // row has to be a draft still, not half finished.
        QVERIFY(petRow(screen->petId())->value(u"status"_s).toString() == u"draft"_s);
        QVERIFY(relay.start(port));
        const QString petId = screen->petId();
        QTest::mouseClick(child<QPushButton>(*screen, "nextButton"), Qt::LeftButton);
        QCOMPARE(closedWith(), QVariant(true));
        const auto row = petRow(petId);
        QCOMPARE(row->value(u"status"_s).toString(), u"active"_s);
        QCOMPARE(row->value(u"medical"_s).toObject().value(u"conditionNotes"_s).toString(), u"allergy"_s);
        // Compared with the user created for this case, not m_user, since the wizard ran on the
        // relay's client.
        QCOMPARE(row->value(u"owner_uid"_s).toString(), user.id);
    }

    // Persian: right to left, slides and dots mirrored, and the public message and the closing
    // message in Persian.
    void persian_mirroredAndPublicMessageInPersian()
    {
        m_window->switchLanguage(u"fa"_s);
        // Switches the language back when the case ends, also after a failed check. The name hides
        // the file's `english` texts here; the expected texts come from `persian`.
        const auto english = qScopeGuard([this] { m_window->switchLanguage(u"en"_s); });
        const AppStrings persian(u"fa"_s);
        AddPetScreen *screen = open();
        QVERIFY(screen);
        QVERIFY(screen->isRightToLeft());
        QCOMPARE(child<QLabel>(*screen, "topBarTitle")->text(), persian.addPet());
        auto *back = child<QPushButton>(*screen, "backStepButton");
        auto *nextButton = child<QPushButton>(*screen, "nextButton");
        QCOMPARE(nextButton->text(), persian.next());
        // The positions are compared directly because the layout mirrors the buttons: Back has the
        // larger x in Persian.
        QVERIFY(back->x() > nextButton->x());   // Back on the right, Next on the left
        QCOMPARE(back->width(), nextButton->width());
        auto *dots = child<StepDots>(*screen, "stepDots");
        // The same mirroring for the painted dots: the first of the five stands furthest to the
        // right.
        QVERIFY(dots->dotRect(0).left() > dots->dotRect(4).left());
        m_window->saveScreenshot(u"add-pet-fa-1-photo"_s);

        next(screen, 1);
        // QTest types only ASCII; Persian arrives as an input method would hand it over.
        child<FieldText>(*screen, "nameField")->lineEdit()->insert(u"پیشی"_s);
        m_window->saveScreenshot(u"add-pet-fa-2-basic"_s);
        next(screen, 2);
        // The next slide came in from the left, the reading direction's "forward".
        auto *slides = child<toolkit::PageView>(*screen, "slides");
        QCOMPARE(slides->page(2)->x(), 0);
        pickBirthDate(screen, QDate(2020, 3, 1), QDate::currentDate().addDays(-365));
        // 1 March 2020 is 11 Esfand 1398 in the Persian calendar, written in Persian digits.
        QCOMPARE(child<QLabel>(*screen, "birthDateValue")->text(), u"۱۳۹۸-۱۲-۱۱"_s);
        m_window->saveScreenshot(u"add-pet-fa-3-identity"_s);
        next(screen, 3);
        m_window->saveScreenshot(u"add-pet-fa-4-temperament"_s);
        next(screen, 4);
        QTest::mouseClick(child<SwitchRow>(*screen, "serviceDogRow")->switchButton(), Qt::LeftButton);
        QTest::mouseClick(child<SwitchRow>(*screen, "hasConditionRow")->switchButton(), Qt::LeftButton);
        QCOMPARE(nextButton->text(), persian.save());
        m_window->saveScreenshot(u"add-pet-fa-5-service"_s);
        const QString petId = screen->petId();
        QTest::mouseClick(nextButton, Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(u"حیوان خانگی ذخیره شد و شناسه عمومی ساخته شد ✅"_s));
        QCOMPARE(closedWith(), QVariant(true));
        const QString publicId = petRow(petId)->value(u"public_id"_s).toString();
        // The public message is stored in the language in use at the save, so it has to match the
        // Persian default, not the English one.
        QCOMPARE(publicProfile(publicId)->value(u"message"_s).toString(), persian.defaultLostMessage());
        QCOMPARE(petRow(petId)->value(u"name"_s).toString(), u"پیشی"_s);
    }

    // A wide window keeps the wizard in a readable column (for the pictures).
    void wideWindow_keepsAColumn()
    {
        // Resized before the wizard opens, so it is laid out at this width from the start.
        m_window->window().resize(1280, 1000);
        AddPetScreen *screen = open();
        QVERIFY(screen);
        auto *column = child<QWidget>(*screen, "addPetColumn");
        QTRY_VERIFY(column->width() <= 560);
        // Two pixels of play cover whole-number rounding: a 560 pixel column from x = 360 has its
        // centre at 639, while half of 1280 is 640.
        QVERIFY(std::abs(column->geometry().center().x() - screen->width() / 2) <= 2);
        m_window->saveScreenshot(u"add-pet-en-wide-1-photo"_s);
        next(screen, 1);
        QTest::keyClicks(child<FieldText>(*screen, "nameField")->editor(), u"Luna"_s);
        next(screen, 2);
        m_window->saveScreenshot(u"add-pet-en-wide-3-identity"_s);
    }

private:
    // The widget with keyboard focus in the screen's window (also while the window is not the
    // active one, as after a dialog on the offscreen platform).
    static QWidget *focused(const QWidget *screen) { return screen->window()->focusWidget(); }

    AddPetScreen *open(const QVariant &arguments = {})
    {
        // Kept in a member because the result stays pending until the wizard closes, long after
        // this function has returned.
        m_result.emplace(m_window->navigator().pushNamed(u"/addPet"_s, arguments));
        if (!m_window->waitForRoute(u"/addPet"_s))
            return nullptr;
        auto *screen = m_window->navigator().currentScreen<AddPetScreen>();
        // The pet id is set some time after the screen appears, so the wait makes sure that
        // callers can read it at once. A null result means that the route or the id did not come;
        // callers check for it first.
        if (screen && !QTest::qWaitFor([screen] { return !screen->petId().isEmpty(); }))
            return nullptr;
        return screen;
    }

    // The route's result once the screen has closed.
    QVariant closedWith()
    {
        // Fifteen seconds leave room for the final save with its uploads before the route closes.
        if (!m_result || !QTest::qWaitFor([this] { return m_result->isReady(); }, 15000)) {
            // QFAIL would return without a value, which this function cannot do. The failure is
            // recorded by hand and a text is returned that no case expects.
            QTest::qFail("the wizard did not close", __FILE__, __LINE__);
            return u"still open"_s;
        }
        // Moved out and cleared before the wait, so a result can be taken once; a second call
        // without a new open() reports a failure.
        QCoro::Task<QVariant> task = std::move(*m_result);
        m_result.reset();
        return toolkit::waitFor(std::move(task));
    }

    void waitSettled(AddPetScreen *screen, int step)
    {
        // The step number can change while the slide is still moving, so the wait covers both the
        // page and its motion. A failed check ends just this helper: it is recorded, but the
        // calling case runs on.
        auto *slides = child<toolkit::PageView>(*screen, "slides");
        QTRY_VERIFY(slides->currentIndex() == step && !slides->isMoving());
    }

    // Next on the current step, waiting until the wizard stands on `step`.
    void next(AddPetScreen *screen, int step)
    {
        auto *button = child<QPushButton>(*screen, "nextButton");
        // Checked first, since a click on a disabled button does nothing and would otherwise show
        // up later as a step that is not reached.
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // The wizard changes step after the save has succeeded, so once this passes the row can be
        // read back.
        QTRY_COMPARE(screen->step(), step);
        waitSettled(screen, step);
    }

    // Name, a birth date, then on to the last slide.
    void walkToServiceStep(AddPetScreen *screen, const QString &name)
    {
        // Expects a new wizard on slide 0 and leaves it on slide 4 with nothing chosen there. A
        // photo has to be picked before the call.
        next(screen, 1);
        QTest::keyClicks(child<FieldText>(*screen, "nameField")->editor(), name);
        next(screen, 2);
        pickBirthDate(screen, QDate(2018, 1, 31), QDate::currentDate().addDays(-365));
        next(screen, 3);
        next(screen, 4);
    }

    // Opens the date picker with Pick, checks its range and first day, and picks `date`.
    void pickBirthDate(AddPetScreen *screen, const QDate &date, const QDate &opensOn)
    {
        QTest::mouseClick(child<QPushButton>(*screen, "pickBirthDateButton"), Qt::LeftButton);
        QDialog *dialog = nullptr;
        // Looks the dialog up again on each try, because it may open a little after the click.
        QTRY_VERIFY((dialog = m_window->window().findChild<QDialog *>(u"datePicker"_s)));
        auto *calendar = child<QCalendarWidget>(*dialog, "datePickerCalendar");
        QCOMPARE(calendar->minimumDate(), QDate(1990, 1, 1));
        QCOMPARE(calendar->maximumDate(), QDate::currentDate());
        QCOMPARE(calendar->selectedDate(), opensOn);
        // Sets the day on the calendar and accepts the dialog, which avoids clicking a cell whose
        // place depends on the month.
        calendar->setSelectedDate(date);
        dialog->accept();
        QTRY_COMPARE(screen->state().birthDate(), std::optional<QDate>(date));
        // Waits until the dialog is gone, so that a later call cannot find the old one instead of
        // the one it opened.
        QTRY_VERIFY(!m_window->window().findChild<QDialog *>(u"datePicker"_s));
    }

    QFileDialog *fileDialog(bool wait = true)
    {
        QFileDialog *found = nullptr;
        const auto look = [&found] {
            // The file dialog is searched among all top-level windows by its object name, and
            // hidden ones are passed over.
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible()
                    && dialog->objectName() == u"openFileDialog"_s)
                    found = dialog;
            return found != nullptr;
        };
        // With `wait` the search repeats until the dialog shows or the time runs out; without it
        // there is one look. Either way null means that none was found.
        if (wait)
            (void)QTest::qWaitFor(look);
        else
            look();
        return found;
    }

    // Clicks the photo box and chooses `file` in the real file dialog.
    void choosePhoto(AddPetScreen *screen, const QString &file)
    {
        // Returns as soon as the dialog is accepted, before the picture is prepared, so callers
        // wait for the message that follows.
        QTest::mouseClick(child<PhotoBox>(*screen, "photoBox"), Qt::LeftButton);
        QFileDialog *dialog = fileDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->nameFilters().constFirst().contains(u"*.jpg"_s));
        // The folder is set before the file is selected, so that the dialog already stands where
        // the file is.
        dialog->setDirectory(QFileInfo(file).absolutePath());
        dialog->selectFile(file);
        // QFileDialog makes accept() protected, while it is public in QDialog. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        // Truncating lets the rows of a table reuse one name, as "bad.jpg" does. A failed or short
        // write ends the program, since a case with the wrong bytes would test something else.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // Gives an empty array when the file cannot be opened.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<engine::PluginRegistrar> m_registrar;
    QTemporaryDir m_files;
    std::unique_ptr<ScreenFixture> m_window;
    // Holds the open route's result between open() and closedWith(). Declared after the window, so
    // it is also destroyed before it.
    std::optional<QCoro::Task<QVariant>> m_result;
    test_backend::TestUser m_user;
};

// Supplies main() with a QApplication, which the widgets need. The class is declared in this
// source file, so its generated meta-object code is included below.
QTEST_MAIN(AddPetScreenTest)
#include "add_pet_screen_test.moc"
