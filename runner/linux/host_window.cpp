#include "host_window.h"

#include "plugins/deep_links/deep_links_plugin.h"
#include "plugins/file_selector/file_selector_plugin.h"
#include "plugins/permissions/permissions_plugin.h"
#include "plugins/timezone/timezone_plugin.h"
#include "plugins/url_launcher/url_launcher_plugin.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

namespace {

void registerPlugins(engine::Engine *engine)
{
    DeepLinksPluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("DeepLinksPlugin")));
    FileSelectorPluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("FileSelectorPlugin")));
    TimezonePluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("TimezonePlugin")));
    PermissionsPluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("PermissionsPlugin")));
    UrlLauncherPluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("UrlLauncherPlugin")));
}

} // namespace

HostWindow::HostWindow(engine::ProjectSettings settings)
    : m_settings(std::move(settings))
{
}

HostWindow::~HostWindow()
{
    // The engine goes before the window it draws in.
    m_viewController.reset();
}

bool HostWindow::create(const QString &title, QPoint origin, QSize size)
{
    const double scale = engine::Platform::dpiForMonitorNearest(origin) / 96.0;
    const QRect target(int(origin.x() * scale), int(origin.y() * scale), int(size.width() * scale),
                       int(size.height() * scale));
    // Qt places windows in device-independent pixels and applies its own device pixel ratio:
    // divide it out so the monitor's scale is applied once.
    QScreen *screen = QGuiApplication::screenAt(origin);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    // The origin is the outer corner, as on Windows; the size is the content's (a window
    // manager's frame cannot be known before the window is shown).
    move(qRound(target.x() / ratio), qRound(target.y() / ratio));
    resize(qRound(target.width() / ratio), qRound(target.height() / ratio));
    setWindowTitle(title);

    winId();   // the native window, still hidden
    if (!windowHandle())
        return false;
    return onCreated();
}

bool HostWindow::onCreated()
{
    m_viewController = std::make_unique<engine::ViewController>(width(), height(),
                                                                std::make_unique<engine::Engine>(m_settings));
    if (!m_viewController->engine() || !m_viewController->view()) {
        std::fputs("Failed to create view controller.\n", stderr);
        return false;
    }
    registerPlugins(m_viewController->engine());
    attachContent(m_viewController->view());
    m_viewController->setNextFrameCallback([this] { show(); });
    m_viewController->forceRedraw();
    return true;
}

void HostWindow::attachContent(QWidget *content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    setFocusProxy(content);
    content->setFocus();
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (m_quitOnClose)
        QCoreApplication::quit();
}
