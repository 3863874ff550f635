#pragma once

// Abuse limits of the local backend, kept in this process's memory and counted per key (a client
// address, an account, a user). Each refusal says how many seconds to wait (HTTP Retry-After).

#include <QHash>
#include <QString>

#include <deque>
#include <functional>

namespace limits {

// Milliseconds of a steady clock; tests hand in their own.
using Clock = std::function<qint64()>;
Clock steadyClock();

// At most `count` events per key in any `windowSeconds` (a sliding window).
class Window
{
public:
    Window(int count, int windowSeconds, Clock clock = steadyClock());
    // Counts an event, or refuses it: 0 when it may happen, else the seconds until it may.
    int take(const QString &key);
    int count() const { return m_count; }
    int windowSeconds() const { return int(m_windowMs / 1000); }

private:
    void forgetOld(qint64 now);
    int m_count;
    qint64 m_windowMs;
    Clock m_clock;
    QHash<QString, std::deque<qint64>> m_events;
    qint64 m_lastSweep = 0;
};

// Failures that make a key wait longer and longer: after `free` failures the key waits
// `firstWaitSeconds`, and each further failure doubles the wait, up to `maxWaitSeconds`. A success, or `forgetSeconds` without a failure, starts the count afresh, so
// no key is ever locked for good.
class Backoff
{
public:
    Backoff(int free, int firstWaitSeconds, int maxWaitSeconds, int forgetSeconds, Clock clock = steadyClock());
    // 0 when the key may try now, else the seconds it must still wait.
    int wait(const QString &key);
    void failure(const QString &key);
    void success(const QString &key);

private:
    struct State
    {
        int failures = 0;
        qint64 lastFailure = 0;
        qint64 lockedUntil = 0;
    };
    void forgetOld(qint64 now);
    int m_free;
    qint64 m_firstWaitMs;
    qint64 m_maxWaitMs;
    qint64 m_forgetMs;
    Clock m_clock;
    QHash<QString, State> m_states;
    qint64 m_lastSweep = 0;
};

} // namespace limits
