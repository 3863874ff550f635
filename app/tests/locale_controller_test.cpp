// The chosen UI language: restoring it, switching and saving it, the preferences store under
// it, and the language chip that switches it.
#include "l10n/locale_controller.h"
#include "services/preferences.h"
#include "support/screen_fixture.h"
#include "widgets/language_button.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Runs a task that never suspends (the controller's steps are all synchronous) and rethrows
// what it threw.
void run(QCoro::Task<> task)
{
    // The wrapper coroutine below reports through these two locals: done says that the task ended,
    // failure holds what it threw, if anything.
    bool done = false;
    std::exception_ptr failure;
    // The locals are passed as reference parameters rather than captured. The lambda is a
    // temporary that is gone after this statement, and a coroutine must not reach for captures
    // once its closure has been destroyed.
    [](QCoro::Task<> t, bool &finished, std::exception_ptr &error) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            // An exception that left the wrapper would be kept in its own discarded task and never
            // seen, so it is carried out by pointer instead.
            error = std::current_exception();
        }
        // Reached on both paths, so a throwing task ends the wait below as well.
        finished = true;
    }(std::move(task), done, failure);
    // With a task that never suspends, done is already true here and the check passes on its first
    // look.
    QTRY_VERIFY(done);
    if (failure)
        std::rethrow_exception(failure);
}

// What is on disk, read by a store of its own as a fresh process would.
QVariant storedValue(const QString &file, const QString &key)
{
    // A key that was never written gives an invalid QVariant, which is what the rows expecting no
    // write compare against.
    return QSettings(file, QSettings::IniFormat).value(key);
}

} // namespace

// Most tests build a Preferences store over the file that init() names and a LocaleController over
// that store, then drive the controller through run() and compare its locale, its changed signal
// and the file. The chip takes no controller, so the test that clicks it works on the process-wide
// localeController() and preferences(), and has to put the language back at its end.
class LocaleControllerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    // Qt Test calls the slot with the _data suffix first to fill the rows, then runs the test of
    // the same name once for each row, with init() before each run.
    void load_appliesOnlySupportedCodes_data();
    void load_appliesOnlySupportedCodes();
    void setLocale_switchesSavesAndNotifies_data();
    void setLocale_switchesSavesAndNotifies();
    void setLocale_savedBeforeListenersHear();
    void setLocale_survivesRestart();
    void setLocale_failedWrite_throwsAndStaysUnannounced();
    void directionFor_rightToLeftOnlyForPersian();
    void rememberMe_absentTrueFalseOrJunk();
    void defaultStore_isolatedInTestMode();

    void languageButton_menuEntriesInOrder();
    void languageButton_choosingPersian_switchesAndLabelFollows();
    void languageMenu_flagsOnTheSameSideInAPersianWindow();
    void languageButton_namesLanguages_data();
    void languageButton_namesLanguages();

private:
    // Deletes the folder with everything in it when it is replaced in init() or when the test
    // object goes.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only a path: nothing exists there until a store writes to it, which lets one test put a
    // folder in its place.
    QString m_file;
};

void LocaleControllerTest::initTestCase()
{
    // Has to come before the tests' first use of preferences(), whose file would otherwise lie in
    // the real configuration folder of whoever runs them.
    QStandardPaths::setTestModeEnabled(true);
}

// Runs before each test and each data row, so a language saved by one row cannot reach the next.
void LocaleControllerTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure in init() makes Qt Test pass over the test function, so no test runs without a
    // usable folder.
    QVERIFY(m_dir->isValid());
    m_file = m_dir->filePath(u"kivo.conf"_s);
}

void LocaleControllerTest::load_appliesOnlySupportedCodes_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("notifications");
    QTest::newRow("fa") << QVariant(u"fa"_s) << u"fa"_s << 1;
    QTest::newRow("tr") << QVariant(u"tr"_s) << u"tr"_s << 1;
    // "en" is the starting language, yet one notification is expected: load() announces a
    // supported stored code even when it changes nothing, whereas setLocale() stays silent for the
    // language in use.
    QTest::newRow("en") << QVariant(u"en"_s) << u"en"_s << 1;
    QTest::newRow("de ignored") << QVariant(u"de"_s) << u"en"_s << 0;
    // An empty string is still a valid QVariant, so this row does write the key; only the "absent"
    // row leaves it out.
    QTest::newRow("empty ignored") << QVariant(QString()) << u"en"_s << 0;
    QTest::newRow("upper case ignored") << QVariant(u"FA"_s) << u"en"_s << 0;
    // Codes are matched whole: "fa_IR" is not shortened to "fa", just as "FA" above is not folded
    // to lower case.
    QTest::newRow("region ignored") << QVariant(u"fa_IR"_s) << u"en"_s << 0;
    QTest::newRow("absent") << QVariant() << u"en"_s << 0;
}

