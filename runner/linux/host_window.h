#pragma once

#include "engine/engine.h"

#include <QWidget>

#include <memory>

// The main window of the Linux host: hidden until the engine presents its first frame, with the
// engine's view as its only content. It owns the view controller and with it the engine.
class HostWindow : public QWidget
{
public:
    explicit HostWindow(engine::ProjectSettings settings);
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

    engine::ProjectSettings m_settings;
    std::unique_ptr<engine::ViewController> m_viewController;
    bool m_quitOnClose = false;
};
