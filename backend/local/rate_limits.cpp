/*
 * Limits how often a key may act, in two ways: Window counts events inside a sliding time span,
 * and Backoff makes a key wait longer after repeated failures. Both read the time in milliseconds
 * through a Clock given to them and keep their state in a hash that take() or wait() sweeps now
 * and then. With Backoff, the caller asks wait() before an attempt and reports the outcome through
 * failure() or success().
 */
#include "backend/local/rate_limits.h"

#include <QElapsedTimer>

namespace limits {

namespace {

// Keys nobody used for a while are dropped now and then, so that many addresses cost no memory
// for long.
constexpr qint64 sweepEveryMs = 60 * 1000;

// Rounds up, so that a key does not come back too early: 1 ms gives 1 s and 1001 ms gives 2 s.
int secondsUntil(qint64 now, qint64 then)
{
    return then <= now ? 0 : int((then - now + 999) / 1000);
}

} // namespace

Clock steadyClock()
{
    return [] {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        // Starts well above zero, so that "never" (0) is always long ago.
        return timer.elapsed() + 24LL * 3600 * 1000;
    };
}

Window::Window(int count, int windowSeconds, Clock clock)
    : m_count(qMax(1, count)), m_windowMs(qMax(1, windowSeconds) * 1000LL), m_clock(std::move(clock))
{
}

void Window::forgetOld(qint64 now)
{
    if (now - m_lastSweep < sweepEveryMs)
        return;
    m_lastSweep = now;
    for (auto it = m_events.begin(); it != m_events.end();) {
        if (it->empty() || it->back() <= now - m_windowMs)
            it = m_events.erase(it);
        else
            ++it;
    }
}

int Window::take(const QString &key)
{
    const qint64 now = m_clock();
    forgetOld(now);
    std::deque<qint64> &events = m_events[key];
    while (!events.empty() && events.front() <= now - m_windowMs)
        events.pop_front();
    // A refused event is not recorded, so asking again does not prolong the wait. With 2 events
    // per 10 s, taken at 0 s and 4 s, a call at 5 s is told to wait 5 s.
    if (qsizetype(events.size()) >= m_count)
        return qMax(1, secondsUntil(now, events.front() + m_windowMs));
    events.push_back(now);
    return 0;
}

Backoff::Backoff(int free, int firstWaitSeconds, int maxWaitSeconds, int forgetSeconds, Clock clock)
    : m_free(qMax(0, free)), m_firstWaitMs(qMax(1, firstWaitSeconds) * 1000LL), m_maxWaitMs(qMax(firstWaitSeconds, maxWaitSeconds) * 1000LL),
      m_forgetMs(qMax(1, forgetSeconds) * 1000LL), m_clock(std::move(clock))
{
}

void Backoff::forgetOld(qint64 now)
{
    if (now - m_lastSweep < sweepEveryMs)
        return;
    m_lastSweep = now;
    for (auto it = m_states.begin(); it != m_states.end();) {
        if (it->lastFailure <= now - m_forgetMs && it->lockedUntil <= now)
            it = m_states.erase(it);
        else
            ++it;
    }
}

int Backoff::wait(const QString &key)
{
    const qint64 now = m_clock();
    forgetOld(now);
    const auto it = m_states.constFind(key);
    return it == m_states.cend() ? 0 : secondsUntil(now, it->lockedUntil);
}

void Backoff::failure(const QString &key)
{
    const qint64 now = m_clock();
    State &state = m_states[key];
    if (state.failures > 0 && state.lastFailure <= now - m_forgetMs && state.lockedUntil <= now)
        state = State();
    ++state.failures;
    state.lastFailure = now;
    // With 3 free failures, a first wait of 10 s and a maximum of 60 s, the third failure gives
    // over = 1 and 10 s, the fourth 20 s, the fifth 40 s, and the sixth 80 s, cut to 60 s.
    const int over = state.failures - m_free + 1;
    if (over > 0) {
        qint64 waitMs = m_firstWaitMs;
        for (int i = 1; i < over && waitMs < m_maxWaitMs; ++i)
            waitMs *= 2;
        state.lockedUntil = now + qMin(waitMs, m_maxWaitMs);
    }
}

void Backoff::success(const QString &key)
{
    m_states.remove(key);
}

} // namespace limits
