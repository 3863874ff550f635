#pragma once

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>

namespace engine {

// Closing a host's own window (one Qt cannot see, as the Windows host's) asks the app first, as
// closing a Qt window does: the request reaches the view as a close event, which the app may
// refuse (edits not saved yet) and follow with a question of its own. When the app then closes the
// view itself, the host's window follows through `closeHost`, and is let through this time.
class HostClose : public QObject
{
public:
    HostClose(QWidget *view, std::function<void()> closeHost)
        : QObject(view)
        , m_view(view)
        , m_closeHost(std::move(closeHost))
    {
        view->installEventFilter(this);
    }

    // The host's window is about to close: whether it may close now.
    bool mayHostClose()
    {
        if (m_approved || !m_view)
            return true;
        QCloseEvent close;
        m_asking = true;
        QCoreApplication::sendEvent(m_view, &close);
        m_asking = false;
        m_approved = close.isAccepted();
        return m_approved;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_view || event->type() != QEvent::Close || m_asking || m_dispatching)
            return false;
        // The app closes its view itself (after its own question, say): the event goes its whole
        // way first, and if the view agreed, the host's window follows.
        m_dispatching = true;
        QCoreApplication::sendEvent(watched, event);
        m_dispatching = false;
        if (event->isAccepted() && !m_approved) {
            m_approved = true;
            if (m_closeHost)
                m_closeHost();
        }
        return true;
    }

private:
    QPointer<QWidget> m_view;
    std::function<void()> m_closeHost;
    bool m_asking = false;
    bool m_dispatching = false;
    bool m_approved = false;
};

} // namespace engine
