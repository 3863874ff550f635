// The lost-pet poster and the QR code files, checked the way a finder meets them: the PDF's text
// as a PDF reader extracts it, its page size, and the printed QR code decoded again from a
// rasterised page. The pets are the demo account's three, kept by a fresh owner on the local
// backend (the test backend has no demo account): rows, public profiles and photos.
#include "engine/engine.h"
#include "l10n/app_strings.h"
#include "plugins/file_selector/file_selector_plugin.h"
#include "services/platform_facilities.h"
#include "widgets/pet.details/qr_share_actions.h"
#include "toolkit/busy_button.h"
#include "toolkit/snack_bar.h"
#include "services/lost_poster.h"
#include "services/qr_codes.h"
#include "support/test_backend.h"
#include "utils/qr_code.h"
#include "supabase/auth/auth_client.h"
#include "supabase/client.h"
#include "supabase/storage/storage_client.h"
#include "toolkit/wait.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QVBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QUuid>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

using namespace Qt::StringLiterals;

namespace {

// The demo pets' photos are named after their ids in the demo account.
const QString lunaPhoto = u"de000000-0000-4000-8000-000000000001.jpg"_s;
const QString miloPhoto = u"de000000-0000-4000-8000-000000000002.jpg"_s;
const QString kiwiPhoto = u"de000000-0000-4000-8000-000000000003.jpg"_s;

// Without braces the id is plain hex digits and hyphens, so the same string serves as the row's
// key and as part of a storage path.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// One of the demo pets, written as the app writes it: the pet row, the public profile when it
// has a public id, and the photo in the owner's folder.
QString addDemoPet(supabase::Client &owner, const QString &ownerId, QJsonObject pet, QJsonObject profile,
                   const QString &photo)
{
    const QString petId = newId();
    // The row's `image_path` and the upload below share this one string, so the row points at the
    // object that is really written.
    const QString imagePath = ownerId + u"/"_s + petId + u".jpg"_s;
    // `pet` and `profile` are taken by value, so the caller's literals hold only what differs
    // between pets; ids, owner, status and image path are filled in here.
    pet.insert(u"pet_id"_s, petId);
    pet.insert(u"owner_uid"_s, ownerId);
    pet.insert(u"status"_s, u"active"_s);
    pet.insert(u"image_path"_s, imagePath);
    toolkit::waitFor(owner.from(u"pets"_s).insert(pet).execute());
    // An empty profile means a pet that is not public, and no `public_pets` row is written for it.
    // Otherwise the id, name and species are copied from the pet row, which keeps the two rows in
    // agreement.
    if (!profile.isEmpty()) {
        profile.insert(u"public_id"_s, pet.value(u"public_id"_s));
        profile.insert(u"pet_id"_s, petId);
        profile.insert(u"owner_uid"_s, ownerId);
        profile.insert(u"name"_s, pet.value(u"name"_s));
        profile.insert(u"species"_s, pet.value(u"species"_s));
        toolkit::waitFor(owner.from(u"public_pets"_s).insert(profile).execute());
    }
    // KIVO_DEMO_PHOTOS has to be a string literal set at build time, since QStringLiteral accepts
    // nothing else. A photo that cannot be opened ends the whole run through qFatal, because the
    // poster checks need a picture.
    QFile file(QStringLiteral(KIVO_DEMO_PHOTOS) + u"/"_s + photo);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("demo photo missing: %s", qPrintable(file.fileName()));
    supabase::FileOptions options;
    options.contentType = u"image/jpeg"_s;
    options.upsert = true;
    toolkit::waitFor(owner.storage().from(u"pet-images"_s).upload(imagePath, file.readAll(), options));
    return petId;
}

// Adds the first four hex digits of a fresh UUID to the prefix: "Lu" and a UUID starting 3f9a1c07
// give "Lu3f9a". The random part keeps ids apart when the tests run repeatedly on one backend, so
// tests read the id back from the row and do not assume it.
QString uniquePublicId(const QString &prefix)
{
    return prefix + newId().remove(u'-').left(4);
}

// Declared ahead of its definition because the SVG helper below ends by calling it.
QString decodeQr(const QImage &picture);

// An SVG drawing, rendered on white at 600 x 600 and read as a QR code; empty when it is no SVG.
QString decodeSvgQr(QSvgRenderer &svg)
{
    if (!svg.isValid())
        return {};
    // render() without a target rectangle fits the drawing to the painter's viewport, so the SVG's
    // own size has no bearing on the raster that is read.
    QImage rendered(600, 600, QImage::Format_RGB32);
    // A new QImage has undefined pixels, and an SVG may leave its background unpainted; the fill
    // gives the dark modules something light to stand against.
    rendered.fill(Qt::white);
    QPainter painter(&rendered);
    svg.render(&painter);
    // The painter must be finished with the image before its pixels are read.
    painter.end();
    return decodeQr(rendered);
}

QString decodeQr(const QImage &picture)
{
    // Eight-bit grey is one byte per pixel, the layout that `Lum` describes. The view below only
    // points into this image, so `gray` has to live until ReadBarcode returns.
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    // The line length is passed explicitly because QImage pads each scan line to a multiple of
    // four bytes: a picture 390 pixels wide has lines of 392 bytes. Taking the width as the stride
    // would shift each row a little further than the last and spoil the code.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                gray.bytesPerLine());
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    // No readable code gives an empty string, so a caller's comparison with the expected address
    // fails and shows both values.
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

// Runs a command line tool and waits up to 60 seconds for it. A tool that is not installed, runs
// too long or exits with an error does not stop the test here: the result is then a text such as
// "<pdftotext failed: ...>", which fails the caller's search for expected words and appears in its
// message.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return u"<%1 failed: %2>"_s.arg(program, QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Spaces and line breaks as one space (pdftotext breaks lines where the poster wraps them), and
// Arabic presentation forms as the letters they show.
QString simplified(const QString &text)
{
    // KC normalisation also splits typographic ligatures, so a single "fi" glyph is compared as
    // the two letters f and i.
    return text.normalized(QString::NormalizationForm_KC).simplified();
}

} // namespace

// Qt Test runs the slots in the order they are declared, with initTestCase() first. It signs in
// the owner, writes the pets and opens the window that the later slots share, and the `_data`
// slots can use the pet ids because they run after it. A test that adds files or widgets to the
// shared folder or window has to leave them in a state the next one can work with.
class LostPosterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void poster_showsFactsAndScansToProfile_data();
    void poster_showsFactsAndScansToProfile();
    void petWithoutPublicId_hasNoPoster();
    void pageSize_followsLocale_data();
    void pageSize_followsLocale();
    void unwritableTarget_reportsFailure();
    void qrFiles_decodeToAddress();
    void shareActions_saveThroughDialog_data();
    void shareActions_saveThroughDialog();
    void shareActions_hiddenWithoutPublicId();
    void shareActions_printThroughTheLateFeatures();

private:
    // The save dialog the action opens; answers it with `fileName` in the test folder, or
    // cancels it when `fileName` is empty.
    void answerSaveDialog(const QString &fileName, int typeIndex);
    // A second client signed in as the same owner as the app's client. The tests load posters and
    // look up public ids through it, while the share actions use the app's own client.
    std::unique_ptr<supabase::Client> m_demo;
    // Holds the files the tests write, and is deleted with its contents when the test object goes.
    QTemporaryDir m_dir;
    // Ids of the pet rows, new on each run and empty until initTestCase() has filled them.
    QString luna, milo, kiwi;
    std::unique_ptr<QWidget> m_window;
    // Declared after the window on purpose: members are destroyed in reverse order, so the
    // registrar, which was given a raw pointer to the window, goes first.
    std::unique_ptr<engine::PluginRegistrar> m_registrar;
};

