/*
 * Stores small settings through QSettings and turns its silent status codes into PreferencesError.
 * Reads and writes open a fresh QSettings, work on it and then have its status checked. Writes go
 * through write(), which syncs first, so a failure reaches the caller at once instead of being
 * lost when the object is destroyed. No value is cached between calls.
 */
#include "services/preferences.h"

#include <QSettings>

namespace {

void checkStatus(const QSettings &settings, const char *what)
{
    switch (settings.status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        throw PreferencesError(std::string("Preferences ") + what + " failed: no access to "
                               + settings.fileName().toStdString());
    case QSettings::FormatError:
        throw PreferencesError(std::string("Preferences ") + what + " failed: malformed "
                               + settings.fileName().toStdString());
    }
}

} // namespace

Preferences::Preferences() = default;

Preferences::Preferences(const QString &iniFile)
    : m_iniFile(iniFile)
{
}

Preferences::~Preferences() = default;

std::unique_ptr<QSettings> Preferences::open() const
{
    // NativeFormat means the registry on Windows, a property list on macOS and an ini-style file
    // elsewhere, so the value types read back differ by platform.
    if (m_iniFile.isEmpty())
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("KiVo"), QStringLiteral("kivo"));
    return std::make_unique<QSettings>(m_iniFile, QSettings::IniFormat);
}

template <typename Change>
void Preferences::write(Change change)
{
    const std::unique_ptr<QSettings> settings = open();
    change(*settings);
    // setValue() and remove() only change memory; without sync() the status would be read before
    // the disk was touched.
    settings->sync();
    checkStatus(*settings, "write");
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const std::unique_ptr<QSettings> settings = open();
    const QVariant value = settings->value(key);
    // Checked before the value is judged, so an unreadable store throws instead of passing for an
    // absent key.
    checkStatus(*settings, "read");
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> Preferences::flag(const QString &key) const
{
    const std::unique_ptr<QSettings> settings = open();
    const QVariant value = settings->value(key);
    checkStatus(*settings, "read");
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Ini files hand every value back as text; QVariant would call any non-empty text true.
    const QString text = value.toString().trimmed().toLower();
    // The text is trimmed and lower-cased by now: " True " gives true, "0" gives false and "yes"
    // gives nullopt.
    if (text == u"true" || text == u"1")
        return true;
    if (text == u"false" || text == u"0")
        return false;
    return std::nullopt;
}

void Preferences::setString(const QString &key, const QString &value)
{
    write([&](QSettings &settings) { settings.setValue(key, value); });
}

void Preferences::setFlag(const QString &key, bool value)
{
    write([&](QSettings &settings) { settings.setValue(key, value); });
}

void Preferences::remove(const QString &key)
{
    write([&](QSettings &settings) { settings.remove(key); });
}

QStringList Preferences::childKeys(const QString &group) const
{
    const std::unique_ptr<QSettings> settings = open();
    settings->beginGroup(group);
    // The open group makes the names relative and ends with this local object, so no endGroup() is
    // needed.
    const QStringList keys = settings->childKeys();
    checkStatus(*settings, "read");
    return keys;
}

QString Preferences::fileName() const
{
    return open()->fileName();
}

Preferences &preferences()
{
    // The object outlives static destruction, so code that runs at exit can still use it.
    static auto *store = new Preferences;
    return *store;
}
