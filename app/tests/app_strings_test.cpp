// The string catalogue: every key in every language, the exact English texts screens join
// with values, the entries with arguments, and the inline three-language choice.
#include "l10n/app_strings.h"
#include "l10n/follow_language.h"
#include "l10n/locale_controller.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;
using Key = AppStrings::Key;

namespace {

// The loops over step numbers, end spaces, species passthrough rows and the delegate all read this
// list, so a code added here is tested in each of them. everyKey_translatedInEveryLanguage()
// builds its own three catalogues and has to be extended by hand.
const QStringList languages{u"en"_s, u"fa"_s, u"tr"_s};

// One UTF-16 unit between U+0600 and U+06FF is enough. That block also holds Persian digits and
// the Arabic question mark, so a text whose sole Persian part is "۱۲" passes; an empty text gives
// false.
bool hasPersianLetter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; });
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot named like a test plus "_data" is
// called first to fill a table, and the test then runs once per row, fetching its cells by column
// name. A renamed test therefore needs its "_data" slot renamed with it, and a QFETCH name must
// match its addColumn name.
class AppStringsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test. Test mode moves the writable standard locations away from
    // the user's own, so what is stored through those paths during the run does not mix with real
    // settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void everyKey_translatedInEveryLanguage();
    void endSpaces_keptWhereScreensJoin();
    void englishTexts_exact_data();
    void englishTexts_exact();
    void stepNumbersAndDatePattern_inEveryLanguage();
    void counts_pluralFormsAndDigits_data();
    void counts_pluralFormsAndDigits();
    void unsupportedLanguage_readsEnglish_data();
    void unsupportedLanguage_readsEnglish();
    void error_prefixesMessage_data();
    void error_prefixesMessage();
    void markReminderCompleted_quotesTitleThenPet();
    void deletePetConfirmations_namesPet();
    void speciesName_mapsKnownValuesOnly_data();
    void speciesName_mapsKnownValuesOnly();
    void pick_choosesByLanguage_data();
    void pick_choosesByLanguage();
    void of_nearestScopeElseController();
    void followLanguage_changesAndAFirstShowInAnotherLanguage();
    void delegate_supportsThreeLanguages();
};

void AppStringsTest::everyKey_translatedInEveryLanguage()
{
    const AppStrings en(u"en"_s), fa(u"fa"_s), tr(u"tr"_s);
    // The cast from index to Key needs the enum values to run from 0 to keyCount - 1 without a
    // gap.
    for (int i = 0; i < AppStrings::keyCount; ++i) {
        const auto key = static_cast<Key>(i);
        const QString name = AppStrings::keyName(key);
        for (const AppStrings &strings : {en, fa, tr})
            QVERIFY2(!strings.text(key).trimmed().isEmpty(), qPrintable(name + u" empty in "_s + strings.langCode()));
        // A copy of the English text is a missing translation.
        QVERIFY2(fa.text(key) != en.text(key), qPrintable(name + u" untranslated in fa"_s));
        // This also rejects a Turkish text that happens to be spelled exactly like the English
        // one, so a word shared by both languages needs a different wording or an exception here.
        QVERIFY2(tr.text(key) != en.text(key), qPrintable(name + u" untranslated in tr"_s));
        // Differing from English is not enough for Persian: a text in Latin letters would pass the
        // comparison above and is caught here.
        QVERIFY2(hasPersianLetter(fa.text(key)), qPrintable(name + u" has no Persian text"_s));
    }
}

void AppStringsTest::endSpaces_keptWhereScreensJoin()
{
    for (const QString &lang : languages) {
        const AppStrings s(lang);
        // Another text follows this one directly on the line, so a translation that loses its last
        // space would run the two together.
        QVERIFY2(s.alreadyHaveAccount().endsWith(u' '), qPrintable(lang));
        QVERIFY2(s.petIsOneStepCloser().startsWith(u"🐾 "_s), qPrintable(lang));
    }
    // Together with the next check this pins exactly two spaces after the paw prints in Persian:
    // at least two here, not three there. Turkish gets exactly one, as the loop asks for one and
    // the last check forbids a second.
    QVERIFY(AppStrings(u"fa"_s).petIsOneStepCloser().startsWith(u"🐾  "_s));
    QVERIFY(!AppStrings(u"fa"_s).petIsOneStepCloser().startsWith(u"🐾   "_s));
    QVERIFY(!AppStrings(u"tr"_s).petIsOneStepCloser().startsWith(u"🐾  "_s));
}