void LocaleControllerTest::load_appliesOnlySupportedCodes()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    QFETCH(int, notifications);
    // The temporary QSettings writes its changes when it is destroyed at the end of the statement,
    // so the file is complete before Preferences opens it.
    if (stored.isValid())
        QSettings(m_file, QSettings::IniFormat).setValue(u"app_locale"_s, stored);

    Preferences store(m_file);
    LocaleController controller(store);
    // Constructing the controller does not apply the stored code; until load() runs the language
    // is "en" in every row.
    QCOMPARE(controller.locale(), u"en"_s);
    QSignalSpy changed(&controller, &LocaleController::changed);
    run(controller.load());
    QCOMPARE(controller.locale(), expected);
    QCOMPARE(changed.count(), notifications);
}

void LocaleControllerTest::setLocale_switchesSavesAndNotifies_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QVariant>("saved");
    QTest::addColumn<int>("notifications");
    QTest::newRow("fa") << u"fa"_s << u"fa"_s << QVariant(u"fa"_s) << 1;
    QTest::newRow("tr") << u"tr"_s << u"tr"_s << QVariant(u"tr"_s) << 1;
    // load() is not called in this test, so the controller is still at its default "en" and this
    // row asks for the language already in use.
    QTest::newRow("same code writes nothing") << u"en"_s << u"en"_s << QVariant() << 0;
    QTest::newRow("unknown de") << u"de"_s << u"en"_s << QVariant() << 0;
    QTest::newRow("empty") << QString() << u"en"_s << QVariant() << 0;
    QTest::newRow("upper case") << u"TR"_s << u"en"_s << QVariant() << 0;
}

void LocaleControllerTest::setLocale_switchesSavesAndNotifies()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QFETCH(QVariant, saved);
    QFETCH(int, notifications);
    Preferences store(m_file);
    LocaleController controller(store);
    QSignalSpy changed(&controller, &LocaleController::changed);
    run(controller.setLocale(code));
    QCOMPARE(controller.locale(), expected);
    QCOMPARE(changed.count(), notifications);
    // For the refused codes both sides are invalid QVariants, which shows that the key was never
    // written.
    QCOMPARE(storedValue(m_file, u"app_locale"_s), saved);

    // Choosing the same language again is a no-op too.
    run(controller.setLocale(code));
    QCOMPARE(changed.count(), notifications);
}

void LocaleControllerTest::setLocale_savedBeforeListenersHear()
{
    Preferences store(m_file);
    LocaleController controller(store);
    QStringList seen;
    // The slot reads the file while the signal is being emitted. If the save came after the
    // signal, the first entry would be "tr/" and the second "fa/tr".
    connect(&controller, &LocaleController::changed, this, [&] {
        seen << controller.locale() + u'/' + storedValue(m_file, u"app_locale"_s).toString();
    });
    run(controller.setLocale(u"tr"_s));
    run(controller.setLocale(u"fa"_s));
    // The repeated "fa" adds no entry, so four calls leave three.
    run(controller.setLocale(u"fa"_s));
    run(controller.setLocale(u"en"_s));
    QCOMPARE(seen, (QStringList{u"tr/tr"_s, u"fa/fa"_s, u"en/en"_s}));
}

// The inner scope destroys the first store and controller, so the second pair can learn the
// language only from the file.
void LocaleControllerTest::setLocale_survivesRestart()
{
    {
        Preferences store(m_file);
        LocaleController controller(store);
        run(controller.setLocale(u"fa"_s));
    }
    Preferences store(m_file);
    LocaleController restarted(store);
    QCOMPARE(restarted.locale(), u"en"_s);
    run(restarted.load());
    QCOMPARE(restarted.locale(), u"fa"_s);
}