void LostPosterTest::initTestCase()
{
    // A skip in initTestCase() skips the whole class, so a machine without the backend reports
    // skipped tests and not failed ones.
    if (!test_backend::isRunning())
        QSKIP("the local backend fixture is not running");
    // The app's own client carries the owner: the share actions read through it.
    supabase::Client &app = test_backend::installAppClient();
    const test_backend::TestUser owner = test_backend::createConfirmedUser(app, u"poster"_s);
    m_demo = test_backend::newClient();
    toolkit::waitFor(m_demo->auth().signInWithPassword(owner.email, owner.password));
    QVERIFY(!owner.id.isEmpty());
    QVERIFY(m_dir.isValid());

    // A window as the app's, with the real file-selection plug-in behind the app's facilities.
    m_window = std::make_unique<QWidget>();
    // The share action tests add their widget through `m_window->layout()`, which would be null
    // without this.
    m_window->setLayout(new QVBoxLayout);
    m_window->resize(390, 400);
    // A child widget counts as visible only while its window is shown, and several tests check
    // isVisible() on the share actions.
    m_window->show();
    m_registrar = std::make_unique<engine::PluginRegistrar>(
        u"file_selector"_s, engine::Binding::ensureInitialized().messenger(), m_window.get());
    FileSelectorPluginRegisterWithRegistrar(m_registrar->handle());
    platform::registerPlatformFacilities();

    const QString message = u"I'm lost. Please send location to my human."_s;
    // Luna has a phone in her public profile but no medical alert, which decides both the expected
    // and the unwanted words in the poster rows.
    luna = addDemoPet(*m_demo, owner.id,
                      {{u"name"_s, u"Luna"_s}, {u"species"_s, u"Dog"_s}, {u"gender"_s, u"female"_s},
                       {u"color"_s, u"Golden"_s}, {u"distinctMarks"_s, u"White patch on the chest"_s},
                       {u"hasCondition"_s, false},
                       {u"medical"_s, QJsonObject{{u"hasCondition"_s, false}, {u"conditionNotes"_s, u""_s}}},
                       {u"public_id"_s, uniquePublicId(u"Lu"_s)}, {u"qr_type"_s, u"generated"_s}},
                      {{u"gender"_s, u"female"_s}, {u"has_condition"_s, false}, {u"message"_s, message},
                       {u"owner_phone"_s, u"+1 555 0100"_s}},
                      lunaPhoto);
    // The two medical texts differ on purpose-relevant wording: the pet row says "Diabetic:
    // insulin twice a day." and the public profile "Diabetic: needs insulin twice a day." The
    // poster test expects the second, so it also checks that the alert comes from the public
    // profile.
    milo = addDemoPet(*m_demo, owner.id,
                      {{u"name"_s, u"Milo"_s}, {u"species"_s, u"Cat"_s}, {u"gender"_s, u"male"_s},
                       {u"color"_s, u"Grey tabby"_s}, {u"distinctMarks"_s, u"Notched left ear"_s},
                       {u"hasCondition"_s, true},
                       {u"medical"_s, QJsonObject{{u"hasCondition"_s, true}, {u"conditionNotes"_s, u"Diabetic: insulin twice a day."_s}}},
                       {u"public_id"_s, uniquePublicId(u"Mi"_s)}, {u"qr_type"_s, u"generated"_s}},
                      {{u"gender"_s, u"male"_s}, {u"has_condition"_s, true},
                       {u"medical_alert"_s, u"Diabetic: needs insulin twice a day."_s}, {u"message"_s, message}},
                      miloPhoto);
    // Kiwi has no `public_id` and an empty profile, so only the pet row and the photo are written.
    // This is the pet for the cases where no poster may be made.
    kiwi = addDemoPet(*m_demo, owner.id,
                      {{u"name"_s, u"Kiwi"_s}, {u"species"_s, u"Bird"_s}, {u"gender"_s, u"unknown"_s},
                       {u"color"_s, u"Green and yellow"_s}, {u"distinctMarks"_s, u""_s}},
                      {}, kiwiPhoto);
}

