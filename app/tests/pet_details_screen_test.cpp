// The pet details screen driven like an owner against the local backend: the form filled from
// stored rows, editing and saving, the deletion, and the QR tab with its tag linking.
#include "engine/engine.h"
#include "l10n/app_strings.h"
#include "app_context.h"
#include "scr/pet_details_screen.h"
#include "scr/qr_tag_scanner_screen.h"
#include "scr/tag_order_screen.h"
#include "services/pet_repository.h"
#include "services/platform_facilities.h"
#include "services/qr_codes.h"
#include "supabase/client.h"
#include "support/test_backend.h"
#include "support/screen_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/spawn.h"
#include "toolkit/switch.h"
#include "toolkit/wait.h"
#include "widgets/app_dropdown.h"
#include "widgets/field_text.h"
#include "widgets/qr_code_view.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected texts for screens shown in English. The screenshot test changes the language and
// therefore sets it back at its end.
const AppStrings english(u"en"_s);

engine::Messenger &messenger()
{
    return *engine::Binding::ensureInitialized().messenger();
}

// A plain lower-case UUID without braces, used as a row id.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Adds the id, the owner and the active status to the given columns, overwriting them if present,
// and returns the new id. It writes through the app's own client, so the tests sign their owner in
// first.
QString insertPet(const QString &ownerId, QJsonObject fields)
{
    const QString petId = newId();
    fields[u"pet_id"_s] = petId;
    fields[u"owner_uid"_s] = ownerId;
    fields[u"status"_s] = u"active"_s;
    toolkit::waitFor(kivo::supabase().from(u"pets"_s).insert(fields).execute());
    return petId;
}

// Fills in only these four fields of Pet and lets the repository create the public id. The name is
// Rex here whatever the stored row says.
QString givePublicId(const QString &petId, const QString &ownerId, const QString &message = u"Call me"_s)
{
    PetRepository repository(kivo::supabase());
    Pet pet;
    pet.petId = petId;
    pet.ownerUid = ownerId;
    pet.name = u"Rex"_s;
    pet.gender = u"male"_s;
    return toolkit::waitFor(repository.ensurePublicId(pet, message));
}

// Reads the row as admin, so the answer does not depend on the app's session or on
// BackendUnreachable. A missing row comes back as an empty map, which the deletion tests rely on.
RowMap storedPet(const QString &petId)
{
    const auto row = toolkit::waitFor(
        test_backend::admin().from(u"pets"_s).select(u"*"_s).eq(u"pet_id"_s, petId).maybeSingle());
    return row.value_or(RowMap());
}

struct Tag
{
    QString serial;
    QString publicId;
};

// A free tag like the demo account's: a serial to type, a public id printed in its QR code.
Tag addFreeTag()
{
    // The 32 hex digits are cut into separate pieces, so the serial does not give away the public
    // id. For 0a1b2c3d4e5f407182... the serial is KIVO-0A1B-2C3D and the public id Kv4e5f407182.
    const QString hex = QUuid::createUuid().toString(QUuid::Id128);
    Tag tag{u"KIVO-"_s + hex.left(4).toUpper() + u"-"_s + hex.mid(4, 4).toUpper(), u"Kv"_s + hex.mid(8, 10)};
    RowMap row;
    row.insert(u"serial"_s, tag.serial);
    row.insert(u"tag_public_id"_s, tag.publicId);
    // The tag starts without an owner; the tests link it later through the scanner or claimQrTag.
    row.insert(u"status"_s, u"unused"_s);
    // Written by the admin client, outside the signed-in owner's session.
    toolkit::waitFor(test_backend::admin().from(u"qr_tags"_s).insert(row).execute());
    return tag;
}

// A stored photo's public address answered: its status, and its bytes when there is one.
std::pair<int, QByteArray> download(const QString &path)
{
    // A manager of its own: the request carries neither the app's session nor its proxy, like that
    // of anyone who has the address.
    QNetworkAccessManager network;
    const QUrl address(kivo::supabase().storage().from(u"pet-images"_s).getPublicUrl(path));
    QNetworkReply *reply = network.get(QNetworkRequest(address));
    QSignalSpy done(reply, &QNetworkReply::finished);
    // The result of the wait is not looked at. If no answer comes within 10 seconds, the missing
    // attribute reads as status 0, which fails a comparison with 200.
    done.wait(10000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    // The body of an error answer is dropped, so it cannot be taken for a picture.
    return {status, status == 200 ? body : QByteArray()};
}

// Pushes `route` with `arguments` and keeps what it is popped with.
std::shared_ptr<std::optional<QVariant>> pushForResult(toolkit::Navigator &navigator, const QString &route,
                                                       const QVariant &arguments)
{
    // The outer optional stays empty until the page is popped. That keeps "still open" apart from
    // "closed with an invalid QVariant".
    auto result = std::make_shared<std::optional<QVariant>>();
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine frame, while captures would vanish with the temporary lambda as soon as this
    // statement ends.
    toolkit::spawn([](toolkit::Navigator *nav, QString name, QVariant args,
                      std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
        // Suspends here until the page is popped. The shared pointer keeps the slot valid even if
        // the test has returned by then.
        const QVariant value = co_await nav->pushNamed(name, args);
        *out = value;
    }(&navigator, route, arguments, result));
    return result;
}

// The dialog on its own (it is a window of its own), for looking at it.
void saveDialogPicture(QDialog *dialog, const QString &name)
{
    // Pictures are saved only when this variable names a directory; in a normal run the call does
    // nothing.
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (!dir.isEmpty() && dialog)
        dialog->grab().save(dir + u"/"_s + name + u".png"_s);
}

QDialog *openDialog(QWidget &window)
{
    // Looked up anew on each poll, because the dialog may not exist yet. After a timeout the
    // result can be null, so callers check it before use.
    QDialog *found = nullptr;
    (void)QTest::qWaitFor([&] {   // the caller checks what was found
        found = window.findChild<QDialog *>(u"confirmDialog"_s);
        return found && found->isVisible();
    });
    return found;
}

// Waits for the dialog and presses one of its buttons. A failed QVERIFY in here leaves only this
// helper, and the calling test carries on with its next line.
void answerDialog(QWidget &window, bool confirm)
{
    QDialog *dialog = openDialog(window);
    QVERIFY(dialog);
    QTest::mouseClick(child<QPushButton>(*dialog, confirm ? "dialogConfirmButton" : "dialogCancelButton"),
                      Qt::LeftButton);
}

// Every request of the app's client goes to a closed port until the scope ends.
class BackendUnreachable
{
public:
    BackendUnreachable()
    {
        QTcpServer probe;
        // Without a port number the system picks a free one. Closing the server then leaves a port
        // with nobody listening, so connections should be refused at once and not run into a long
        // timeout.
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        // Only the app client's network manager gets the proxy. The admin client and the clients
        // made by newClient still reach the backend, so stored rows can be checked meanwhile.
        kivo::supabase().network()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, port));
    }
    // Also runs when a failed check leaves the scope early, so one failure does not cut off the
    // tests that follow. It sets "no proxy" and does not restore an earlier setting.
    ~BackendUnreachable() { kivo::supabase().network()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
};

} // namespace

class PetDetailsScreenTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips the whole class when there is no backend.
        if (!test_backend::prepareAppTests())
            QSKIP("the local backend is not running");
        platform::registerPlatformFacilities();
    }

    void init()
    {
        m_window = std::make_unique<ScreenFixture>();
        // With this page at the bottom, closing the details leaves a depth of 1, which the tests
        // use as the sign that the screen has gone.
        m_window->navigator().push(new QWidget);   // the home screen's place
    }

    void cleanup()
    {
        m_window.reset();
        messenger().setMethodCallHandler(QString(platform::channels::fileSelector), {});
    }

    // The details show the photo and replace it: prepared as the wizard prepares one (at most
    // 2048 px on its long edge), stored under a new name, the old picture removed afterwards.
    void photo_replacedAndTheOldOneRemoved()
    {
        const auto owner = signIn(u"details-photo"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        QTemporaryDir dir;
        // Scaled to 2048 on the long edge, 3000 by 1000 becomes 2048 by 682.67. The height check
        // further down therefore accepts 683 give or take one pixel.
        QImage wide(3000, 1000, QImage::Format_RGB32);
        wide.fill(Qt::red);
        QVERIFY(wide.save(dir.filePath(u"wide.png"_s)));
        QImage small(100, 50, QImage::Format_RGB32);
        small.fill(Qt::blue);
        QVERIFY(small.save(dir.filePath(u"small.png"_s)));
        // Shared with the handler, which reads it on each call. Changing the string later changes
        // what the next choice returns, without registering a new handler.
        auto picked = std::make_shared<QString>(dir.filePath(u"wide.png"_s));
        messenger().setMethodCallHandler(QString(platform::channels::fileSelector),
                                         [picked](QString, QVariant) -> QCoro::Task<QVariant> { co_return *picked; });
        PetDetailsScreen *screen = open(petId);
        QVERIFY(screen);
        auto *change = child<QPushButton>(*screen, "changePhotoButton");
        QTest::mouseClick(change, Qt::LeftButton);
        // The click returns long before the upload is done, so the stored row is polled until it
        // names a picture.
        QTRY_VERIFY_WITH_TIMEOUT(!storedPet(petId).value(u"image_path"_s).toString().isEmpty(), 15000);
        const QString first = storedPet(petId).value(u"image_path"_s).toString();
        // The path is built as owner id, slash, pet id, dot; the part after the dot differs
        // between pictures.
        QVERIFY2(first.startsWith(owner.id + u'/' + petId + u'.'), qPrintable(first));
        // The row is written before the screen has necessarily taken over the new path, hence
        // another wait.
        QTRY_COMPARE(screen->imagePath(), first);
        QCOMPARE(m_window->snackText(), u"Photo updated."_s);
        // Fetched over the public address, which proves that the file was stored and not just its
        // path.
        const auto [status, bytes] = download(first);
        QCOMPARE(status, 200);
        const QImage stored = QImage::fromData(bytes);
        QCOMPARE(stored.width(), 2048);
        QVERIFY(qAbs(stored.height() - 683) <= 1);

        *picked = dir.filePath(u"small.png"_s);
        QTest::mouseClick(change, Qt::LeftButton);
        // A different path is the sign that the second upload is through. Under the same name the
        // row would look unchanged.
        QTRY_VERIFY_WITH_TIMEOUT(storedPet(petId).value(u"image_path"_s).toString() != first, 15000);
        const QString second = storedPet(petId).value(u"image_path"_s).toString();
        QTRY_COMPARE(screen->imagePath(), second);
        // The old file is checked only once the photo work has ended, since its removal comes
        // after the new path is stored.
        QTRY_VERIFY(!screen->isPhotoBusy());
        QCOMPARE(download(second).first, 200);
        QVERIFY(download(first).first != 200);   // the old picture is gone
    }

    // ---- opening ----

    void opening_initialTab_data()
    {
        // Held as QVariant because the type of the argument matters as much as its value.
        QTest::addColumn<QVariant>("tab");
        QTest::addColumn<int>("shown");
        QTest::newRow("1") << QVariant(1) << 1;
        QTest::newRow("3") << QVariant(3) << 3;
        // The tabs are numbered 0 to 3, so 4 lies just past the end. Such a value falls back to
        // the first tab and is not clamped to the last.
        QTest::newRow("4") << QVariant(4) << 0;
        QTest::newRow("-1") << QVariant(-1) << 0;
        // Neither text nor a floating-point 2.0 is converted to an index, although both could be
        // read as 2.
        QTest::newRow("text 2") << QVariant(u"2"_s) << 0;
        QTest::newRow("2.0") << QVariant(2.0) << 0;
    }

    void opening_initialTab()
    {
        QFETCH(QVariant, tab);
        QFETCH(int, shown);
        const auto owner = signIn(u"details-tab"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Tabby"_s}});
        PetDetailsScreen *screen = open(petId, tab);
        QVERIFY(screen);
        QCOMPARE(child<QTabWidget>(*screen, "petTabs")->currentIndex(), shown);
    }

    void opening_withoutPetOrUser_saysSoAndCloses_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("message");
        // Told in the UI language (the catalogue's text for a missing user).
        const QString notOpened = u"This pet could not be opened."_s;
        QTest::newRow("no arguments") << true << QVariant() << notOpened;
        QTest::newRow("empty id") << true << QVariant(QVariantMap{{u"pet_id"_s, u""_s}}) << notOpened;
        QTest::newRow("id not text") << true << QVariant(QVariantMap{{u"pet_id"_s, 7}}) << notOpened;
        // The id belongs to no stored row. The message is still the one about the user, so the
        // session is checked before the pet is looked for.
        QTest::newRow("signed out") << false << QVariant(QVariantMap{{u"pet_id"_s, newId()}}) << english.userNotSignedIn();
    }

    void opening_withoutPetOrUser_saysSoAndCloses()
    {
        QFETCH(bool, signedIn);
        QFETCH(QVariant, arguments);
        QFETCH(QString, message);
        if (signedIn)
            signIn(u"details-open"_s);
        else
            toolkit::waitFor(kivo::supabase().auth().signOut());
        auto &navigator = m_window->navigator();
        // Pushed directly and not through open(), which would wait for a filled form that never
        // comes in these cases.
        navigator.pushNamed(u"/petDetails"_s, arguments);
        QVERIFY(m_window->waitForSnack(message));
        // Only the placeholder page from init is left.
        QTRY_COMPARE(navigator.depth(), 1);
    }

    // ---- the form ----

    void fill_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QJsonObject>("shown");   // only the entries named are checked

        // Builds an object from pairs whose values may have different types. The keys of the first
        // object are database columns; those of the second are this test's own names, resolved in
        // fill().
        const auto obj = [](std::initializer_list<std::pair<QString, QJsonValue>> entries) {
            QJsonObject object;
            for (const auto &[key, value] : entries)
                object.insert(key, value);
            return object;
        };
        // A row with nothing but a name fixes the defaults: species Dog, gender unknown, service
        // type none, switches off.
        QTest::newRow("absent values")
            << obj({{u"name"_s, u"Rex"_s}})
            << obj({{u"name"_s, u"Rex"_s}, {u"species"_s, u"Dog"_s}, {u"gender"_s, u"unknown"_s}, {u"birth"_s, u""_s},
                    {u"social"_s, false}, {u"serviceType"_s, u"none"_s}, {u"lost"_s, false}});
        // The stored date-time is cut to its day, and the time part does not appear in the field.
        QTest::newRow("stored date-time shown as its day")
            << obj({{u"name"_s, u"Rex"_s}, {u"birthDate"_s, u"2021-03-05T00:00:00.000"_s}, {u"species"_s, u"Cat"_s},
                    {u"gender"_s, u"female"_s}, {u"color"_s, u"Grey"_s}, {u"distinctMarks"_s, u"Torn ear"_s}})
            << obj({{u"birth"_s, u"2021-03-05"_s}, {u"species"_s, u"Cat"_s}, {u"gender"_s, u"female"_s},
                    {u"color"_s, u"Grey"_s}, {u"marks"_s, u"Torn ear"_s}});
        QTest::newRow("stored text that is no date shown as it is")
            << obj({{u"name"_s, u"Rex"_s}, {u"birthDate"_s, u"not a date"_s}}) << obj({{u"birth"_s, u"not a date"_s}});
        // The temperament may be stored as an object or as text holding JSON; both are read. A key
        // that is missing from it, trained in this case, counts as off.
        QTest::newRow("temperament as JSON text")
            << obj({{u"name"_s, u"Rex"_s}, {u"temperament"_s, u"{\"social\": true, \"notes\": \"calm\"}"_s}})
            << obj({{u"social"_s, true}, {u"trained"_s, false}, {u"notes"_s, u"calm"_s}});
        // The flag is on if either place says true, so a false in the document does not switch off
        // the row's own flag.
        QTest::newRow("row flag wins over false in document")
            << obj({{u"name"_s, u"Rex"_s}, {u"isSocial"_s, true}, {u"temperament"_s, obj({{u"isSocial"_s, false}})}})
            << obj({{u"social"_s, true}});
        // Only a JSON boolean counts. The text "true" leaves the switch off, while the real true
        // beside it is taken.
        QTest::newRow("text true does not count")
            << obj({{u"name"_s, u"Rex"_s}, {u"temperament"_s, obj({{u"isSocial"_s, u"true"_s}, {u"isTrained"_s, true}})}})
            << obj({{u"social"_s, false}, {u"trained"_s, true}});
        // Text that does not parse is treated as an empty document. The flag in the row itself
        // still counts, so trained stays on.
        QTest::newRow("malformed JSON text is empty")
            << obj({{u"name"_s, u"Rex"_s}, {u"isTrained"_s, true}, {u"temperament"_s, u"{social: yes"_s}})
            << obj({{u"social"_s, false}, {u"trained"_s, true}, {u"notes"_s, u""_s}});
        // The type is matched with its case: the dropdown's own value is diabetes, so Diabetes is
        // unknown and shown as none. The service dog flag is kept regardless.
        QTest::newRow("service type Diabetes reads none")
            << obj({{u"name"_s, u"Rex"_s}, {u"serviceDog"_s, obj({{u"isServiceDog"_s, true}, {u"type"_s, u"Diabetes"_s}})}})
            << obj({{u"serviceDog"_s, true}, {u"serviceType"_s, u"none"_s}});
        QTest::newRow("service type guide reads none")
            << obj({{u"name"_s, u"Rex"_s}, {u"serviceDog"_s, obj({{u"isServiceDog"_s, true}, {u"type"_s, u"guide"_s}})}})
            << obj({{u"serviceType"_s, u"none"_s}});
        // Covers two things together: the document given as JSON text, and spaces around the type
        // being removed before it is matched.
        QTest::newRow("service type trimmed")
            << obj({{u"name"_s, u"Rex"_s}, {u"serviceDog"_s, u"{\"isServiceDog\": true, \"type\": \" blind_assist \"}"_s}})
            << obj({{u"serviceDog"_s, true}, {u"serviceType"_s, u"blind_assist"_s}});
        // Unlike the social and trained flags, these two are read only from their documents, so
        // the same information at the top of the row is ignored.
        QTest::newRow("top-level service flag not read")
            << obj({{u"name"_s, u"Rex"_s}, {u"is_service_dog"_s, true}, {u"hasCondition"_s, true}})
            << obj({{u"serviceDog"_s, false}, {u"condition"_s, false}});
        QTest::newRow("medical")
            << obj({{u"name"_s, u"Rex"_s}, {u"medical"_s, obj({{u"hasCondition"_s, true}, {u"conditionNotes"_s, u"Insulin"_s}})}})
            << obj({{u"condition"_s, true}, {u"conditionNotes"_s, u"Insulin"_s}});
        QTest::newRow("lost object")
            << obj({{u"name"_s, u"Rex"_s}, {u"lost"_s, obj({{u"enabled"_s, true}})}}) << obj({{u"lost"_s, true}});
        // The lost value must be a real object. Here JSON text is not parsed, in contrast to the
        // temperament and service dog documents.
        QTest::newRow("lost as JSON text is off")
            << obj({{u"name"_s, u"Rex"_s}, {u"lost"_s, u"{\"enabled\": true}"_s}}) << obj({{u"lost"_s, false}});
    }

    void fill()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QJsonObject, shown);
        const auto owner = signIn(u"details-fill"_s);
        PetDetailsScreen *screen = open(insertPet(owner.id, row));
        QVERIFY(screen);
        // Gathers what the screen shows under the short names used in the table, so a data row can
        // name just the entries it cares about.
        const QHash<QString, QJsonValue> actual = {
            {u"name"_s, child<FieldText>(*screen, "nameField")->lineEdit()->text()},
            {u"species"_s, screen->species()},
            {u"gender"_s, screen->gender()},
            {u"birth"_s, child<FieldText>(*screen, "birthDateField")->lineEdit()->text()},
            {u"color"_s, child<FieldText>(*screen, "colorField")->lineEdit()->text()},
            {u"marks"_s, child<FieldText>(*screen, "distinctMarksField")->textEdit()->toPlainText()},
            {u"social"_s, child<toolkit::Switch>(*screen, "socialSwitch")->isChecked()},
            {u"trained"_s, child<toolkit::Switch>(*screen, "trainedSwitch")->isChecked()},
            {u"notes"_s, child<FieldText>(*screen, "temperamentNotesField")->textEdit()->toPlainText()},
            {u"serviceDog"_s, child<toolkit::Switch>(*screen, "serviceDogSwitch")->isChecked()},
            {u"serviceType"_s, screen->serviceType()},
            {u"condition"_s, child<toolkit::Switch>(*screen, "conditionSwitch")->isChecked()},
            {u"conditionNotes"_s, child<FieldText>(*screen, "conditionNotesField")->textEdit()->toPlainText()},
            {u"lost"_s, screen->lostMode()},
        };
        for (auto it = shown.begin(); it != shown.end(); ++it) {
            // Guards against a misspelt name in the table, which would otherwise be compared with
            // a default value and fail with a misleading message.
            QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(actual.value(it.key()), it.value());
        }
        // Read-only outside edit mode, yet enabled: reached by Tab and read at full contrast.
        QVERIFY(child<FieldText>(*screen, "nameField")->lineEdit()->isReadOnly());
        // Read-only and disabled are different states here: the switch refuses changes but can
        // still take the focus.
        auto *social = child<toolkit::Switch>(*screen, "socialSwitch");
        QVERIFY(social->isReadOnly() && social->isEnabled());
        QVERIFY(!child<AppDropdown>(*screen, "speciesDropdown")->isEditable());
    }

    // What the edit save writes, with the switches' side effects and the lost flag as read.
    void save_writesTheEditedRow()
    {
        const auto owner = signIn(u"details-save"_s);
        // The pet starts as lost. This test never touches that flag, so it must come through the
        // save unchanged.
        QJsonObject lost{{u"enabled"_s, true}};
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}, {u"lost"_s, lost},
                                                   {u"birthDate"_s, u"2020-01-01"_s}});
        // The pet has its public profile before the save, so creating one is not part of this
        // case.
        givePublicId(petId, owner.id);
        PetDetailsScreen *screen = open(petId);
        QVERIFY(screen);
        auto *edit = child<QToolButton>(*screen, "editToggleButton");
        QTest::mouseClick(edit, Qt::LeftButton);
        QVERIFY(screen->isEditMode());
        QVERIFY(child<QToolButton>(*screen, "saveButton")->isVisible());

        auto *name = child<FieldText>(*screen, "nameField")->lineEdit();
        name->clear();
        // The spaces at both ends must be gone from the stored row, which is compared with Rexy
        // below.
        QTest::keyClicks(name, u"  Rexy  "_s);
        // The birth date is picked, never typed into the form: a typed 12/05/2020 is refused by
        // the picker, the day typed as year-month-day is kept.
        auto *birth = child<FieldText>(*screen, "birthDateField")->lineEdit();
        QVERIFY(birth->isReadOnly());
        QTest::mouseClick(child<QPushButton>(*screen, "pickBirthDateButton"), Qt::LeftButton);
        QDialog *picker = nullptr;
        QTRY_VERIFY((picker = m_window->window().findChild<QDialog *>(u"datePicker"_s)) && picker->isVisible());
        auto *typed = child<QLineEdit>(*picker, "datePickerField");
        // Selects the old text so that typing replaces it and does not add to it.
        typed->selectAll();
        QTest::keyClicks(typed, u"12/05/2020"_s);
        QTest::keyClick(typed, Qt::Key_Return);
        // The picker stays open on a text it does not accept, so the form keeps its earlier date.
        QVERIFY(picker->isVisible());
        typed->selectAll();
        QTest::keyClicks(typed, u"2020-05-12"_s);
        QTest::keyClick(typed, Qt::Key_Return);
        // The picker hands its result over asynchronously, so the date is waited for before the
        // field's text is compared.
        QTRY_COMPARE(screen->birthDate(), std::optional<QDate>(QDate(2020, 5, 12)));
        QCOMPARE(birth->text(), u"2020-05-12"_s);
        auto *serviceDog = child<toolkit::Switch>(*screen, "serviceDogSwitch");
        auto *serviceTypeDropdown = child<AppDropdown>(*screen, "serviceTypeDropdown");
        auto *serviceType = serviceTypeDropdown->box();
        // The type can be chosen only in edit mode and with the service dog switch on.
        QVERIFY(!serviceTypeDropdown->isEditable());
        QTest::mouseClick(serviceDog, Qt::LeftButton);
        QVERIFY(serviceTypeDropdown->isEditable());
        serviceType->setCurrentIndex(1);
        // Setting the index from code does not emit activated, which QComboBox reserves for a
        // choice by the user. It is emitted by hand so that the screen takes the new type over.
        Q_EMIT serviceType->activated(1);
        QCOMPARE(screen->serviceType(), u"diabetes"_s);
        // The stored document checked below shows that none was written and not the diabetes
        // chosen before.
        QTest::mouseClick(serviceDog, Qt::LeftButton);   // off again: the type goes back to none
        auto *condition = child<toolkit::Switch>(*screen, "conditionSwitch");
        auto *notes = child<FieldText>(*screen, "conditionNotesField")->textEdit();
        QTest::mouseClick(condition, Qt::LeftButton);
        QTest::keyClicks(notes, u"Insulin"_s);
        QTest::mouseClick(condition, Qt::LeftButton);   // off: the notes are cleared
        // Cleared as soon as the switch goes off, not only when the row is saved.
        QCOMPARE(notes->toPlainText(), QString());
        QTest::mouseClick(child<toolkit::Switch>(*screen, "socialSwitch"), Qt::LeftButton);

        // One save gives two changes, on and off. If the second click below started another save,
        // more than two would be counted.
        QSignalSpy saving(screen, &PetDetailsScreen::savingChanged);
        auto *save = child<QToolButton>(*screen, "saveButton");
        QTest::mouseClick(save, Qt::LeftButton);
        QTest::mouseClick(save, Qt::LeftButton);   // ignored while the first save runs
        QVERIFY(m_window->waitForSnack(english.saved()));
        QCOMPARE(saving.size(), 2);
        // A successful save also leaves edit mode.
        QVERIFY(!screen->isEditMode());

        const RowMap row = storedPet(petId);
        QCOMPARE(row.value(u"name"_s).toString(), u"Rexy"_s);
        QCOMPARE(row.value(u"birthDate"_s).toString(), u"2020-05-12"_s);
        // The whole document is compared, so an unexpected extra key would fail the test as well.
        QCOMPARE(row.value(u"serviceDog"_s).toObject(),
                 QJsonObject({{u"isServiceDog"_s, false}, {u"type"_s, u"none"_s}}));
        QCOMPARE(row.value(u"medical"_s).toObject(),
                 QJsonObject({{u"hasCondition"_s, false}, {u"conditionNotes"_s, u""_s}}));
        // The social flag is written in two places, inside the temperament document and as a
        // column of the row. Both have to agree, because reading takes a true from either.
        QCOMPARE(row.value(u"temperament"_s).toObject().value(u"social"_s), QJsonValue(true));
        QCOMPARE(row.value(u"isSocial"_s), QJsonValue(true));
        QCOMPARE(row.value(u"lost"_s).toObject().value(u"enabled"_s), QJsonValue(true));
        // The trailing Z marks the time of the change as UTC.
        QVERIFY(row.value(u"lost"_s).toObject().value(u"updated_at"_s).toString().endsWith(u'Z'));
        // The form offers nothing for vaccinations here, and the save leaves the column null.
        QVERIFY(row.value(u"vaccinations"_s).isNull());

        // A removed birth date is stored as null.
        QTest::mouseClick(edit, Qt::LeftButton);
        // The screen is back in edit mode at this point; the button empties the date that the
        // first save stored.
        QTest::mouseClick(child<QPushButton>(*screen, "clearBirthDateButton"), Qt::LeftButton);
        QCOMPARE(birth->text(), QString());
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY(!screen->isEditMode());
        // Null and not an empty text.
        QVERIFY(storedPet(petId).value(u"birthDate"_s).isNull());
    }

    void save_emptyName_refusedAndStaysInEditMode()
    {
        const auto owner = signIn(u"details-noname"_s);
        PetDetailsScreen *screen = open(insertPet(owner.id, {{u"name"_s, u"Rex"_s}}));
        QVERIFY(screen);
        QTest::mouseClick(child<QToolButton>(*screen, "editToggleButton"), Qt::LeftButton);
        // Spaces alone count as an empty name. The text is set directly, as the typing itself is
        // not what is tested here.
        child<FieldText>(*screen, "nameField")->lineEdit()->setText(u"   "_s);
        QTest::mouseClick(child<QToolButton>(*screen, "saveButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(english.nameRequired()));
        // The owner can correct the name at once without opening the form for editing again.
        QVERIFY(screen->isEditMode());
    }

    // A save that cannot reach the backend says why in words and offers to try again; edit mode
    // and the typed values stay, and the retry once the backend answers saves them.
    void save_backendUnreachable_saysWhyAndRetries()
    {
        const auto owner = signIn(u"details-savefail"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        PetDetailsScreen *screen = open(petId);
        QVERIFY(screen);
        QTest::mouseClick(child<QToolButton>(*screen, "editToggleButton"), Qt::LeftButton);
        QTest::keyClicks(child<FieldText>(*screen, "colorField")->lineEdit(), u"Brown"_s);
        QDialog *dialog = nullptr;
        {
            // Put in place after the screen has loaded, so just the save fails. The scope closes
            // before the retry, which then reaches the backend again.
            BackendUnreachable offline;
            QSignalSpy saving(screen, &PetDetailsScreen::savingChanged);
            QTest::mouseClick(child<QToolButton>(*screen, "saveButton"), Qt::LeftButton);
            // Waits inside the scope for saving to go on and off again. Ending the scope earlier
            // could let the request through.
            QTRY_COMPARE(saving.size(), 2);
            dialog = openDialog(m_window->window());
            QVERIFY(dialog);
        }
        // A connection problem has its own wording, not the network library's error text.
        QCOMPARE(child<QLabel>(*dialog, "dialogText")->text(), english.noConnection());
        QVERIFY(screen->isEditMode());
        QCOMPARE(child<FieldText>(*screen, "colorField")->lineEdit()->text(), u"Brown"_s);
        saveDialogPicture(dialog, u"details-save-failed-en"_s);
        // The confirm button repeats the save with the values still in the form, so nothing has to
        // be typed again.
        QTest::mouseClick(child<QPushButton>(*dialog, "dialogConfirmButton"), Qt::LeftButton);   // try again
        QVERIFY(m_window->waitForSnack(english.saved()));
        QVERIFY(!screen->isEditMode());
        QCOMPARE(storedPet(petId).value(u"color"_s).toString(), u"Brown"_s);
    }

    // Changes are never left silently: the close icon, Back and closing the window ask Save /
    // Discard / Cancel. Cancel stays in edit mode with the changes; Discard shows the stored values
    // again (and goes on leaving); Save writes them first. Without changes nothing is asked.
    void unsavedChanges_askBeforeLeaving_data()
    {
        QTest::addColumn<QString>("how");      // "close icon", "back", "window"
        QTest::addColumn<QString>("answer");   // "Cancel", "Discard", "Save"
        // Three ways of leaving times three answers gives nine rows, each with its own name in the
        // test output.
        for (const QString &how : {u"close icon"_s, u"back"_s, u"window"_s})
            for (const QString &answer : {u"Cancel"_s, u"Discard"_s, u"Save"_s})
                QTest::addRow("%s, %s", qPrintable(how), qPrintable(answer)) << how << answer;
    }
    void unsavedChanges_askBeforeLeaving()
    {
        QFETCH(QString, how);
        QFETCH(QString, answer);
        const auto owner = signIn(u"details-unsaved"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}, {u"color"_s, u"Grey"_s}});
        // Gives Back a named page to arrive at. The placeholder from init was pushed without a
        // route, so waitForRoute could not recognise it.
        m_window->navigator().pushNamed(u"/home"_s);
        PetDetailsScreen *screen = open(petId);
        QVERIFY(screen);
        // Turns null when the screen is destroyed, so the Cancel branch can check that it still
        // exists before using it.
        QPointer<PetDetailsScreen> watched(screen);
        auto *edit = child<QToolButton>(*screen, "editToggleButton");
        auto *color = child<FieldText>(*screen, "colorField")->lineEdit();
        // Does the leaving step named in the data row. Closing the window is a request that the
        // app may refuse while it asks.
        const auto leave = [&] {
            if (how == u"close icon")
                QTest::mouseClick(edit, Qt::LeftButton);
            else if (how == u"back")
                QTest::keyClick(screen, Qt::Key_Escape);
            else
                m_window->window().close();
        };
        // Without changes, leaving edit mode asks nothing.
        QTest::mouseClick(edit, Qt::LeftButton);
        // The same button opens and closes edit mode, so this second click leaves it with nothing
        // changed.
        QTest::mouseClick(edit, Qt::LeftButton);
        QVERIFY(!screen->isEditMode());
        QVERIFY(!m_window->window().findChild<QDialog *>(u"unsavedDialog"_s));

        QTest::mouseClick(edit, Qt::LeftButton);
        color->clear();
        // Typing replaces the stored Grey with Brown; from here on the colour tells which of the
        // two values survived.
        QTest::keyClicks(color, u"Brown"_s);
        QVERIFY(screen->hasUnsavedChanges());
        leave();
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->window().findChild<QDialog *>(u"unsavedDialog"_s)) && dialog->isVisible());
        QVERIFY(m_window->window().isVisible());   // the window waits for the answer
        saveDialogPicture(dialog, u"details-unsaved-en"_s);
        // The button names are composed from the answer, for example unsavedDiscardButton for
        // Discard.
        QTest::mouseClick(child<QPushButton>(*dialog, qPrintable(u"unsaved"_s + answer + u"Button"_s)), Qt::LeftButton);
        if (answer == u"Cancel") {
            // Gives pending events time to run, so a leave that went on despite Cancel would show
            // in the checks below.
            m_window->settle();
            QVERIFY(watched && screen->isEditMode());
            QCOMPARE(color->text(), u"Brown"_s);
            QVERIFY(m_window->window().isVisible());
            QCOMPARE(storedPet(petId).value(u"color"_s).toString(), u"Grey"_s);
            return;
        }
        // The save runs in the background, so the stored row is waited for before the effect of
        // leaving is checked.
        if (answer == u"Save")
            QTRY_COMPARE_WITH_TIMEOUT(storedPet(petId).value(u"color"_s).toString(), u"Brown"_s, 15000);
        // Leaving by the close icon keeps the screen open, so its field can still be read: Brown
        // after Save, Grey again after Discard. With the other two ways, the screen may be gone.
        if (how == u"close icon") {
            QTRY_VERIFY(!screen->isEditMode());
            QCOMPARE(color->text(), answer == u"Save" ? u"Brown"_s : u"Grey"_s);
        } else if (how == u"back") {
            QVERIFY(m_window->waitForRoute(u"/home"_s));
        } else {
            QTRY_VERIFY(!m_window->window().isVisible());
        }
        // Checked for all three ways of leaving: Discard must not have written anything.
        QCOMPARE(storedPet(petId).value(u"color"_s).toString(), answer == u"Save" ? u"Brown"_s : u"Grey"_s);
    }

    // The form is filled once: rows arriving later (another device, or while editing) never
    // overwrite what the screen shows; leaving edit mode with them asks first.
    void laterRows_neverRefillTheForm()
    {
        const auto owner = signIn(u"details-refill"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        PetDetailsScreen *screen = open(petId);
        QVERIFY(screen);
        // The screen owns its row stream as a child object, which lets the test watch what arrives
        // without any help from the screen.
        auto *stream = screen->findChild<PetRowStream *>();
        QVERIFY(stream);
        QSignalSpy rows(stream, &PetRowStream::data);

        QTest::mouseClick(child<QToolButton>(*screen, "editToggleButton"), Qt::LeftButton);
        auto *name = child<FieldText>(*screen, "nameField")->lineEdit();
        name->clear();
        QTest::keyClicks(name, u"Typed"_s);
        // The admin client plays the other device, changing one field that is being edited and one
        // that is not.
        toolkit::waitFor(test_backend::admin().from(u"pets"_s).update({{u"name"_s, u"Remote"_s}, {u"color"_s, u"Red"_s}})
                             .eq(u"pet_id"_s, petId).execute());
        // Waits until the new row has really arrived. Without this, the checks below would pass
        // simply because nothing had come yet.
        QTRY_COMPARE_WITH_TIMEOUT(stream->latest().value(u"name"_s).toString(), u"Remote"_s, 30000);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(name->text(), u"Typed"_s);
        // The colour was never edited and still does not show Red: a later row fills no field at
        // all, not just none that was typed into.
        QCOMPARE(child<FieldText>(*screen, "colorField")->lineEdit()->text(), QString());

        // Leaving edit mode with the typed name asks first; Cancel keeps it on screen.
        QTest::mouseClick(child<QToolButton>(*screen, "editToggleButton"), Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->window().findChild<QDialog *>(u"unsavedDialog"_s)) && dialog->isVisible());
        QTest::mouseClick(child<QPushButton>(*dialog, "unsavedCancelButton"), Qt::LeftButton);
        // The dialog must be gone before edit mode is checked, because the answer is handled only
        // as it closes.
        QTRY_VERIFY(!m_window->window().findChild<QDialog *>(u"unsavedDialog"_s));
        QVERIFY(screen->isEditMode());
        QCOMPARE(name->text(), u"Typed"_s);
    }

    void deletedElsewhere_saysSoAndCloses()
    {
        const auto owner = signIn(u"details-gone"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        // Pushed through pushForResult, since this test needs the value that the screen closes
        // with.
        const auto result = pushForResult(m_window->navigator(), u"/petDetails"_s, QVariantMap{{u"pet_id"_s, petId}});
        // The row is deleted only after the form was filled; otherwise the screen would be opening
        // a pet that was never there, which is another case.
        QTRY_VERIFY(m_window->navigator().currentScreen<PetDetailsScreen>()
                    && m_window->navigator().currentScreen<PetDetailsScreen>()->isFilled());
        toolkit::waitFor(test_backend::admin().from(u"pets"_s).remove().eq(u"pet_id"_s, petId).execute());
        QVERIFY(m_window->waitForSnack(u"This pet no longer exists."_s));
        QTRY_VERIFY(result->has_value());
        // The same result as after a deletion on this screen, so the page below cannot tell the
        // two apart and needs no second case.
        QCOMPARE(result->value(), QVariant(true));
    }

    // ---- deletion ----

    void delete_confirmed_removesAndClosesWithTrue()
    {
        const auto owner = signIn(u"details-delete"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        givePublicId(petId, owner.id);
        // The pop value is part of what is tested, so open() would not do here.
        const auto result = pushForResult(m_window->navigator(), u"/petDetails"_s, QVariantMap{{u"pet_id"_s, petId}});
        QTRY_VERIFY(m_window->navigator().currentScreen<PetDetailsScreen>()
                    && m_window->navigator().currentScreen<PetDetailsScreen>()->isFilled());
        // Fetched after the wait, when the current page is known to be a filled details screen.
        auto *screen = m_window->navigator().currentScreen<PetDetailsScreen>();
        QTest::mouseClick(child<QPushButton>(*screen, "deletePetButton"), Qt::LeftButton);
        QDialog *dialog = openDialog(m_window->window());
        QVERIFY(dialog);
        // The question names the pet, which shows that the name was put into the text.
        QCOMPARE(child<QLabel>(*dialog, "dialogText")->text(), english.deletePetConfirmations(u"Rex"_s));
        saveDialogPicture(dialog, u"details-delete-dialog-en"_s);
        QTest::mouseClick(child<QPushButton>(*dialog, "dialogConfirmButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(english.petDeletedSuccessfully()));
        QTRY_VERIFY(result->has_value());
        QCOMPARE(result->value(), QVariant(true));
        // An empty map means that the row itself is gone and not merely marked as deleted.
        QVERIFY(storedPet(petId).isEmpty());
    }

    void delete_dismissed_deletesNothing_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel") << false;
        QTest::newRow("escape") << true;
    }

    void delete_dismissed_deletesNothing()
    {
        QFETCH(bool, escape);
        const auto owner = signIn(u"details-keep"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        PetDetailsScreen *screen = open(petId);
        QVERIFY(screen);
        QTest::mouseClick(child<QPushButton>(*screen, "deletePetButton"), Qt::LeftButton);
        QDialog *dialog = openDialog(m_window->window());
        QVERIFY(dialog);
        // Both ways of dismissing must count as a no: the Cancel button and Escape.
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(child<QPushButton>(*dialog, "dialogCancelButton"), Qt::LeftButton);
        // Waits for the dialog to go, so that the checks below look at the state after the answer.
        QTRY_VERIFY(!m_window->window().findChild<QDialog *>(u"confirmDialog"_s));
        // Something that comes after: the pet is still there and the screen still shown.
        QCOMPARE(storedPet(petId).value(u"name"_s).toString(), u"Rex"_s);
        QCOMPARE(m_window->navigator().currentPage(), screen);
    }

    void delete_failing_saysSoAndStays()
    {
        const auto owner = signIn(u"details-delfail"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        PetDetailsScreen *screen = open(petId);
        QVERIFY(screen);
        QTest::mouseClick(child<QPushButton>(*screen, "deletePetButton"), Qt::LeftButton);
        {
            // Starts after the form has loaded and the question was asked, so the deletion is the
            // first request to fail. It ends once the failure has been reported.
            BackendUnreachable offline;
            answerDialog(m_window->window(), true);
            QVERIFY(m_window->waitForSnack(english.deleteFailed()));
        }
        QCOMPARE(m_window->navigator().currentPage(), screen);
        // Read by the admin client; the row is still there after the failed attempt.
        QVERIFY(!storedPet(petId).isEmpty());
    }

    // ---- the QR tab ----

    // The code on screen reads back as the public profile address, with the id under it.
    void qrTab_generatedCode_readsBackAsProfileAddress()
    {
        const auto owner = signIn(u"details-qr"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        const QString publicId = givePublicId(petId, owner.id);
        // Index 2 is the QR tab; a tab that is not current would leave the code invisible.
        PetDetailsScreen *screen = open(petId, 2);
        QVERIFY(screen);
        auto *code = child<QrCodeView>(*screen, "qrCode");
        QTRY_VERIFY(code->isVisible());
        QCOMPARE(code->size(), QSize(260, 260));
        QCOMPARE(child<QLabel>(*screen, "qrPublicId")->text(), publicId);
        // The id stands under the code, never over its modules.
        auto *idLabel = child<QLabel>(*screen, "qrPublicId");
        child<QWidget>(*screen, "qrCard");   // the card around both exists
        // geometry() is relative to the parent widget, so the two positions can be compared as
        // long as label and code share one. The wait lets the layout settle first.
        QTRY_VERIFY(idLabel->geometry().top() >= code->geometry().bottom());
        // Reads the picture of the widget as drawn, so size, margins and colours are tested along
        // with the encoded address.
        QCOMPARE(qrcodes::readQrCode(code->grab().toImage()), std::optional<QString>(qrcodes::publicProfileAddress(publicId)));
        // With a public id there is nothing left to generate, so the button is not created at all.
        QVERIFY(!screen->findChild<QPushButton *>(u"generateQrButton"_s));
        QVERIFY(child<QPushButton>(*screen, "orderTagButton")->isVisible());
        QCOMPARE(child<QPushButton>(*screen, "orderTagButton")->text(), u"Order KiVo Tag"_s);
        m_window->saveScreenshot(u"details-qr-en"_s);

        // The order button opens the tag order screen for this pet.
        QTest::mouseClick(child<QPushButton>(*screen, "orderTagButton"), Qt::LeftButton);
        // The new page arrives asynchronously; asking for the order screen straight after the
        // click could still find the details.
        QTRY_VERIFY(m_window->navigator().currentPage() != screen);
        auto *order = m_window->navigator().currentScreen<TagOrderScreen>();
        QVERIFY(order);
        // The public id is handed over to the order screen, so the tag ordered there belongs to
        // this pet.
        QCOMPARE(order->petPublicId(), publicId);
    }

    void qrTab_withoutPublicId_offersGenerate_andInboxAsksForOne()
    {
        const auto owner = signIn(u"details-noid"_s);
        PetDetailsScreen *screen = open(insertPet(owner.id, {{u"name"_s, u"Rex"_s}}), 2);
        QVERIFY(screen);
        QVERIFY(!child<QWidget>(*screen, "qrCard")->isVisible());
        // Without a public id the order button does not exist yet; it appears after the save
        // below.
        QVERIFY(!screen->findChild<QPushButton *>(u"orderTagButton"_s));
        QTest::mouseClick(child<QPushButton>(*screen, "generateQrButton"), Qt::LeftButton);
        // On its own the button creates nothing and just says that there is no public id.
        QVERIFY(m_window->waitForSnack(english.publicIdNotAvailable()));
        QCOMPARE(child<QLabel>(*screen, "inboxText")->text(), english.generatePublicIdFirst());
        m_window->saveScreenshot(u"details-qr-noid-en"_s);

        // Saving creates the public profile (the medical alert from the condition notes); the
        // code shows from the next opening, the order button at once.
        QTest::mouseClick(child<QToolButton>(*screen, "editToggleButton"), Qt::LeftButton);
        // The condition switch comes first, since the medical alert checked below is taken from
        // the notes that belong to it.
        QTest::mouseClick(child<toolkit::Switch>(*screen, "conditionSwitch"), Qt::LeftButton);
        QTest::keyClicks(child<FieldText>(*screen, "conditionNotesField")->textEdit(), u" Epilepsy "_s);
        QTest::keyClicks(child<FieldText>(*screen, "ownerPhoneField")->lineEdit(), u" +90 555 "_s);
        QTest::mouseClick(child<QToolButton>(*screen, "saveButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(english.saved()));
        // The save has created the public id. Checked before the pointer-like access further down,
        // which needs a value.
        QVERIFY(screen->publicId());
        // Having an id and showing the code are separate: this screen was opened without one, so
        // the code stays hidden until it is opened again.
        QVERIFY(!screen->showQr());
        QVERIFY(!child<QWidget>(*screen, "qrCard")->isVisible());
        QVERIFY(child<QPushButton>(*screen, "orderTagButton")->isVisible());
        // The inbox has a public id to listen to now, so its hint gives way to the text for an
        // empty inbox.
        QTRY_COMPARE(child<QLabel>(*screen, "noMessagesText")->text(), english.noMessagesYet());
        // Read through a new client with the public function, so the checks see what a finder gets
        // and not what the owner's session may read.
        const QJsonValue profile = toolkit::waitFor(
            test_backend::newClient()->rpc(u"get_public_profile"_s, {{u"p_public_id"_s, *screen->publicId()}}));
        QCOMPARE(profile[u"medical_alert"_s].toString(), u"Epilepsy"_s);
        QCOMPARE(profile[u"owner_phone"_s].toString(), u"+90 555"_s);
        // No message was typed, so the profile gets the default one. The alert and the phone
        // number above arrive without their spaces.
        QCOMPARE(profile[u"message"_s].toString(), english.defaultLostMessage());
    }

    // The reminders and inbox tabs hold the live cards; deleting reminders is offered while editing.
    void remindersAndInboxTabs_showTheirCardsLive()
    {
        const auto owner = signIn(u"details-cards"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        const QString publicId = givePublicId(petId, owner.id);
        PetDetailsScreen *screen = open(petId, 1);
        QVERIFY(screen);

        // Due three days from now in UTC, so it is an upcoming reminder whenever the test runs.
        const QJsonObject reminder{{u"pet_id"_s, petId}, {u"title"_s, u"Rabies shot"_s}, {u"type"_s, u"vaccine"_s},
                                   {u"due_at"_s, QDateTime::currentDateTimeUtc().addDays(3).toString(Qt::ISODateWithMs)},
                                   {u"status"_s, u"active"_s}};
        toolkit::waitFor(kivo::supabase().from(u"reminders"_s).insert(reminder).execute());
        // The row was inserted behind the screen's back, so the item can only appear through a
        // live update.
        QTRY_VERIFY_WITH_TIMEOUT(screen->findChild<QWidget *>(u"reminderItem"_s), 15000);
        QCOMPARE(child<QLabel>(*screen, "reminderTitle")->text().contains(u"Rabies shot"_s), true);
        // The button is absent outside edit mode and not just hidden, which is why it is searched
        // for and not read.
        QVERIFY(!screen->findChild<QWidget *>(u"deleteButton"_s));
        QTest::mouseClick(child<QToolButton>(*screen, "editToggleButton"), Qt::LeftButton);
        QTRY_VERIFY(screen->findChild<QWidget *>(u"deleteButton"_s));

        child<QTabWidget>(*screen, "petTabs")->setCurrentIndex(3);
        // The empty-inbox text shows that the inbox has loaded. The message sent next must then
        // arrive live and not with the first load.
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(*screen, "noMessagesText")->isVisible(), 15000);
        // A separate client on which nobody signs in; a finder needs no account to write.
        const auto finder = test_backend::newClient();
        toolkit::waitFor(finder->from(u"public_inbox_messages"_s)
                             .insert(QJsonObject{{u"public_id"_s, publicId}, {u"type"_s, u"message"_s},
                                                 {u"text"_s, u"Found him by the bakery"_s}})
                             .execute());
        QTRY_VERIFY_WITH_TIMEOUT(screen->findChild<QWidget *>(u"inboxItem"_s), 15000);
        QCOMPARE(child<QLabel>(*screen, "inboxItemText")->text(), u"Found him by the bakery"_s);

        // The QR tab offers the code's files and the poster for a pet with a public profile.
        child<QTabWidget>(*screen, "petTabs")->setCurrentIndex(2);
        QTRY_VERIFY(child<QWidget>(*screen, "saveQrButton")->isVisible());
    }

    // The message finders read is loaded with the phone and saved with it.
    void publicMessage_loadedEditedAndReadByFinder()
    {
        const auto owner = signIn(u"details-message"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        // Stored before the screen opens, so the field has something to load.
        const QString publicId = givePublicId(petId, owner.id, u"Stored words"_s);
        PetDetailsScreen *screen = open(petId, 2);
        QVERIFY(screen);
        auto *message = child<FieldText>(*screen, "publicMessageField")->textEdit();
        // The message comes from the public profile and can arrive after the form is filled, so it
        // is waited for.
        QTRY_COMPARE(message->toPlainText(), u"Stored words"_s);
        QVERIFY(message->isReadOnly());
        QTest::mouseClick(child<QToolButton>(*screen, "editToggleButton"), Qt::LeftButton);
        message->clear();
        // The spaces at both ends are typed on purpose; the profile must hold the message without
        // them.
        QTest::keyClicks(message, u"  Please call, she is shy  "_s);
        QTest::mouseClick(child<QToolButton>(*screen, "saveButton"), Qt::LeftButton);
        QVERIFY(m_window->waitForSnack(english.saved()));

        auto finder = test_backend::newClient();
        // Asked as a finder would, through a client without the owner's session.
        const QJsonValue profile = toolkit::waitFor(finder->rpc(u"get_public_profile"_s, {{u"p_public_id"_s, publicId}}));
        QCOMPARE(profile[u"message"_s].toString(), u"Please call, she is shy"_s);
    }

    // Linking the free tag by its typed serial, or by a picture of its QR code.
    void tag_claimedThroughScanner_data()
    {
        QTest::addColumn<bool>("byPicture");
        QTest::addColumn<bool>("generated");   // the pet shows a generated code: it is asked first
        QTest::newRow("typed serial") << false << true;
        QTest::newRow("picture file") << true << true;
        // Without a public id there is no code to replace, so the tag is linked without a
        // question.
        QTest::newRow("no generated code, nothing asked") << false << false;
    }

    void tag_claimedThroughScanner()
    {
        QFETCH(bool, byPicture);
        QFETCH(bool, generated);
        const auto owner = signIn(u"details-claim"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        if (generated)
            givePublicId(petId, owner.id);
        const Tag tag = addFreeTag();
        QTemporaryDir dir;
        if (byPicture) {
            const QString path = dir.filePath(u"tag.png"_s);
            // The picture holds the profile address with the tag's public id and not its serial,
            // as the code printed on a tag does.
            QVERIFY(qrcodes::qrImage(qrcodes::publicProfileAddress(tag.publicId), 6).save(path));
            // Answers the file chooser with this path, so no dialog of the system opens during the
            // test.
            messenger().setMethodCallHandler(QString(platform::channels::fileSelector),
                                             [path](QString, QVariant) -> QCoro::Task<QVariant> { co_return path; });
        }
        PetDetailsScreen *screen = open(petId, 2);
        QVERIFY(screen);
        // Waits until the screen knows whether a generated code exists, because the question asked
        // later depends on it.
        QTRY_COMPARE(screen->showQr(), generated);
        auto *scanner = scan(*screen);
        QVERIFY(scanner);
        m_window->saveScreenshot(u"details-scanner-en"_s);
        if (byPicture) {
            QTest::mouseClick(child<QPushButton>(*scanner, "openPictureButton"), Qt::LeftButton);
        } else {
            // The spaces around the serial must not keep the tag from being found.
            QTest::keyClicks(child<QLineEdit>(*scanner, "serialField"), u"  "_s + tag.serial + u" "_s);
            QTest::keyClick(child<QLineEdit>(*scanner, "serialField"), Qt::Key_Return);
        }
        // The question comes only when a generated code would be lost.
        if (generated) {
            QDialog *dialog = openDialog(m_window->window());
            QVERIFY(dialog);
            QCOMPARE(child<QLabel>(*dialog, "dialogTitle")->text(), english.replaceGeneratedQr());
            // Escape does not answer this dialog; it fits the phone-wide window.
            QTest::keyClick(dialog, Qt::Key_Escape);
            // Still open after Escape: replacing the code needs an explicit answer.
            QVERIFY(dialog->isVisible());
            // Leaves at least 32 px of the window's width free beside the dialog.
            QVERIFY(dialog->width() <= m_window->window().width() - 32);
            saveDialogPicture(dialog, u"details-replace-dialog-en"_s);
            QTest::mouseClick(child<QPushButton>(*dialog, "dialogConfirmButton"), Qt::LeftButton);
        }
        QVERIFY(m_window->waitForSnack(english.kivoPhysicalTagActivated()));
        QCOMPARE(screen->qrType(), std::optional<QString>(u"physical_tag"_s));
        // The pet takes over the public id of the tag, so its generated id is no longer the one in
        // use.
        QCOMPARE(screen->publicId(), std::optional<QString>(tag.publicId));
        QVERIFY(!screen->isConnecting());
        // The generated code disappears, as it would lead to the replaced id.
        QVERIFY(!child<QWidget>(*screen, "qrCard")->isVisible());
        QVERIFY(child<QPushButton>(*screen, "orderTagButton")->isVisible());
        // The tab shows the tag it now wears: its serial and the public id it carries.
        auto *tagInfo = child<QLabel>(*screen, "qrTagInfo");
        QVERIFY(tagInfo->isVisible());
        QVERIFY2(tagInfo->text().contains(tag.serial) && tagInfo->text().contains(tag.publicId), qPrintable(tagInfo->text()));
        m_window->saveScreenshot(u"details-qr-tag-en"_s);
        // The row is read again to show that the link is stored and not just shown.
        const RowMap row = storedPet(petId);
        QCOMPARE(row.value(u"qr_type"_s).toString(), u"physical_tag"_s);
        QCOMPARE(row.value(u"public_id"_s).toString(), tag.publicId);
    }

    void tag_cancelledOrNoCode_changesNothing_data()
    {
        QTest::addColumn<bool>("cancelDialog");
        QTest::newRow("scanner closed") << false;
        QTest::newRow("dialog cancelled") << true;
    }

    void tag_cancelledOrNoCode_changesNothing()
    {
        QFETCH(bool, cancelDialog);
        const auto owner = signIn(u"details-cancel"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        // The pet has a generated code, so linking a tag would have to ask first; this is what the
        // second row cancels.
        const QString publicId = givePublicId(petId, owner.id);
        const Tag tag = addFreeTag();
        PetDetailsScreen *screen = open(petId, 2);
        QVERIFY(screen);
        // Attached before the scanner opens, so both the start and the end of connecting are
        // counted.
        QSignalSpy connecting(screen, &PetDetailsScreen::connectingChanged);
        auto *scanner = scan(*screen);
        QVERIFY(scanner);
        // A second tap while connecting does nothing.
        QVERIFY(screen->isConnecting());
        if (cancelDialog) {
            QTest::keyClicks(child<QLineEdit>(*scanner, "serialField"), tag.serial);
            QTest::keyClick(child<QLineEdit>(*scanner, "serialField"), Qt::Key_Return);
            // The serial is valid and free, so the answer "no" is the one thing that stops the
            // link.
            answerDialog(m_window->window(), false);
        } else {
            QTest::mouseClick(child<QToolButton>(*scanner, "backButton"), Qt::LeftButton);
        }
        // The second change marks the end of connecting, after which the state can be compared
        // safely with the one before.
        QTRY_COMPARE(connecting.size(), 2);
        QVERIFY(!m_window->window().findChild<QDialog *>(u"confirmDialog"_s));
        QCOMPARE(screen->publicId(), std::optional<QString>(publicId));
        QCOMPARE(screen->qrType(), std::optional<QString>(u"generated"_s));
        QVERIFY(screen->showQr());
        // The stored type is compared too, since a change might have reached the backend without
        // showing on the screen.
        QCOMPARE(storedPet(petId).value(u"qr_type"_s).toString(), u"generated"_s);
    }

    // A code that cannot be linked is told on the scanner, before any question: the owner stays
    // there with what they typed, and nothing changes.
    void tag_refusedOnTheScanner_typedSerialKept_data()
    {
        // Named with an underscore because case is a C++ keyword.
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("message");
        QTest::newRow("another owner's tag") << u"claimed"_s
                                             << u"This tag is already linked to a pet. A tag can be linked to one pet only."_s;
        QTest::newRow("no such tag") << u"unknown"_s
                                     << u"No KiVo tag has this code. Check the serial printed on the tag and try again."_s;
        QTest::newRow("this pet's own tag") << u"own"_s << u"This pet already wears this tag."_s;
    }

    void tag_refusedOnTheScanner_typedSerialKept()
    {
        QFETCH(QString, case_);
        QFETCH(QString, message);
        const auto owner = signIn(u"details-refused"_s);
        const QString petId = insertPet(owner.id, {{u"name"_s, u"Rex"_s}});
        // Used by the unknown case: no test creates a tag with this serial, as addFreeTag always
        // starts its serials with KIVO.
        QString serial = u"KV-NONE-XIST-ENT9"_s;
        if (case_ == u"claimed") {
            // The stranger gets a client of their own, so the app client stays signed in as the
            // owner under test.
            auto other = test_backend::newClient();
            const auto stranger = test_backend::createConfirmedUser(*other, u"details-stranger"_s);
            const Tag tag = addFreeTag();
            const QString strangerPet = newId();
            toolkit::waitFor(other->from(u"pets"_s).insert({{u"pet_id"_s, strangerPet}, {u"owner_uid"_s, stranger.id},
                                                            {u"name"_s, u"Theirs"_s}}).execute());
            // Links the tag to the stranger's pet first, so the owner's later attempt meets a tag
            // that is taken.
            toolkit::waitFor(PetRepository(*other).claimQrTag(strangerPet, tag.serial));
            serial = tag.serial;
        } else if (case_ == u"own") {
            const Tag tag = addFreeTag();
            // Linked through the repository and not through the scanner, before the screen opens.
            toolkit::waitFor(PetRepository(kivo::supabase()).claimQrTag(petId, tag.serial));
            serial = tag.serial;
        }
        // A pet that wears a tag already has its public id, so it is read from the row. In the
        // other cases a generated one is created. Either way it is the value that must remain at
        // the end.
        const QString publicId = case_ == u"own" ? storedPet(petId).value(u"public_id"_s).toString() : givePublicId(petId, owner.id);
        PetDetailsScreen *screen = open(petId, 2);
        QVERIFY(screen);
        auto *scanner = scan(*screen);
        QVERIFY(scanner);
        auto *field = child<QLineEdit>(*scanner, "serialField");
        QTest::keyClicks(field, serial);
        QTest::keyClick(field, Qt::Key_Return);
        // The refusal comes from a check against the backend, so the text is waited for.
        QTRY_COMPARE(scanner->errorText(), message);
        QVERIFY(!scanner->isChecking());
        // The same scanner object is still the current page, not a new one opened in its place.
        QCOMPARE(m_window->navigator().currentScreen<QrTagScannerScreen>(), scanner);
        QCOMPARE(field->text(), serial);
        // The refusal must come before the question about replacing the code; being asked and then
        // refused would be the wrong order.
        QVERIFY(!m_window->window().findChild<QDialog *>(u"confirmDialog"_s));
        m_window->saveScreenshot(u"details-scanner-refused-en"_s);
        // Back on the details, nothing changed.
        QTest::mouseClick(child<QToolButton>(*scanner, "backButton"), Qt::LeftButton);
        // Closing the scanner without a result must also end the connecting state on the details.
        QTRY_VERIFY(!screen->isConnecting());
        QCOMPARE(screen->publicId(), std::optional<QString>(publicId));
        QCOMPARE(storedPet(petId).value(u"public_id"_s).toString(), publicId);
    }

    // Every tab, for looking at (KIVO_SCREENSHOT_DIR), in the three languages; Persian runs right
    // to left.
    void tabs_screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << u"en"_s;
        QTest::newRow("fa") << u"fa"_s;
        QTest::newRow("tr") << u"tr"_s;
    }

    void tabs_screenshots()
    {
        QFETCH(QString, language);
        // Switched before the screen is opened, so it is built in this language from the start.
        m_window->switchLanguage(language);
        const auto owner = signIn(u"details-shots"_s);
        const QString petId = insertPet(
            owner.id, {{u"name"_s, u"Luna"_s}, {u"species"_s, u"Cat"_s}, {u"gender"_s, u"female"_s},
                       {u"birthDate"_s, u"2021-03-05"_s}, {u"color"_s, u"Grey tabby"_s},
                       {u"temperament"_s, QJsonObject{{u"social"_s, true}, {u"notes"_s, u"Shy with dogs"_s}}},
                       {u"medical"_s, QJsonObject{{u"hasCondition"_s, true}, {u"conditionNotes"_s, u"Thyroid tablets"_s}}}});
        givePublicId(petId, owner.id);
        PetDetailsScreen *screen = open(petId);
        QVERIFY(screen);
        QCOMPARE(screen->isRightToLeft(), language == u"fa"_s);
        auto *tabs = child<QTabWidget>(*screen, "petTabs");
        // The third tab's label is compared with the catalogue of the chosen language, which shows
        // that the switch has taken effect.
        QCOMPARE(tabs->tabText(2), AppStrings(language).qrAndPublic());
        // At phone width every tab lies inside the screen, and no word of its label is wider than it.
        QCOMPARE(screen->width(), 390);
        // Checks the four tab buttons one by one.
        for (int i = 0; i < 4; ++i) {
            auto *button = child<QToolButton>(*screen, qPrintable(u"tabButton%1"_s.arg(i)));
            // The button sits inside other widgets, so its corner is mapped to the screen's
            // coordinates. QRect::right() is left plus width minus one: a button from 293 with a
            // width of 97 ends at 389, just inside 390.
            const QRect shown(button->mapTo(screen, QPoint(0, 0)), button->size());
            QVERIFY2(shown.left() >= 0 && shown.right() < screen->width(), qPrintable(button->text()));
            // A label may wrap between words but not inside one, so each word has to fit the
            // button by itself.
            for (const QString &word : button->text().split(u' '))
                QVERIFY2(button->fontMetrics().horizontalAdvance(word) <= button->width(), qPrintable(word));
        }
        // In tab order, because the index below picks both the tab and the file name.
        const QStringList names = {u"details"_s, u"reminders"_s, u"qr"_s, u"inbox"_s};
        for (int i = 0; i < names.size(); ++i) {
            tabs->setCurrentIndex(i);
            m_window->saveScreenshot(u"details-%1-%2"_s.arg(names[i], language));
        }
        tabs->setCurrentIndex(0);
        QTest::mouseClick(child<QToolButton>(*screen, "editToggleButton"), Qt::LeftButton);
        m_window->saveScreenshot(u"details-edit-%1"_s.arg(language));
        // The other tests compare with English texts, so the language is set back.
        m_window->switchLanguage(u"en"_s);
    }

private:
    // Every case makes its own pets: one owner serves the whole program.
    test_backend::TestUser signIn(const QString &tag)
    {
        // The owner keeps the pets of earlier tests, so each test finds its own pet by id and not
        // by counting.
        return test_backend::sharedUser(kivo::supabase(), tag);
    }

    // Opens the details and waits until the form is filled. Returns null if another page is shown
    // or filling takes longer than 10 seconds, so callers check the result before using it.
    PetDetailsScreen *open(const QString &petId, const QVariant &tab = {})
    {
        QVariantMap arguments{{u"pet_id"_s, petId}};
        // An invalid QVariant means that no tab was asked for. The argument is then left out and
        // not sent as an empty value.
        if (tab.isValid())
            arguments.insert(u"initial_tab"_s, tab);
        m_window->navigator().pushNamed(u"/petDetails"_s, arguments);
        auto *screen = m_window->navigator().currentScreen<PetDetailsScreen>();
        if (!screen || !QTest::qWaitFor([&] { return screen->isFilled(); }, 10000))
            return nullptr;
        return screen;
    }

    // Presses the button that opens the scanner and waits for its route. Returns null if it does
    // not appear; the details screen stays below it, so `screen` remains usable.
    QrTagScannerScreen *scan(PetDetailsScreen &screen)
    {
        QTest::mouseClick(child<QPushButton>(screen, "scanTagButton"), Qt::LeftButton);
        if (!m_window->waitForRoute(u"/qrTagScanner"_s))
            return nullptr;
        return m_window->navigator().currentScreen<QrTagScannerScreen>();
    }

    // Created in init and destroyed in cleanup, so pointers to screens are valid only within one
    // test.
    std::unique_ptr<ScreenFixture> m_window;
};

// The screens are widgets, so the test needs a full application object. The moc output below
// belongs to the class defined in this source file.
QTEST_MAIN(PetDetailsScreenTest)
#include "pet_details_screen_test.moc"