// Both cells of a row are computed while the table is filled, so the test itself is a bare
// comparison. The expected texts are literal on purpose: a changed English wording has to be
// changed here too.
void AppStringsTest::englishTexts_exact_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    const AppStrings s(u"en"_s);
    QTest::newRow("petDigitalCompanion") << s.petDigitalCompanion() << u"Your Pet's Digital Companion"_s;
    QTest::newRow("forgetPassword") << s.forgetPassword() << u"Forgot Password"_s;
    QTest::newRow("verifyEmail") << s.verifyEmail() << u"Please verify your email first. Check inbox/spam."_s;
    QTest::newRow("alreadyHaveAccount") << s.alreadyHaveAccount() << u"Already have an account? "_s;
    // The space at the end belongs to the English text; the Persian one must not have it, which
    // stepNumbersAndDatePattern_inEveryLanguage() checks.
    QTest::newRow("antiParasiteDeworm") << s.antiParasiteDeworm() << u"Anti-parasite "_s;
    QTest::newRow("petIsOneStepCloser") << s.petIsOneStepCloser() << u"🐾 Your Pet Is One Step Closer to You"_s;
    QTest::newRow("years") << s.years() << u"years"_s;
    QTest::newRow("yourPet") << s.yourPet() << u"your pet"_s;
    QTest::newRow("temperaments") << s.temperaments() << u"Temperament"_s;
    QTest::newRow("basicInformation") << s.basicInformation() << u"Step 2: Basic Information"_s;
    QTest::newRow("birthDateFormat") << s.birthDateFormat() << u"Birth date (yyyy-MM-dd)"_s;
    // The accessor ends in an underscore because delete is a C++ keyword; the row name can do
    // without it.
    QTest::newRow("delete") << s.delete_() << u"Delete"_s;
    QTest::newRow("pick") << s.pick() << u"Pick"_s;
    QTest::newRow("vetCheckup") << s.vetCheckup() << u"Vet / Checkup"_s;
    QTest::newRow("defaultLostMessage") << s.defaultLostMessage() << u"I'm lost. Please send location to my human."_s;
    // Adjacent literals are joined before the _s suffix applies, so this is one string of three
    // paragraphs with a blank line between each two.
    QTest::newRow("replaceGeneratedQrMessage")
        << s.replaceGeneratedQrMessage()
        << u"This KiVo Physical Tag will replace your current Generated QR.\n\n"
           u"By selecting Save, your Generated QR will be deactivated and this Physical KiVo Tag will "
           u"become the active QR for your pet.\n\n"
           u"Your pet profile and information will not be deleted."_s;
    QTest::newRow("remove") << s.remove() << u"Remove"_s;
}

void AppStringsTest::englishTexts_exact()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void AppStringsTest::stepNumbersAndDatePattern_inEveryLanguage()
{
    for (const QString &lang : languages) {
        const AppStrings s(lang);
        // Step numbers in the language's own digits (Persian ones in Persian).
        QVERIFY2(s.uploadPhoto().contains(s.number(1)), qPrintable(lang));
        QVERIFY2(s.basicInformation().contains(s.number(2)), qPrintable(lang));
        QVERIFY2(s.identity().contains(s.number(3)), qPrintable(lang));
        // The pattern stays in Latin letters even inside a translated sentence, so a translator
        // must leave it as it is.
        QVERIFY2(s.birthDateFormat().contains(u"yyyy-MM-dd"_s), qPrintable(lang));
        // Two blank lines split the message into three parts. A translation that drops one gives 2
        // and fails, and an extra one gives 4.
        QCOMPARE(s.replaceGeneratedQrMessage().split(u"\n\n"_s).size(), 3);
    }
    QCOMPARE(AppStrings(u"fa"_s).antiParasiteDeworm().endsWith(u' '), false);
}