// `present` lists words the extracted text must contain and `absent` words it must not. The facts
// the owner typed are the same in each language; only the poster's fixed words and the species
// name change with `lang`.
void LostPosterTest::poster_showsFactsAndScansToProfile_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("petId");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Luna: photo, colour, marks and a phone, no medical alert. Milo: a medical alert, no phone.
    // (Inter draws "+" before digits with an alternate glyph that PDF readers cannot map back to
    // a character, so the extracted phone starts at its digits.)
    const QStringList lunaFacts{u"Luna"_s, u"Golden"_s, u"White patch on the chest"_s, u"1 555 0100"_s};
    const QStringList miloFacts{u"Milo"_s, u"Grey tabby"_s, u"Notched left ear"_s, u"Diabetic: needs insulin twice a day."_s};
    QTest::newRow("en luna") << u"en"_s << luna << (lunaFacts + QStringList{u"LOST"_s, u"Dog"_s, u"Call my owner"_s})
                             << QStringList{u"Medical alert"_s};
    QTest::newRow("en milo") << u"en"_s << milo << (miloFacts + QStringList{u"Cat"_s, u"Medical alert"_s})
                             << QStringList{u"Call my owner"_s};
    QTest::newRow("tr luna") << u"tr"_s << luna << (lunaFacts + QStringList{u"KAYIP"_s, u"Köpek"_s}) << QStringList();
    QTest::newRow("tr milo") << u"tr"_s << milo << (miloFacts + QStringList{u"Kedi"_s, u"Tıbbi uyarı"_s}) << QStringList();
    // The Persian rows list only the owner's own text. The translated species is checked in the
    // test body against the app's strings, and the absent words show that the English labels were
    // not left in place.
    QTest::newRow("fa luna") << u"fa"_s << luna << lunaFacts << QStringList{u"LOST"_s, u"Call my owner"_s};
    QTest::newRow("fa milo") << u"fa"_s << milo << miloFacts << QStringList{u"Call my owner"_s};
}