void LocaleControllerTest::setLocale_failedWrite_throwsAndStaysUnannounced()
{
    // A folder where the file should be: unwritable even for root.
    QVERIFY(QDir().mkpath(m_file));
    Preferences store(m_file);
    LocaleController controller(store);
    QSignalSpy changed(&controller, &LocaleController::changed);
    // The controller switches before it saves: after the failed write locale() already answers
    // "fa", but changed is not emitted because the save did not succeed.
    QVERIFY_THROWS_EXCEPTION(PreferencesError, run(controller.setLocale(u"fa"_s)));
    QCOMPARE(controller.locale(), u"fa"_s);
    QCOMPARE(changed.count(), 0);
    QVERIFY_THROWS_EXCEPTION(PreferencesError, run(controller.load()));

    // Once the store works again, so does the controller: one failure is not for good.
    QVERIFY(QDir(m_file).removeRecursively());
    run(controller.setLocale(u"tr"_s));
    // Counted before the load() below, which would add a notification of its own.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(storedValue(m_file, u"app_locale"_s).toString(), u"tr"_s);
    run(controller.load());
    QCOMPARE(controller.locale(), u"tr"_s);
}

void LocaleControllerTest::directionFor_rightToLeftOnlyForPersian()
{
    // Compared as a list, so the order counts too; the menu entries are expected in the same
    // order.
    QCOMPARE(LocaleController::supportedCodes(), (QStringList{u"en"_s, u"fa"_s, u"tr"_s}));
    QCOMPARE(LocaleController::directionFor(u"fa"_s), Qt::RightToLeft);
    QCOMPARE(LocaleController::directionFor(u"en"_s), Qt::LeftToRight);
    QCOMPARE(LocaleController::directionFor(u"tr"_s), Qt::LeftToRight);
    QCOMPARE(LocaleController::directionFor(u"de"_s), Qt::LeftToRight);
}

// The flag has three states: std::nullopt means that no usable answer is stored, which is
// different from a stored false.
void LocaleControllerTest::rememberMe_absentTrueFalseOrJunk()
{
    Preferences store(m_file);
    QCOMPARE(store.rememberMe(), std::nullopt);
    store.setRememberMe(true);
    // Read through a new Preferences object each time, so the check covers what was saved and not
    // what store remembers.
    QCOMPARE(Preferences(m_file).rememberMe(), std::optional<bool>(true));
    store.setRememberMe(false);
    QCOMPARE(Preferences(m_file).rememberMe(), std::optional<bool>(false));

    // A hand-edited value that is no flag must not read as "remember me".
    QSettings(m_file, QSettings::IniFormat).setValue(u"remember_me"_s, u"maybe"_s);
    QCOMPARE(Preferences(m_file).rememberMe(), std::nullopt);
    // The junk value was written by another QSettings object after store was opened; removing the
    // key through store has to clear it all the same.
    store.remove(Preferences::rememberMeKey);
    QCOMPARE(Preferences(m_file).rememberMe(), std::nullopt);
}

void LocaleControllerTest::defaultStore_isolatedInTestMode()
{
    const QString testConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Test mode moves the configuration folder under a .qttest directory; the next check ties the
    // process-wide store to that folder.
    QVERIFY2(testConfig.contains(u".qttest"_s), qPrintable(testConfig));
    QVERIFY2(preferences().fileName().startsWith(testConfig), qPrintable(preferences().fileName()));
    QVERIFY(preferences().fileName().endsWith(u"KiVo/kivo.conf"_s));
}

void LocaleControllerTest::languageButton_menuEntriesInOrder()
{
    LanguageButton button;
    QCOMPARE(button.property("role").toString(), u"chip"_s);
    QVERIFY(!button.icon().isNull());
    QMenu *menu = button.menu();
    QVERIFY(menu);
    QVERIFY(menu->isEnabled());
    const auto actions = menu->actions();
    // Checked before the loop, which indexes actions[0] to actions[2].
    QCOMPARE(actions.size(), 3);
    const QStringList names{u"languageEn"_s, u"languageFa"_s, u"languageTr"_s};
    const QStringList texts{u"🇬🇧  English"_s, u"🇮🇷  فارسی"_s, u"🇹🇷  Türkçe"_s};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(actions[i]->objectName(), names[i]);
        // Shown as written; the entry is embedded left to right (U+202A ... U+202C).
        QCOMPARE(actions[i]->text(), QChar(0x202A) + texts[i] + QChar(0x202C));
        QVERIFY(actions[i]->isEnabled());
    }
}

