#include "services/preferences.h"

#include <QSettings>

Preferences::Preferences()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("KiVo"), QStringLiteral("kivo")))
{
}

Preferences::Preferences(const QString &iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

Preferences::~Preferences() = default;

void Preferences::checkStatus(const char *what) const
{
    switch (m_settings->status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        throw PreferencesError(std::string("Preferences ") + what + " failed: no access to "
                               + m_settings->fileName().toStdString());
    case QSettings::FormatError:
        throw PreferencesError(std::string("Preferences ") + what + " failed: malformed "
                               + m_settings->fileName().toStdString());
    }
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    checkStatus("read");
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> Preferences::flag(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    checkStatus("read");
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Ini files hand every value back as text; QVariant would call any non-empty text true.
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"1")
        return true;
    if (text == u"false" || text == u"0")
        return false;
    return std::nullopt;
}

void Preferences::setString(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
}

void Preferences::setFlag(const QString &key, bool value)
{
    m_settings->setValue(key, value);
}

void Preferences::remove(const QString &key)
{
    m_settings->remove(key);
}

void Preferences::sync()
{
    m_settings->sync();
    checkStatus("write");
}

QString Preferences::fileName() const
{
    return m_settings->fileName();
}

Preferences &preferences()
{
    static auto *store = new Preferences;
    return *store;
}
