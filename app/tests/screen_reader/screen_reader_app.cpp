// The app as screen_reader_test.py reads it: the real root app object and screens on a real X
// display, against the suite's local backend, with a new owner who has one pet and two active
// reminders. Writes that owner's address and password, the pet's name and the whole catalogue of
// the chosen language as JSON to the file named by --out, then runs until it is closed.
//   screen_reader_app --language fa --out /tmp/owner.json
#include "app_context.h"
#include "kivo_app.h"
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "models/reminder.h"
#include "models/schema.h"
#include "services/preferences.h"
#include "supabase/client.h"
#include "support/test_backend.h"
#include "toolkit/wait.h"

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
                                             {db::column::species, u"Dog"_s}})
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
            {u"reminders"_s, reminderTitles}};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"kivo"_s);
    QCommandLineParser parser;
    parser.addOption({u"language"_s, u"UI language"_s, u"code"_s, u"en"_s});
    parser.addOption({u"out"_s, u"where the owner and the texts are written"_s, u"file"_s});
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
    out.insert(u"strings"_s, catalogue(AppStrings(language)));

    auto *root = new KiVo;
    root->setWindowTitle(KiVo::title);
    root->resize(390, 844);
    root->show();

    QFile file(parser.value(u"out"_s));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 4;
    file.write(QJsonDocument(out).toJson());
    file.close();
    return app.exec();
}
