/*
 * Gives the app its file dialogs, image picker, URL launcher, deep links, time zone and storage
 * folders. registerPlatformFacilities() has to run first: it fills three file-level pointers, and
 * the instance() accessors throw until their pointer is set. Apart from the storage folders, which
 * come from Qt, the work is done by sending a method name with variant arguments over an engine
 * channel and awaiting the answer. Picking an image runs through the file selector, which in turn
 * keeps its last folders in the preferences.
 */
#include "services/platform_facilities.h"

#include "engine/engine.h"
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "services/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QVariantMap>

#include <functional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcPlatform, "kivo.platform")

namespace platform {

namespace {

engine::Messenger &messenger()
{
    return *engine::Binding::ensureInitialized().messenger();
}

class ChannelFileSelector final : public FileSelector
{
public:
    // The parameters are taken by value so that they live in the coroutine frame; a reference
    // could dangle once the caller moves on while the dialog is open.
    QCoro::Task<std::optional<QString>> openFile(QString label, QStringList extensions) override
    {
        // Built by statements: g++ 12 miscompiles initializer lists inside coroutines.
        QVariantMap request;
        request.insert(u"label"_s, label);
        request.insert(u"extensions"_s, extensions);
        request.insert(u"initialDirectory"_s, startFolder(openPurpose));
        const QVariant answer = co_await messenger().invokeMethod(QString(channels::fileSelector),
                                                                  u"openFile"_s, request);
        // A null or empty answer counts as no choice and leaves before rememberFolder(), so a
        // cancelled dialog keeps the earlier folder.
        if (answer.isNull() || answer.toString().isEmpty())
            co_return std::nullopt;
        const QString path = answer.toString();
        rememberFolder(openPurpose, path);
        co_return path;
    }

    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QList<FileType> types) override
    {
        QVariantList typeList;
        for (const FileType &type : types) {
            QVariantMap entry;
            entry.insert(u"label"_s, type.label);
            entry.insert(u"extension"_s, type.extension);
            typeList.append(entry);
        }
        QVariantMap request;
        request.insert(u"title"_s, title);
        request.insert(u"suggestedName"_s, suggestedName);
        request.insert(u"types"_s, typeList);
        request.insert(u"initialDirectory"_s, startFolder(savePurpose));
        const QVariant answer = co_await messenger().invokeMethod(QString(channels::fileSelector),
                                                                  u"saveFile"_s, request);
        if (answer.isNull() || answer.toString().isEmpty())
            co_return std::nullopt;
        const QString path = answer.toString();
        rememberFolder(savePurpose, path);
        co_return path;
    }
};

QStringList imageExtensions()
{
    return {u"jpg"_s, u"jpeg"_s, u"png"_s, u"webp"_s, u"gif"_s, u"bmp"_s};
}

// Holds no channel of its own: the selector is looked up when a pick starts, so this can be
// registered even if file selection failed, and pickImage() then ends in the logic_error from
// installed(). Picks share the remembered folder of other open dialogs.
class FileImagePicker final : public ImagePicker
{
public:
    QCoro::Task<std::optional<QString>> pickImage() override
    {
        const QString label = AppStrings(localeController().locale()).choose(u"تصویرها"_s, u"Images"_s, u"Görseller"_s);
        co_return co_await FileSelector::instance().openFile(label, imageExtensions());
    }
};

class ChannelUrlLauncher final : public UrlLauncher
{
public:
    QCoro::Task<bool> canLaunch(QUrl url) override
    {
        // The URL travels percent-encoded, so a space goes out as %20. An answer that is null
        // converts to false.
        const QVariant answer = co_await messenger().invokeMethod(
            QString(channels::urlLauncher), u"canLaunch"_s, url.toString(QUrl::FullyEncoded));
        co_return answer.toBool();
    }
    QCoro::Task<bool> launch(QUrl url) override
    {
        const QVariant answer = co_await messenger().invokeMethod(
            QString(channels::urlLauncher), u"launch"_s, url.toString(QUrl::FullyEncoded));
        co_return answer.toBool();
    }
};

// Owned here and null until registerPlatformFacilities() sets them. Registering again destroys the
// old object, so references from instance() must not be kept across it.
std::unique_ptr<FileSelector> g_fileSelector;
std::unique_ptr<ImagePicker> g_imagePicker;
std::unique_ptr<UrlLauncher> g_urlLauncher;

template <typename T>
T &installed(const std::unique_ptr<T> &facility, const char *name)
{
    if (!facility)
        throw std::logic_error(std::string("facility not registered: ") + name);
    return *facility;
}

} // namespace

