/*
 * Connects the notification channel to a WindowsToastCentre, which does the work with Windows. A
 * "show" request starts the centre if it is not running yet, then displays the toast; failures
 * come back as HRESULTs and leave as PlatformExceptions. Clicks travel the other way: the centre's
 * callback queues a call that raises the window and then emits the payload on the event stream.
 * The method handler shares ownership of the centre, so the activator stays registered while the
 * handler exists.
 */
#include "plugins/notifications/notifications_plugin.h"

#include "plugins/notifications/windows_toast_centre.h"

#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <windows.h>

#include <memory>

namespace {

// The cast to 32 unsigned bits gives the usual notation for a negative HRESULT: -2147467259 is
// shown as 0x80004005.
QString systemError(long result)
{
    return QStringLiteral("Windows answered 0x%1").arg(static_cast<quint32>(result), 8, 16, QLatin1Char('0'));
}

// A click on a toast: the user looks for the app's window.
void bringToFront(QWidget *view)
{
    if (!view)
        return;
    // The view may be embedded in another window, so the top-level ancestor is the one to raise. A
    // minimised window is restored first, since SetForegroundWindow alone does not do that.
    const HWND window = GetAncestor(reinterpret_cast<HWND>(view->winId()), GA_ROOT);
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

} // namespace

void NotificationsPluginRegisterWithRegistrar(KivoPluginRegistrarRef handle)
{
    engine::PluginRegistrar *registrar = engine::PluginRegistrar::fromHandle(handle);
    engine::Messenger *messenger = registrar->messenger();
    QPointer<engine::EventStream> events = messenger->eventStream(QString::fromLatin1(notificationsEventChannel));
    QPointer<QWidget> view = registrar->view();

    // Clicks arrive through the activator on this thread's message loop; they are passed on after
    // the current call returns.
    auto centre = std::make_shared<WindowsToastCentre>([events, view](const std::u16string &launch) {
        // The text is copied here because the queued call runs after the reference to it has
        // ended.
        const QString payload = QString::fromStdU16String(launch);
        QMetaObject::invokeMethod(
            qApp,
            [events, view, payload] {
                bringToFront(view);
                // The stream and the view may be gone when the queued call runs; both are
                // QPointers and are tested at that point.
                if (events)
                    events->emitEvent(payload);
            },
            Qt::QueuedConnection);
    });

    messenger->setMethodCallHandler(
        QString::fromLatin1(notificationsChannel), [centre](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
            if (method == QLatin1String("show")) {
                const QVariantMap request = arguments.toMap();
                // Registration data is read only while the centre is not started, so later
                // requests cannot change it. A failed start leaves isStarted() false, and the next
                // "show" tries again.
                if (!centre->isStarted()) {
                    ToastApp app;
                    app.appUserModelId = request.value(QStringLiteral("appUserModelId")).toString().toStdU16String();
                    app.displayName = request.value(QStringLiteral("appName")).toString().toStdU16String();
                    app.activatorGuid = request.value(QStringLiteral("activatorGuid")).toString().toStdU16String();
                    app.executablePath = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdU16String();
                    // Only negative HRESULTs are failures; S_FALSE, which is 1, passes as success.
                    if (const long result = centre->start(app); result < 0)
                        throw engine::PlatformException(QStringLiteral("unavailable"),
                                                        QStringLiteral("Cannot register with the notification centre: ")
                                                            + systemError(result));
                }
                const long result = centre->show(request.value(QStringLiteral("title")).toString().toStdU16String(),
                                                 request.value(QStringLiteral("body")).toString().toStdU16String(),
                                                 request.value(QStringLiteral("payload")).toString().toStdU16String());
                if (result < 0)
                    throw engine::PlatformException(QStringLiteral("unavailable"),
                                                    QStringLiteral("The toast was not shown: ") + systemError(result));
                co_return QVariant(true);
            }
            if (method == QLatin1String("cancelAll")) {
                // The result is dropped: the caller gets null even when Windows refuses.
                centre->removeAll();
                co_return QVariant();
            }
            throw engine::MissingPluginException(QString::fromLatin1(notificationsChannel), method);
        });
}