void AppStringsTest::counts_pluralFormsAndDigits_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    const AppStrings en(u"en"_s), fa(u"fa"_s), tr(u"tr"_s);
    // English needs the singular for 1 alone: 1 gives "1 year", while 0 and 12 both take "years".
    QTest::newRow("en one year") << en.ageYears(1) << u"1 year"_s;
    QTest::newRow("en no years") << en.ageYears(0) << u"0 years"_s;
    QTest::newRow("en many years") << en.ageYears(12) << u"12 years"_s;
    QTest::newRow("fa years") << fa.ageYears(12) << u"۱۲ سال"_s;
    QTest::newRow("tr years") << tr.ageYears(1) << u"1 yaş"_s;
    QTest::newRow("en every day") << en.everyDays(1) << u"every 1 day"_s;
    QTest::newRow("en every 30 days") << en.everyDays(30) << u"every 30 days"_s;
    QTest::newRow("fa every 30 days") << fa.everyDays(30) << u"هر ۳۰ روز"_s;
    QTest::newRow("tr every 30 days") << tr.everyDays(30) << u"30 günde bir"_s;
    // QLocale's default formatting for English would write 1500 as "1,500"; the catalogue has to
    // give the bare digits.
    QTest::newRow("no group separator") << en.number(1500) << u"1500"_s;
}

void AppStringsTest::counts_pluralFormsAndDigits()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// The second column is the code the object reports about itself, not the language it reads in:
// "de" stays "de", and "zz-top" is cut to "zz", though both show English texts.
void AppStringsTest::unsupportedLanguage_readsEnglish_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("langCode");
    QTest::newRow("de") << u"de"_s << u"de"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("nonsense") << u"zz-top"_s << u"zz"_s;
}

// The fallback covers the plain texts, the entry with an argument and the reading direction, while
// langCode() keeps the code asked for. For "zz-top" that means "zz", "Error: x" and left to right.
void AppStringsTest::unsupportedLanguage_readsEnglish()
{
    QFETCH(QString, code);
    QFETCH(QString, langCode);
    const AppStrings other(code), en(u"en"_s);
    QCOMPARE(other.langCode(), langCode);
    for (int i = 0; i < AppStrings::keyCount; ++i)
        QCOMPARE(other.text(static_cast<Key>(i)), en.text(static_cast<Key>(i)));
    QCOMPARE(other.error(u"x"_s), u"Error: x"_s);
    QCOMPARE(other.direction(), Qt::LeftToRight);
}

void AppStringsTest::error_prefixesMessage_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en") << u"en"_s << u"Error: Network down %1"_s;
    QTest::newRow("fa") << u"fa"_s << u"خطا: Network down %1"_s;
    QTest::newRow("tr") << u"tr"_s << u"Hata: Network down %1"_s;
    // The region is dropped whether an underscore or a hyphen precedes it, so "fa_IR" reads as
    // "fa" and "tr-TR" as "tr".
    QTest::newRow("fa_IR") << u"fa_IR"_s << u"خطا: Network down %1"_s;
    QTest::newRow("tr-TR") << u"tr-TR"_s << u"Hata: Network down %1"_s;
}

void AppStringsTest::error_prefixesMessage()
{
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    // The message carries a "%1" of its own, which must survive: a further arg() on the finished
    // text would replace it.
    QCOMPARE(AppStrings(lang).error(u"Network down %1"_s), expected);
}

