#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

class Preferences;

// The chosen UI language (a LangCode: "en", "fa" or "tr"), kept in the preferences under
// `app_locale`. The root app listens to changed() and rebuilds itself in the new language.
// The operating system's language is never consulted.
class LocaleController : public QObject
{
    Q_OBJECT
public:
    // Over the process-wide preferences store.
    explicit LocaleController(QObject *parent = nullptr);
    // Over a given store (tests); the store must outlive the controller.
    explicit LocaleController(Preferences &store, QObject *parent = nullptr);

    // The current LangCode; "en" until load() or setLocale() changes it.
    QString locale() const { return m_locale; }

    // Applies the saved language if it is one of the supported codes, then notifies.
    QCoro::Task<> load();
    // Switches to `code` and saves it; an unknown code or the current one does nothing.
    // Throws PreferencesError when the write fails (the new language then stays unannounced).
    QCoro::Task<> setLocale(QString code);

    // The allowed codes, in menu order: "en", "fa", "tr".
    static const QStringList &supportedCodes();
    static bool isSupported(const QString &code);
    static Qt::LayoutDirection directionFor(const QString &code);

Q_SIGNALS:
    void changed();

private:
    Preferences &m_store;
    QString m_locale = QStringLiteral("en");
};

// The one controller of the process, created with "en" on first use and never freed.
LocaleController &localeController();
