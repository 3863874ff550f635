#pragma once

#include "engine/kivo_engine.h"

#include <QWidget>

#include <string>
#include <vector>

// The main window of the Linux host: hidden until the engine presents its first frame, with the
// engine's view as its only content. It owns the view controller and with it the engine, which it
// reaches only through the engine's C interface, as the Windows host does.
class HostWindow : public QWidget
{
public:
    // The engine's start-up settings: data folder and the arguments handed to the app.
    HostWindow(std::string dataFolder, std::vector<std::string> arguments);
    ~HostWindow() override;

    // Creates the native window (hidden) with origin and size in logical pixels scaled by the
    // monitor's DPI, then starts the engine in it. False when either fails.
    bool create(const QString &title, QPoint origin, QSize size);
    void setQuitOnClose(bool quit) { m_quitOnClose = quit; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool onCreated();
    void attachContent(QWidget *content);

    std::string m_assetsPath;
    std::string m_icuDataPath;
    std::string m_appLibraryPath;
    std::vector<std::string> m_arguments;
    KivoViewControllerRef m_viewController = nullptr;
    bool m_quitOnClose = false;
};