void LostPosterTest::poster_showsFactsAndScansToProfile()
{
    QFETCH(QString, lang);
    QFETCH(QString, petId);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    const AppStrings strings(lang);
    const LostPosterContent content = toolkit::waitFor(LostPosterContent::load(*m_demo, petId, strings));
    // The public id has a random part, so it is read from the row and the expected address is
    // built from it, apart from what load() returned.
    const auto pet = toolkit::waitFor(m_demo->from(u"pets"_s).select(u"public_id"_s).eq(u"pet_id"_s, petId).single());
    QCOMPARE(content.profileAddress, qrcodes::publicProfileAddress(pet.value(u"public_id"_s).toString()));
    QVERIFY2(!content.photo.isNull(), "the demo pet's photo was not fetched");

    // The name takes the last digit of the pet id, giving for example poster-en-7.pdf. The same
    // digit goes into the name of the raster below.
    const QString path = m_dir.filePath(u"poster-%1-%2.pdf"_s.arg(lang, petId.right(1)));
    QVERIFY(LostPoster(content, strings).writePdf(path, QPageSize(QPageSize::A4)));
    // With KIVO_SCREENSHOT_DIR set, a copy is kept for looking at, since the test folder is
    // deleted at the end. QFile::copy does not replace a file that is already there.
    if (const QByteArray dir = qgetenv("KIVO_SCREENSHOT_DIR"); !dir.isEmpty())
        QFile::copy(path, QString::fromLocal8Bit(dir) + u"/poster-%1-%2.pdf"_s.arg(lang, content.name));

    // The "-" makes pdftotext write to standard output, which is what run() returns.
    const QString text = simplified(run(u"pdftotext"_s, {path, u"-"_s}));
    for (const QString &expected : present)
        QVERIFY2(text.contains(expected), qPrintable(u"\"%1\" missing from: %2"_s.arg(expected, text)));
    for (const QString &unexpected : absent)
        QVERIFY2(!text.contains(unexpected), qPrintable(u"\"%1\" printed in: %2"_s.arg(unexpected, text)));
    // The expected name comes from the same `strings` the poster was made with, so this follows
    // any change in the translation.
    if (lang == u"fa"_s)
        QVERIFY2(text.contains(strings.speciesName(petId == luna ? u"Dog"_s : u"Cat"_s)), qPrintable(text));

    // The run of spaces is the padding pdfinfo puts between a label and its value, and has to be
    // matched exactly.
    QVERIFY(run(u"pdfinfo"_s, {path}).contains(u"Pages:           1"_s));
    QVERIFY(run(u"pdfinfo"_s, {path}).contains(u"(A4)"_s));

    // A 100 dpi raster of the whole page is what a phone camera sees from some distance.
    const QString prefix = m_dir.filePath(u"page-%1-%2"_s.arg(lang, petId.right(1)));
    // With -singlefile, pdftoppm writes exactly prefix.png and adds no page number, so the file
    // can be opened by name below. At 100 dpi an A4 page is about 827 x 1169 pixels.
    run(u"pdftoppm"_s, {u"-r"_s, u"100"_s, u"-png"_s, u"-singlefile"_s, path, prefix});
    const QImage page(prefix + u".png"_s);
    QVERIFY(!page.isNull());
    QCOMPARE(decodeQr(page), content.profileAddress);
}

void LostPosterTest::petWithoutPublicId_hasNoPoster()
{
    // load() is asynchronous; its failure surfaces as an exception from waitFor(), and the type is
    // part of what is checked.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             toolkit::waitFor(LostPosterContent::load(*m_demo, kiwi, AppStrings(u"en"_s))));
}

