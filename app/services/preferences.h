#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

// A failed read or write of the preferences store.
class PreferencesError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The app's plain local preferences (UI language, remember-me flag) over QSettings at the
// standard per-user location ("KiVo"/"kivo"). Secrets never go here: the backend client keeps
// its session in the OS credential store. Every write is synced to disk before it returns.
// Single-threaded, like the rest of the UI.
class Preferences
{
public:
    static inline const QString appLocaleKey = QStringLiteral("app_locale");
    static inline const QString rememberMeKey = QStringLiteral("remember_me");

    // The user's store at the platform's standard location (honours QStandardPaths test mode).
    Preferences();
    // A store in the given ini file, for tests and tools.
    explicit Preferences(const QString &iniFile);
    ~Preferences();

    // Absent keys give nullopt; throws PreferencesError when the store cannot be read.
    std::optional<QString> string(const QString &key) const;
    // Only "true"/"false" (or 1/0) count as a flag; anything else reads as absent.
    std::optional<bool> flag(const QString &key) const;

    // Each writes through to disk and throws PreferencesError when that fails.
    void setString(const QString &key, const QString &value);
    void setFlag(const QString &key, bool value);
    void remove(const QString &key);
    // The keys directly inside `group` ("group/key" entries), without the group's name.
    QStringList childKeys(const QString &group) const;
    // Writes are durable when they return; kept for callers that want to say so.
    void sync() {}

    std::optional<QString> appLocale() const { return string(appLocaleKey); }
    void setAppLocale(const QString &code) { setString(appLocaleKey, code); }
    std::optional<bool> rememberMe() const { return flag(rememberMeKey); }
    void setRememberMe(bool value) { setFlag(rememberMeKey, value); }

    QString fileName() const;

private:
    // A QSettings per operation: its status() reports the first error it ever met, so a
    // long-lived one would turn one failed write into failures for good.
    std::unique_ptr<QSettings> open() const;
    template <typename Change>
    void write(Change change);

    QString m_iniFile; // empty: the standard location
};

// The process-wide store at the standard location; created on first use, never freed.
Preferences &preferences();