void AppStringsTest::markReminderCompleted_quotesTitleThenPet()
{
    // A "%1" in user text must come through as typed.
    const QString title = u"Rabies %1"_s, pet = u"Luna %2"_s;
    // Filling a template like "Mark "%1" as completed for %2?" with two chained arg() calls would
    // fail here: the first puts in "Rabies %1", and the second then replaces that inner "%1" with
    // the pet's name.
    QCOMPARE(AppStrings(u"en"_s).markReminderCompleted(title, pet), u"Mark \"Rabies %1\" as completed for Luna %2?"_s);

    const QString tr = AppStrings(u"tr"_s).markReminderCompleted(title, pet);
    QVERIFY2(tr.startsWith(u"\"Rabies %1\" "_s), qPrintable(tr));
    // The title is known to be present from the check above, so its index is not -1. A missing pet
    // name gives -1 and fails this comparison as well.
    QVERIFY2(tr.indexOf(pet) > tr.indexOf(title), qPrintable(tr));
    QVERIFY(tr.endsWith(u'?'));

    const QString fa = AppStrings(u"fa"_s).markReminderCompleted(title, pet);
    QVERIFY2(fa.startsWith(u"«Rabies %1»"_s), qPrintable(fa));
    QVERIFY2(fa.indexOf(pet) > fa.indexOf(title), qPrintable(fa));
    QVERIFY(fa.endsWith(u'؟'));

    // An empty title keeps its pair of quotes, and yourPet() is lower case so that it can stand in
    // for a name inside the sentence.
    QCOMPARE(AppStrings(u"en"_s).markReminderCompleted(QString(), AppStrings(u"en"_s).yourPet()),
             u"Mark \"\" as completed for your pet?"_s);
}

void AppStringsTest::deletePetConfirmations_namesPet()
{
    const QString pet = u"Pamuk %1"_s;
    QCOMPARE(AppStrings(u"en"_s).deletePetConfirmations(pet),
             u"This will permanently delete Pamuk %1 profile, QR code, reminders and lost mode data. "
             u"This action cannot be undone."_s);
    const QString tr = AppStrings(u"tr"_s).deletePetConfirmations(pet);
    // The name must be followed by a space, so a Turkish suffix or apostrophe attached straight to
    // it would fail.
    QVERIFY2(tr.startsWith(pet + u' '), qPrintable(tr));
    QVERIFY(tr.contains(u"QR"_s));
    const QString fa = AppStrings(u"fa"_s).deletePetConfirmations(pet);
    QVERIFY2(fa.startsWith(u"پروفایل "_s + pet), qPrintable(fa));
    QVERIFY(fa.contains(u"QR"_s));
}

void AppStringsTest::speciesName_mapsKnownValuesOnly_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en Dog") << u"en"_s << u"Dog"_s << u"Dog"_s;
    QTest::newRow("en Other") << u"en"_s << u"Other"_s << u"Other"_s;
    // Expected cells taken from the catalogue test which entry a value maps to, not how that entry
    // is worded.
    QTest::newRow("fa Dog") << u"fa"_s << u"Dog"_s << AppStrings(u"fa"_s).dog();
    QTest::newRow("fa Bird") << u"fa"_s << u"Bird"_s << AppStrings(u"fa"_s).bird();
    QTest::newRow("tr Cat") << u"tr"_s << u"Cat"_s << AppStrings(u"tr"_s).cat();
    QTest::newRow("tr Other") << u"tr"_s << u"Other"_s << AppStrings(u"tr"_s).other();
    for (const QString &lang : languages) {
        // Matching is exact: another word, a lower-case "dog", a leading space and an empty value
        // each come back unchanged. The language is part of the row name to keep the twelve rows
        // apart.
        for (const QString &value : {u"Hamster"_s, u"dog"_s, u" Dog"_s, QString()})
            QTest::addRow("%s passthrough '%s'", qPrintable(lang), qPrintable(value)) << lang << value << value;
    }
}

void AppStringsTest::speciesName_mapsKnownValuesOnly()
{
    QFETCH(QString, lang);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(AppStrings(lang).speciesName(value), expected);
}

void AppStringsTest::pick_choosesByLanguage_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fa") << u"fa"_s << u"FA"_s;
    QTest::newRow("tr") << u"tr"_s << u"TR"_s;
    QTest::newRow("en") << u"en"_s << u"EN"_s;
    QTest::newRow("de") << u"de"_s << u"EN"_s;
    QTest::newRow("empty") << QString() << u"EN"_s;
}