// The United States and Canada get Letter and the other locales here A4, including "C", which
// names no country.
void LostPosterTest::pageSize_followsLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("expected");
    QTest::newRow("en_US") << u"en_US"_s << int(QPageSize::Letter);
    QTest::newRow("en_CA") << u"en_CA"_s << int(QPageSize::Letter);
    QTest::newRow("en_GB") << u"en_GB"_s << int(QPageSize::A4);
    QTest::newRow("fa_IR") << u"fa_IR"_s << int(QPageSize::A4);
    QTest::newRow("tr_TR") << u"tr_TR"_s << int(QPageSize::A4);
    QTest::newRow("C") << u"C"_s << int(QPageSize::A4);
}

void LostPosterTest::pageSize_followsLocale()
{
    QFETCH(QString, locale);
    QFETCH(int, expected);
    QCOMPARE(int(LostPoster::pageSizeFor(QLocale(locale)).id()), expected);

    // Only the Letter rows write a poster, because the A4 layout is already covered by the poster
    // test. The code is decoded again since the page has a different shape: Letter is wider and
    // shorter than A4.
    if (expected == QPageSize::Letter) {
        const AppStrings strings(u"en"_s);
        const LostPosterContent content = toolkit::waitFor(LostPosterContent::load(*m_demo, luna, strings));
        const QString path = m_dir.filePath(u"letter-%1.pdf"_s.arg(locale));
        QVERIFY(LostPoster(content, strings).writePdf(path, LostPoster::pageSizeFor(QLocale(locale))));
        QVERIFY(run(u"pdfinfo"_s, {path}).contains(u"(letter)"_s));
        const QString prefix = m_dir.filePath(u"letter-%1"_s.arg(locale));
        run(u"pdftoppm"_s, {u"-r"_s, u"100"_s, u"-png"_s, u"-singlefile"_s, path, prefix});
        QCOMPARE(decodeQr(QImage(prefix + u".png"_s)), content.profileAddress);
    }
}

void LostPosterTest::unwritableTarget_reportsFailure()
{
    // Filled in by hand, without photo or backend, because only the result of writing matters
    // here.
    LostPosterContent content;
    content.name = u"Luna"_s;
    content.profileAddress = qrcodes::publicProfileAddress(u"AbC234"_s);
    // The parent folder does not exist, so the file cannot be created. writePdf() has to report
    // that by returning false and must not create the folder to get around it.
    const QString path = m_dir.filePath(u"no-such-folder/poster.pdf"_s);
    QVERIFY(!LostPoster(content, AppStrings(u"en"_s)).writePdf(path, QPageSize(QPageSize::A4)));
    QVERIFY(!QFile::exists(path));
}

void LostPosterTest::qrFiles_decodeToAddress()
{
    const QString address = qrcodes::publicProfileAddress(u"AbC234"_s);
    const QrCode code = QrCode::encode(address);
    QVERIFY(address.endsWith(u"/p/AbC234"_s));

    // Twelve pixels for each module of the code.
    const QImage png = code.toImage(12);
    // The quiet zone lies on both sides, hence twice. A code of 29 modules with a quiet zone of 4
    // would be (29 + 8) * 12 = 444 pixels wide.
    QCOMPARE(png.width(), (code.size() + 2 * QrCode::quietZone) * 12);
    QCOMPARE(decodeQr(png), address);

    QSvgRenderer svg(code.toSvg(1.0));
    QCOMPARE(decodeSvgQr(svg), address);
}

void LostPosterTest::answerSaveDialog(const QString &fileName, int typeIndex)
{
    // The dialog of an earlier answer may still wait for its deferred deletion.
    const auto openDialog = [this]() -> QFileDialog * {
        for (QFileDialog *candidate : m_window->findChildren<QFileDialog *>(u"saveFileDialog"_s))
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    };
    QFileDialog *dialog = nullptr;
    // The dialog opens asynchronously, so this keeps the event loop running and asks again until
    // one is visible. The extra parentheses let the assignment stand inside the macro.
    QTRY_VERIFY((dialog = openDialog()));
    if (fileName.isEmpty()) {
        dialog->reject();
        return;
    }
    // `typeIndex` counts the dialog's own filters in their order: for the QR code, 0 is PNG and 1
    // is SVG.
    const QString filter = dialog->nameFilters().at(typeIndex);
    dialog->selectNameFilter(filter);
    // selectNameFilter() does not emit this signal, which Qt sends only when a user picks a type,
    // so it is sent by hand for whatever listens to that choice.
    Q_EMIT dialog->filterSelected(filter);
    // Typed over the offered name, as a user does.
    auto *nameField = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
    QVERIFY(nameField);
    // A full path leads the dialog to the test folder, whatever folder it opened in.
    nameField->setText(m_dir.filePath(fileName));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept();
}