engine::EventStream *AppLinks::uriLinkStream() const
{
    return m_messenger.eventStream(QString(channels::deepLinkEvents));
}

QCoro::Task<std::optional<QUrl>> AppLinks::getInitialLink() const
{
    const QVariant answer = co_await m_messenger.invokeMethod(QString(channels::deepLinks),
                                                              u"getInitialLink"_s);
    const QString text = answer.toString();
    // Empty text means there was no launch link. Other text is not validated, so a malformed link
    // comes back as an invalid QUrl, not as none.
    if (text.isEmpty())
        co_return std::nullopt;
    co_return QUrl(text);
}

QCoro::Task<QString> localTimeZone(engine::Messenger &messenger)
{
    const QVariant answer = co_await messenger.invokeMethod(QString(channels::timeZone),
                                                            u"getLocalTimezone"_s);
    co_return answer.toString();
}

FileSelector &FileSelector::instance() { return installed(g_fileSelector, "file selection"); }

namespace {

QString folderKey(const QString &purpose)
{
    return u"last_folder/"_s + purpose;
}

} // namespace

QString FileSelector::startFolder(const QString &purpose)
{
    try {
        const std::optional<QString> last = preferences().string(folderKey(purpose));
        // A remembered folder that has since been deleted or unmounted is passed over but stays
        // stored, so it is used again once it is back.
        if (last && !last->isEmpty() && QDir(*last).exists())
            return *last;
    } catch (const PreferencesError &e) {
        // An unreadable store only costs the remembered folder; the dialog still opens at a
        // fallback.
        qCWarning(lcPlatform) << "Last folder not read ->" << e.what();
    }
    // A purpose other than savePurpose falls to Pictures.
    const auto standard = purpose == savePurpose ? QStandardPaths::DocumentsLocation : QStandardPaths::PicturesLocation;
    const QString folder = QStandardPaths::writableLocation(standard);
    if (!folder.isEmpty() && QDir(folder).exists())
        return folder;
    return QDir::homePath();
}

void FileSelector::rememberFolder(const QString &purpose, const QString &pickedPath)
{
    // For /home/user/Pictures/cat.png this is /home/user/Pictures.
    const QString folder = QFileInfo(pickedPath).absolutePath();
    if (folder.isEmpty())
        return;
    try {
        preferences().setString(folderKey(purpose), folder);
    } catch (const PreferencesError &e) {
        // The pick itself succeeded, so a failed write is logged and not passed on to the awaiting
        // caller.
        qCWarning(lcPlatform) << "Last folder not kept ->" << e.what();
    }
}
ImagePicker &ImagePicker::instance() { return installed(g_imagePicker, "image picking"); }
UrlLauncher &UrlLauncher::instance() { return installed(g_urlLauncher, "URL launching"); }

QString PathProvider::applicationSupportPath()
{
    // Only names the folder; the registration step below creates it.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString PathProvider::temporaryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QStringList registerPlatformFacilities()
{
    // The notifications entry only obtains the messenger, and the preferences entry only
    // constructs the store without reading it, so success there does not show that the store is
    // readable.
    const std::pair<const char *, std::function<void()>> registrations[] = {
        {"file selection", [] { g_fileSelector = std::make_unique<ChannelFileSelector>(); }},
        {"local notifications", [] { (void)messenger(); }},
        {"image picking", [] { g_imagePicker = std::make_unique<FileImagePicker>(); }},
        {"app data folder paths",
         [] {
             const QString path = PathProvider::applicationSupportPath();
             // mkpath() also succeeds when the folder already exists, so later starts pass.
             if (path.isEmpty() || !QDir().mkpath(path))
                 throw std::runtime_error("no writable application data folder");
         }},
        {"preferences store", [] { (void)preferences(); }},
        {"URL launching", [] { g_urlLauncher = std::make_unique<ChannelUrlLauncher>(); }},
    };
    QStringList failed;
    for (const auto &[name, registerFacility] : registrations) {
        try {
            registerFacility();
        } catch (const std::exception &e) {
            qCWarning(lcPlatform) << "Failed to register" << name << "->" << e.what();
            failed << QString::fromLatin1(name);
        }
    }
    return failed;
}

} // namespace platform