void AppStringsTest::pick_choosesByLanguage()
{
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    // The same choice is made in three ways: by language code, through a catalogue object, and
    // further down through a widget's scope. Each must agree with the row, so "de" and an empty
    // code give "EN".
    QCOMPARE(AppStrings::pick(lang, u"FA"_s, u"EN"_s, u"TR"_s), expected);
    QCOMPARE(AppStrings(lang).choose(u"FA"_s, u"EN"_s, u"TR"_s), expected);

    QWidget scope;
    scope.setProperty(AppStrings::scopeProperty, lang);
    // The inner widget has no property of its own, so its language has to come from its parent.
    // Being declared after the parent, it is destroyed first and leaves the parent's child list
    // before the parent goes.
    QWidget inner(&scope);
    // An empty scope is no scope: the controller's language ("en" here) applies.
    QCOMPARE(AppStrings::pick(&inner, u"FA"_s, u"EN"_s, u"TR"_s), expected);
}

void AppStringsTest::of_nearestScopeElseController()
{
    QWidget window;
    auto *page = new QWidget(&window);
    auto *field = new QWidget(page);
    // Everything read without a scope below depends on the controller starting in English.
    QCOMPARE(localeController().locale(), u"en"_s);
    QCOMPARE(AppStrings::of(field).langCode(), u"en"_s);
    // A null widget has no parents to search, so the controller's language applies.
    QCOMPARE(AppStrings::of(nullptr).login(), u"Login"_s);

    // The field finds this two levels up, through the page, which has no scope yet.
    window.setProperty(AppStrings::scopeProperty, u"tr"_s);
    QCOMPARE(AppStrings::of(field).login(), AppStrings(u"tr"_s).login());
    // The nearer scope wins: the field now reads Persian, while the window itself still reads
    // Turkish.
    page->setProperty(AppStrings::scopeProperty, u"fa"_s);
    QCOMPARE(AppStrings::of(field).langCode(), u"fa"_s);
    QCOMPARE(AppStrings::of(field).direction(), Qt::RightToLeft);
    QCOMPARE(AppStrings::of(&window).langCode(), u"tr"_s);
}

// A widget built outside its screen starts in the app's language: shown in a Persian screen, it is
// retranslated once; after that only a language change retranslates it.
void AppStringsTest::followLanguage_changesAndAFirstShowInAnotherLanguage()
{
    QWidget window;
    window.setProperty(AppStrings::scopeProperty, u"fa"_s);
    auto *widget = new QWidget;
    QStringList seen;
    // Each run of the callback appends the language the widget sees at that moment, so the list
    // records both how often it ran and in which language.
    followLanguage(widget, [&] { seen.append(AppStrings::of(widget).langCode()); });
    widget->setParent(&window);
    window.show();
    // One entry, and not "en", shows that registering did not run the callback at once and that
    // being given a parent and shown ran it a single time.
    QCOMPARE(seen, QStringList{u"fa"_s});
    widget->hide();
    widget->show();
    QCOMPARE(seen.size(), 1);
    // The event is sent by hand, straight to the widget. sendEvent() delivers it before returning,
    // so the event can live on the stack and the list can be compared at once.
    window.setProperty(AppStrings::scopeProperty, u"tr"_s);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(widget, &change);
    QCOMPARE(seen, (QStringList{u"fa"_s, u"tr"_s}));
}

void AppStringsTest::delegate_supportsThreeLanguages()
{
    const AppStringsDelegate delegate;
    for (const QString &code : languages) {
        QVERIFY(delegate.isSupported(code));
        QCOMPARE(delegate.load(code).langCode(), code);
    }
    // A locale is judged by its language, so one with a country is accepted as the bare code is.
    QVERIFY(delegate.isSupported(QLocale(QLocale::Persian, QLocale::Iran)));
    QVERIFY(delegate.isSupported(QLocale(QLocale::Turkish, QLocale::Turkey)));
    QVERIFY(!delegate.isSupported(u"de"_s));
    QVERIFY(!delegate.isSupported(QLocale(QLocale::German)));
    QCOMPARE(delegate.load(QLocale(QLocale::Persian)).langCode(), u"fa"_s);
    QVERIFY(!delegate.shouldReload());
}

QTEST_MAIN(AppStringsTest)
#include "app_strings_test.moc"