void LostPosterTest::shareActions_saveThroughDialog_data()
{
    QTest::addColumn<QString>("action");     // "qr" or "pdf"
    QTest::addColumn<QString>("typed");      // "" cancels
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<QString>("saved");
    // The typed names have no suffix, and the saved ones end in that of the chosen type. An empty
    // `saved` means that no file may appear.
    QTest::newRow("qr as png") << u"qr"_s << u"luna-code"_s << 0 << u"luna-code.png"_s;
    QTest::newRow("qr as svg") << u"qr"_s << u"luna-code"_s << 1 << u"luna-code.svg"_s;
    QTest::newRow("qr cancelled") << u"qr"_s << QString() << 0 << QString();
    QTest::newRow("poster pdf") << u"pdf"_s << u"luna-poster"_s << 0 << u"luna-poster.pdf"_s;
    QTest::newRow("poster cancelled") << u"pdf"_s << QString() << 0 << QString();
}

void LostPosterTest::shareActions_saveThroughDialog()
{
    QFETCH(QString, action);
    QFETCH(QString, typed);
    QFETCH(int, typeIndex);
    QFETCH(QString, saved);

    const auto publicId = toolkit::waitFor(m_demo->from(u"pets"_s).select(u"public_id"_s).eq(u"pet_id"_s, luna).single())
                              .value(u"public_id"_s).toString();
    auto *actions = new QrShareActions(m_window.get());
    m_window->layout()->addWidget(actions);
    actions->setPet(luna, publicId);
    QVERIFY(actions->isVisible());
    // Attached after setPet(), so it counts only what the click sets off.
    QSignalSpy busy(actions, &QrShareActions::busyChanged);

    if (action == u"qr"_s) {
        QTest::mouseClick(actions->findChild<QPushButton *>(u"saveQrButton"_s), Qt::LeftButton);
    } else {
        QTest::mouseClick(actions->findChild<QPushButton *>(u"posterButton"_s), Qt::LeftButton);
        auto *menu = actions->findChild<QMenu *>(u"posterMenu"_s);
        QTRY_VERIFY(menu->isVisible());
        menu->findChild<QAction *>(u"savePosterPdfAction"_s)->trigger();
        // trigger() runs the action without a click in the menu, so the menu stays open and has to
        // be closed here.
        menu->hide();
    }
    QVERIFY(actions->isBusy());   // at once, before the dialog is answered
    answerSaveDialog(typed, typeIndex);
    // One change to busy and one back. A cancelled dialog has to give both as well, or the
    // buttons' owner would stay busy.
    QTRY_COMPARE(busy.count(), 2);
    QVERIFY(!actions->isBusy());

    if (saved.isEmpty()) {
        // Looks for any file with "luna-" in its name, which works only because each saving row
        // removes its own file at the end.
        QVERIFY(QDir(m_dir.path()).entryList(QDir::Files).filter(u"luna-"_s).isEmpty());
        delete actions;
        return;
    }
    const QString path = m_dir.filePath(saved);
    QVERIFY2(QFile::exists(path), qPrintable(path + u" not among: "_s + QDir(m_dir.path()).entryList(QDir::Files).join(u", "_s)
                                             + u"; snack: "_s + m_window->findChild<QLabel *>(u"snackText"_s)->text()));
    auto *snack = m_window->findChild<QLabel *>(u"snackText"_s);
    QVERIFY(snack);
    // The message names the file alone, such as luna-code.png, without its folder.
    QCOMPARE(snack->text(), PosterTexts(AppStrings(u"en"_s)).savedTo(saved));

    const QString address = qrcodes::publicProfileAddress(publicId);
    if (saved.endsWith(u".png"_s)) {
        const QImage png(path);
        // 300 dots per inch are 300 / 0.0254 = 11811.02 dots per metre, and QImage stores whole
        // numbers, so a difference of one is accepted. For the width, 60 / 25.4 * 300 = 708.7, so
        // the picture needs at least 709 pixels.
        QVERIFY(qAbs(png.dotsPerMeterX() - 11811) <= 1);                       // 300 dpi
        QVERIFY(png.width() >= QrShareActions::savedCodeMillimetres / 25.4 * 300);   // 60 mm at 300 dpi
        QCOMPARE(decodeQr(png), address);
    } else if (saved.endsWith(u".svg"_s)) {
        QSvgRenderer svg(path);
        QCOMPARE(decodeSvgQr(svg), address);
    } else {
        const QString text = simplified(run(u"pdftotext"_s, {path, u"-"_s}));
        QVERIFY2(text.contains(u"Luna"_s) && text.contains(u"Golden"_s), qPrintable(text));
    }
    // Leaves the folder free of "luna-" files for the cancelled rows.
    QFile::remove(path);
    delete actions;
}

