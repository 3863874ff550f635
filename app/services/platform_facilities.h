#pragma once

#include <QCoro/QCoroTask>
#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace engine {
class EventStream;
class Messenger;
}

// The app side of the native facilities. Each facade speaks to its plug-in through the engine's
// channels; registerPlatformFacilities() installs them before `main` runs.
namespace platform {

// Channel names shared with the plug-in libraries (plugins/).
namespace channels {
inline constexpr QLatin1String deepLinks{"kivo/deep_links"};
inline constexpr QLatin1String deepLinkEvents{"kivo/deep_links/events"};
inline constexpr QLatin1String fileSelector{"kivo/file_selector"};
inline constexpr QLatin1String timeZone{"kivo/timezone"};
inline constexpr QLatin1String permissions{"kivo/permissions"};
inline constexpr QLatin1String urlLauncher{"kivo/url_launcher"};
// Hosts without a desktop notification service of their own reachable from Qt (Windows).
inline constexpr QLatin1String notifications{"kivo/notifications"};
inline constexpr QLatin1String notificationEvents{"kivo/notifications/events"};
} // namespace channels

// The receiver of custom-scheme links: a stream of incoming links and the launch link.
class AppLinks
{
public:
    explicit AppLinks(engine::Messenger &messenger) : m_messenger(messenger) {}
    engine::EventStream *uriLinkStream() const;
    QCoro::Task<std::optional<QUrl>> getInitialLink() const;

private:
    engine::Messenger &m_messenger;
};

// The device's IANA time-zone identifier, e.g. "Europe/Istanbul".
QCoro::Task<QString> localTimeZone(engine::Messenger &messenger);

// One picked file: its path; none when the user cancelled. The dialogs open where the user last
// picked a file for the same purpose, at first in their Pictures folder (opening) or Documents
// folder (saving); the folder of each picked file is remembered in the preferences.
class FileSelector
{
public:
    // What a dialog is for: each keeps its own last folder.
    static inline const QString openPurpose = QStringLiteral("open");
    static inline const QString savePurpose = QStringLiteral("save");

    virtual ~FileSelector() = default;
    virtual QCoro::Task<std::optional<QString>> openFile(QString label, QStringList extensions) = 0;
    // A file type offered by the save dialog.
    struct FileType
    {
        QString label;      // "PNG image"
        QString extension;  // "png"
    };
    // Asks where to save; the path ends in the extension of the type chosen.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                         QList<FileType> types) = 0;
    static FileSelector &instance();

    // The folder a dialog for `purpose` opens in: the last one remembered when it still exists,
    // else Pictures (opening) or Documents (saving), else the home folder.
    static QString startFolder(const QString &purpose);
    // Remembers the folder of `pickedPath` for `purpose`.
    static void rememberFolder(const QString &purpose, const QString &pickedPath);
};

// Image picking on the desktop goes through the file selector with an image filter.
class ImagePicker
{
public:
    virtual ~ImagePicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickImage() = 0;
    static ImagePicker &instance();
};

// Opens web addresses and links in the system's handler.
class UrlLauncher
{
public:
    virtual ~UrlLauncher() = default;
    virtual QCoro::Task<bool> canLaunch(QUrl url) = 0;
    virtual QCoro::Task<bool> launch(QUrl url) = 0;
    static UrlLauncher &instance();
};

// Where the app may keep files of its own (support and temporary folders).
class PathProvider
{
public:
    static QString applicationSupportPath();
    static QString temporaryPath();
};

// Registers the six app-side facilities in their fixed order (file selection, local
// notifications, image picking, app data folder paths, preferences store, URL launching). Each is
// guarded: a failure writes a log line naming the facility and the next one is still registered.
// Returns the names that failed.
QStringList registerPlatformFacilities();

} // namespace platform
