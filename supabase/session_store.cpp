/*
 * Keeps text values by key, either in a hash or in the system's credential store, behind
 * coroutines. Each keychain call creates a job, starts it, waits for its finished signal and then
 * reads its error. When the store proves unusable, fallBackToMemory sets m_memoryOnly, and from
 * then on calls go to the embedded MemorySessionStore. Keys and values are passed by value, so the
 * coroutine frame owns them across a suspension.
 */
#include "supabase/session_store.h"

#include <QLoggingCategory>

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

Q_LOGGING_CATEGORY(lcStore, "kivo.supabase.store")

namespace supabase {

QCoro::Task<std::optional<QString>> MemorySessionStore::read(QString key)
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemorySessionStore::write(QString key, QString value)
{
    m_entries.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySessionStore::remove(QString key)
{
    m_entries.remove(key);
    co_return;
}

KeychainSessionStore::KeychainSessionStore(QString service) : m_service(std::move(service)) {}

namespace {
// The coroutine resumes from the job's own finished signal, so the job may still be on the call
// stack when the pointer goes out of scope. Deletion therefore waits for the event loop.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

template<typename Job>
std::unique_ptr<Job, LaterDeleter> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<Job, LaterDeleter> job(new Job(service));
    // QtKeychain jobs delete themselves after finishing by default. That would clash with the
    // unique_ptr and with reading the error and text after the wait.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Errors that mean "there is no usable credential store", as opposed to "no such entry".
bool storeUnavailable(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        return true;
    default:
        return false;
    }
}
} // namespace

// One-way switch: nothing here sets m_memoryOnly back. The flag also limits the warning to the
// first failure.
void KeychainSessionStore::fallBackToMemory(const QString &reason)
{
    if (!m_memoryOnly) {
        qCWarning(lcStore).noquote() << "No credential store available:" << reason
                                     << "- the session is kept in memory for this run only";
    }
    m_memoryOnly = true;
}

QCoro::Task<std::optional<QString>> KeychainSessionStore::read(QString key)
{
    if (m_memoryOnly)
        co_return co_await m_memory.read(key);
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    // A missing entry is a normal answer, so it is neither logged nor a reason to leave the
    // keychain.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (storeUnavailable(job->error())) {
        fallBackToMemory(job->errorString());
        // Memory can already hold a value here if a write failed and switched over while this read
        // was waiting.
        co_return co_await m_memory.read(key);
    }
    qCWarning(lcStore).noquote() << "Reading a stored credential failed:" << job->errorString();
    co_return std::nullopt;
}

QCoro::Task<> KeychainSessionStore::write(QString key, QString value)
{
    if (m_memoryOnly) {
        co_await m_memory.write(key, value);
        co_return;
    }
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    // Any error switches to memory, not just those in storeUnavailable(), so that the value being
    // written can still be read back.
    if (job->error() != QKeychain::NoError) {
        fallBackToMemory(job->errorString());
        co_await m_memory.write(key, value);
    }
}

QCoro::Task<> KeychainSessionStore::remove(QString key)
{
    co_await m_memory.remove(key);
    if (m_memoryOnly)
        co_return;
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    // Removing an absent entry counts as success. Other failures are only logged and do not switch
    // the store to memory.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        qCWarning(lcStore).noquote() << "Removing a stored credential failed:" << job->errorString();
}

} // namespace supabase
