#pragma once

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace supabase {

// Where the auth client keeps its session and PKCE verifier, by key. Implementations never throw:
// a store that cannot answer behaves as empty and says so in the log.
class SessionStore
{
public:
    virtual ~SessionStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// A map in memory: for tests, and for two clients that should share a "disk".
class MemorySessionStore : public SessionStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    const QHash<QString, QString> &entries() const { return m_entries; }

private:
    QHash<QString, QString> m_entries;
};

// The OS credential store through QtKeychain. When no credential store answers, values live in
// memory for this process only (logged once); there is deliberately no plain-file fallback.
class KeychainSessionStore : public SessionStore
{
public:
    explicit KeychainSessionStore(QString service = QStringLiteral("kivo"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // False once the credential store failed and values are kept in memory only.
    bool isPersistent() const { return !m_memoryOnly; }

private:
    void fallBackToMemory(const QString &reason);

    QString m_service;
    bool m_memoryOnly = false;
    MemorySessionStore m_memory;
};

} // namespace supabase
