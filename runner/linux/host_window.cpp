#include "host_window.h"

#include "plugins/plugin_entries.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

HostWindow::HostWindow(std::string dataFolder, std::vector<std::string> arguments)
    : m_assetsPath(dataFolder + "/assets")
    , m_icuDataPath(dataFolder + "/icudtl.dat")
    , m_appLibraryPath(dataFolder + "/app.so")
    , m_arguments(std::move(arguments))
{
}

HostWindow::~HostWindow()
{
    // The engine goes before the window it draws in.
    if (m_viewController)
        kivo_view_controller_destroy(m_viewController);
}

bool HostWindow::create(const QString &title, QPoint origin, QSize size)
{
    const double scale = kivo_get_dpi_for_monitor_nearest(origin.x(), origin.y()) / 96.0;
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
    std::vector<const char *> arguments;
    for (const std::string &argument : m_arguments)
        arguments.push_back(argument.c_str());
    const KivoEngineSettings settings{m_assetsPath.c_str(), m_icuDataPath.c_str(), m_appLibraryPath.c_str(), nullptr,
                                      int(arguments.size()), arguments.data()};
    m_viewController = kivo_view_controller_create(width(), height(), kivo_engine_create(&settings));
    if (!m_viewController) {
        std::fputs("Failed to create view controller.\n", stderr);
        return false;
    }
    KivoEngineRef engine = kivo_view_controller_get_engine(m_viewController);
    registerKivoPlugins(engine);
    attachContent(static_cast<QWidget *>(kivo_view_get_native_window(kivo_view_controller_get_view(m_viewController))));
    kivo_engine_set_next_frame_callback(engine, [](void *window) { static_cast<HostWindow *>(window)->show(); }, this);
    kivo_view_controller_force_redraw(m_viewController);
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
