#include "services/platform_facilities.h"

#include "engine/engine.h"
#include "services/preferences.h"

#include <QDir>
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
    QCoro::Task<std::optional<QString>> openFile(QString label, QStringList extensions) override
    {
        // Built by statements: g++ 12 miscompiles initializer lists inside coroutines.
        QVariantMap request;
        request.insert(u"label"_s, label);
        request.insert(u"extensions"_s, extensions);
        const QVariant answer = co_await messenger().invokeMethod(QString(channels::fileSelector),
                                                                  u"openFile"_s, request);
        if (answer.isNull() || answer.toString().isEmpty())
            co_return std::nullopt;
        co_return answer.toString();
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
        const QVariant answer = co_await messenger().invokeMethod(QString(channels::fileSelector),
                                                                  u"saveFile"_s, request);
        if (answer.isNull() || answer.toString().isEmpty())
            co_return std::nullopt;
        co_return answer.toString();
    }
};

QStringList imageExtensions()
{
    return {u"jpg"_s, u"jpeg"_s, u"png"_s, u"webp"_s, u"gif"_s, u"bmp"_s};
}

class FileImagePicker final : public ImagePicker
{
public:
    QCoro::Task<std::optional<QString>> pickImage() override
    {
        co_return co_await FileSelector::instance().openFile(u"Images"_s, imageExtensions());
    }
};

class ChannelUrlLauncher final : public UrlLauncher
{
public:
    QCoro::Task<bool> canLaunch(QUrl url) override
    {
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
ImagePicker &ImagePicker::instance() { return installed(g_imagePicker, "image picking"); }
UrlLauncher &UrlLauncher::instance() { return installed(g_urlLauncher, "URL launching"); }

QString PathProvider::applicationSupportPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString PathProvider::temporaryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QStringList registerPlatformFacilities()
{
    const std::pair<const char *, std::function<void()>> registrations[] = {
        {"file selection", [] { g_fileSelector = std::make_unique<ChannelFileSelector>(); }},
        {"local notifications", [] { (void)messenger(); }},
        {"image picking", [] { g_imagePicker = std::make_unique<FileImagePicker>(); }},
        {"app data folder paths",
         [] {
             const QString path = PathProvider::applicationSupportPath();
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