void LostPosterTest::shareActions_hiddenWithoutPublicId()
{
    // A local widget with a parent is fine here: it is destroyed before the window and takes
    // itself out of the window's children and layout.
    QrShareActions actions(m_window.get());
    m_window->layout()->addWidget(&actions);
    // An id of nothing but spaces has to count as none.
    actions.setPet(kiwi, u"  "_s);
    QVERIFY(!actions.isVisible());
    // The same widget is used again, so hiding must not be final: a pet with a public id brings
    // the actions back.
    actions.setPet(luna, u"Lu2345"_s);
    QVERIFY(actions.isVisible());
}

// Printing comes from the library of late features, loaded on first use: the print dialog opens
// on a printer set for the whole page, and an accepted dialog prints the poster (to a PDF file
// here, which needs no printer).
void LostPosterTest::shareActions_printThroughTheLateFeatures()
{
    const auto publicId = toolkit::waitFor(m_demo->from(u"pets"_s).select(u"public_id"_s).eq(u"pet_id"_s, luna).single())
                              .value(u"public_id"_s).toString();
    auto *actions = new QrShareActions(m_window.get());
    m_window->layout()->addWidget(actions);
    actions->setPet(luna, publicId);
    QSignalSpy busy(actions, &QrShareActions::busyChanged);
    const QString path = m_dir.filePath(u"printed.pdf"_s);
    // Both rounds use the same widget and the same spy, so the busy count runs on: 2 after the
    // rejected dialog, 4 after the accepted one. Rejecting first also shows that a cancelled print
    // leaves the actions ready for another.
    for (const bool accept : {false, true}) {
        QTest::mouseClick(actions->findChild<QPushButton *>(u"posterButton"_s), Qt::LeftButton);
        auto *menu = actions->findChild<QMenu *>(u"posterMenu"_s);
        QTRY_VERIFY(menu->isVisible());
        menu->findChild<QAction *>(u"printPosterAction"_s)->trigger();
        menu->hide();
        QPrintDialog *dialog = nullptr;
        // The first use has to load the library before the dialog can appear, so this waits up to
        // 15 seconds, longer than the usual limit. Visibility is checked too, because a closed
        // dialog may still be found by its name.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = m_window->findChild<QPrintDialog *>(u"printDialog"_s)) && dialog->isVisible(), 15000);
        QPrinter *printer = dialog->printer();
        QVERIFY(printer->fullPage());
        // The expected paper follows the locale of the machine running the test, so no fixed size
        // is written here.
        QCOMPARE(printer->pageLayout().pageSize().id(), LostPoster::pageSizeFor(QLocale::system()).id());
        if (!accept) {
            dialog->reject();
            QTRY_COMPARE(busy.count(), 2);
            // Nothing may have been printed by the rejected dialog; the file is checked for only
            // after the second round.
            QVERIFY(!QFile::exists(path));
            continue;
        }
        // Accepting applies the dialog's own choices to the printer; a PDF file is set after them,
        // before the app prints.
        connect(dialog, &QDialog::accepted, this, [printer, path] {
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(path);
        });
        dialog->accept();
        QTRY_COMPARE(busy.count(), 4);
        QCOMPARE(m_window->findChild<QLabel *>(u"snackText"_s)->text(), PosterTexts(AppStrings(u"en"_s)).posterSent());
    }
    QVERIFY(QFile::exists(path));
    const QString text = simplified(run(u"pdftotext"_s, {path, u"-"_s}));
    QVERIFY2(text.contains(u"Luna"_s) && text.contains(u"Golden"_s), qPrintable(text));
    QFile::remove(path);
    delete actions;
}

// Provides main() with an application object that can show widgets. The .moc include after it is
// needed because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(LostPosterTest)
#include "lost_poster_test.moc"
