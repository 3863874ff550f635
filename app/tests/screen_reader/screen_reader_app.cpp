// The app as screen_reader_test.py reads it: the real root app object and screens on a real X
// display, against the suite's local backend, with a new owner who has one pet and two active
// reminders. Writes that owner's address and password, the pet's name and the whole catalogue of
// the chosen language as JSON to the file named by --out, then runs until it is closed.
//   screen_reader_app --language fa --out /tmp/owner.json [--size 1280x900]
#include "app_context.h"
#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "models/pet.h"
#include "models/reminder.h"
#include "models/schema.h"
#include "services/lost_poster.h"
#include "services/pet_repository.h"
#include "services/preferences.h"
#include "supabase/client.h"
#include "support/test_backend.h"
#include "toolkit/wait.h"
#include "widgets/pet.details/reminder_texts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

QJsonObject catalogue(const AppStrings &strings)
{
    QJsonObject texts;
#define KIVO_DUMP_STRING(key) texts.insert(QStringLiteral(#key), strings.key());
    KIVO_APP_STRING_KEYS(KIVO_DUMP_STRING)
#undef KIVO_DUMP_STRING
    return texts;
}

QJsonObject makeOwner()
{
    const QString password = u"reader-pass-1234"_s;
    std::unique_ptr<supabase::Client> client = test_backend::newClient();
    const test_backend::TestUser user = test_backend::createConfirmedUser(*client, u"reader"_s, password);
    if (user.id.isEmpty())
        return {};
    const QString petId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString petName = u"Luna"_s;
    toolkit::waitFor(client->from(db::table::pets)
                         .insert(QJsonObject{{db::column::petId, petId},
                                             {db::column::ownerUid, user.id},
                                             {db::column::name, petName},
                                             {db::column::species, u"Dog"_s},
                                             {db::column::status, u"active"_s}})
                         .execute());
    // A public profile (the QR tab offers its files and the poster) with a finder's message in
    // the inbox.
    Pet pet;
    pet.petId = petId;
    pet.ownerUid = user.id;
    pet.name = petName;
    pet.species = u"Dog"_s;
    PetRepository repository(*client);
    const QString publicId = toolkit::waitFor(repository.ensurePublicId(pet, u"I'm lost"_s));
    const QString finderMessage = u"Seen near the bakery"_s;
    toolkit::waitFor(test_backend::admin()
                         .from(u"public_inbox_messages"_s)
                         .insert(QJsonObject{{u"public_id"_s, publicId}, {u"type"_s, u"message"_s},
                                             {u"text"_s, finderMessage}})
                         .execute());
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    QJsonArray reminderTitles;
    for (const auto &[title, days] : {std::pair{u"Rabies shot"_s, 3}, std::pair{u"Worm tablet"_s, 10}}) {
        Reminder reminder;
        reminder.petId = petId;
        reminder.title = title;
        reminder.type = u"vaccine"_s;
        reminder.dueAt = QDateTime::currentDateTimeUtc().addDays(days);
        toolkit::waitFor(client->from(db::table::reminders).insert(reminder.insertRow(now)).execute());
        reminderTitles.append(title);
    }
    return {{u"email"_s, user.email}, {u"password"_s, password}, {u"petName"_s, petName},
            {u"reminders"_s, reminderTitles}, {u"finderMessage"_s, finderMessage}};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"kivo"_s);
    QCommandLineParser parser;
    parser.addOption({u"language"_s, u"UI language"_s, u"code"_s, u"en"_s});
    parser.addOption({u"out"_s, u"where the owner and the texts are written"_s, u"file"_s});
    parser.addOption({u"size"_s, u"the window's size, for looking at it"_s, u"WxH"_s, u"390x844"_s});
    parser.process(app);

    QStandardPaths::setTestModeEnabled(true);
    if (!test_backend::isRunning()) {
        std::fputs("the local backend is not running\n", stderr);
        return 2;
    }
    test_backend::installAppClient();
    QJsonObject out = makeOwner();
    if (out.isEmpty()) {
        std::fputs("could not create the owner\n", stderr);
        return 3;
    }
    const QString language = parser.value(u"language"_s);
    preferences().setAppLocale(language);
    preferences().setRememberMe(false);
    toolkit::waitFor(localeController().load());
    QJsonObject texts = catalogue(AppStrings(language));
    // Texts the screens pick in place rather than from the catalogue.
    const AppStrings strings(language);
    texts.insert(u"editDetails"_s, strings.choose(u"ویرایش"_s, u"Edit"_s, u"Düzenle"_s));
    texts.insert(u"saveQrCode"_s, PosterTexts(strings).saveQrCode());
    texts.insert(u"lostPosterButton"_s, PosterTexts(strings).lostPoster());
    texts.insert(u"editReminder"_s, ReminderTexts::editReminder(qApp));
    out.insert(u"strings"_s, texts);

    auto *root = new KiVo;
    root->setWindowTitle(KiVo::title);
    const QStringList size = parser.value(u"size"_s).split(u'x');
    root->resize(size.value(0).toInt() > 0 ? size.value(0).toInt() : 390, size.value(1).toInt() > 0 ? size.value(1).toInt() : 844);
    root->show();

    QFile file(parser.value(u"out"_s));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 4;
    file.write(QJsonDocument(out).toJson());
    file.close();
    return app.exec();
}
