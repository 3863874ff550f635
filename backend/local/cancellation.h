#pragma once

#include <functional>
#include <utility>

// Raised when the client behind a request has gone: work still running for it may stop early.
// The database layer hooks a cancel of the statement in progress onto it.
class Cancellation
{
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (std::exchange(m_cancelled, true))
            return;
        if (m_hook)
            m_hook();
    }
    // Runs `hook` on cancel (at once when already cancelled); an empty hook removes it.
    void setHook(std::function<void()> hook)
    {
        m_hook = std::move(hook);
        if (m_cancelled && m_hook)
            m_hook();
    }

private:
    bool m_cancelled = false;
    std::function<void()> m_hook;
};