void LocaleControllerTest::languageButton_choosingPersian_switchesAndLabelFollows()
{
    // The process-wide controller over the process-wide store (test mode keeps it private).
    preferences().remove(Preferences::appLocaleKey);
    // Removing the key does not touch the controller's language, so this makes sure that no
    // earlier test has left the shared controller switched.
    QCOMPARE(localeController().locale(), u"en"_s);

    QWidget window;
    auto *button = new LanguageButton(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(button->text(), u"English"_s);

    QSignalSpy changed(&localeController(), &LocaleController::changed);
    // The menu runs its own loop once open: pick the entry from inside it.
    QTimer::singleShot(0, button, [button] {
        QMenu *menu = button->menu();
        QTRY_VERIFY(menu->isVisible());
        QAction *persian = child<QAction>(*menu, "languageFa");
        // Clicks the middle of the entry's rectangle as the menu laid it out, which is why the
        // menu has to be visible first.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(persian).center());
    });
    // The timer is armed before this click because the click returns only when the menu has closed
    // again.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(localeController().locale(), u"fa"_s);
    QCOMPARE(preferences().appLocale(), std::optional<QString>(u"fa"_s));

    // The root app retranslates every widget on a change; a chip built afterwards agrees.
    QEvent retranslate(QEvent::LanguageChange);
    // Nothing in this test sends the event to the existing chip, so it is sent by hand;
    // sendEvent() is synchronous, and the label can be read on the next line.
    QCoreApplication::sendEvent(button, &retranslate);
    QCOMPARE(button->text(), u"فارسی"_s);
    QCOMPARE(LanguageButton().text(), u"فارسی"_s);

    // Picking the language in use changes nothing.
    child<QAction>(*button->menu(), "languageFa")->trigger();
    QCOMPARE(changed.count(), 1);
    child<QAction>(*button->menu(), "languageTr")->trigger();
    QTRY_COMPARE(changed.count(), 2);
    // Read from a new chip, since the one in the window was not sent another LanguageChange event.
    QCOMPARE(LanguageButton().text(), u"Türkçe"_s);

    // The process-wide controller outlives this test, so the language goes back to "en" for those
    // that follow.
    run(localeController().setLocale(u"en"_s));
    QCOMPARE(preferences().appLocale(), std::optional<QString>(u"en"_s));
}

void LocaleControllerTest::languageButton_namesLanguages_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("en") << u"en"_s << u"English"_s;
    QTest::newRow("fa") << u"fa"_s << u"فارسی"_s;
    QTest::newRow("tr") << u"tr"_s << u"Türkçe"_s;
    // Unknown and empty codes fall back to the English name, in line with the language the
    // controller keeps for them.
    QTest::newRow("de") << u"de"_s << u"English"_s;
    QTest::newRow("empty") << QString() << u"English"_s;
}

void LocaleControllerTest::languageButton_namesLanguages()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QCOMPARE(LanguageButton::languageName(code), name);
}

QTEST_MAIN(LocaleControllerTest)
// Each entry reads flag, then name; in a Persian window the Persian name must not pull its flag to
// the right of it.
void LocaleControllerTest::languageMenu_flagsOnTheSameSideInAPersianWindow()
{
    // Set before the button is built so that its menu is laid out from right to left. It is reset
    // right after the picture is taken, before any check can leave the function early and pass the
    // direction on to later tests.
    qApp->setLayoutDirection(Qt::RightToLeft);
    LanguageButton button;
    QMenu *menu = button.menu();
    // The menu is never shown, so it needs its size and layout before it can be drawn into an
    // image.
    menu->adjustSize();
    const QImage image = menu->grab().toImage();
    qApp->setLayoutDirection(Qt::LeftToRight);

    for (QAction *action : menu->actions()) {
        const QRect row = menu->actionGeometry(action);
        // The flag is the first strongly coloured pixel from the left, the name the first dark one.
        int flag = row.right();
        int name = row.right();
        for (int x = row.left(); x <= row.right(); ++x) {
            for (int y = row.top(); y <= row.bottom(); ++y) {
                const QColor pixel = image.pixelColor(x, y);
                // Pure red has saturation 255 and value 255 and counts as flag; a grey of 40 has
                // saturation 0 and value 40 and counts as name; white has saturation 0 and value
                // 255 and counts as neither.
                if (pixel.saturation() > 120 && pixel.value() > 80)
                    flag = std::min(flag, x);
                else if (pixel.value() < 90)
                    name = std::min(name, x);
            }
        }
        QVERIFY2(flag < row.right(), qPrintable(action->objectName() + u": no flag drawn"_s));
        QVERIFY2(flag < name, qPrintable(action->objectName() + u": flag at %1, name at %2"_s.arg(flag).arg(name)));
    }
}

#include "locale_controller_test.moc"
