// Toasts in the Windows notification centre for a desktop app that is not packaged: the app
// registers its app user model id (with its name and its activator) for the current user, shows
// toasts under that id through the Windows Runtime, and receives clicks through its activator, a
// COM class whose id is the app's activator GUID. Win32 and COM only, no Qt, so that it is also
// built and run without Qt.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct ToastApp
{
    std::u16string appUserModelId;   // "app.kivo.kivo"
    std::u16string displayName;      // shown on each toast
    std::u16string activatorGuid;    // "6f1c2b7e-4a3d-4c8e-9b52-0d7e1a9f3c41", braces optional
    // Started by Windows when a toast is clicked after the app has ended; may be empty.
    std::u16string executablePath;
};

// Results are HRESULTs: negative for a failure, which the caller logs.
class WindowsToastCentre
{
public:
    // Called on the thread that called start() (through its message loop) with the `launch` text
    // of the toast that was clicked.
    using ActivationHandler = std::function<void(const std::u16string &launch)>;

    explicit WindowsToastCentre(ActivationHandler onActivated);
    ~WindowsToastCentre();   // withdraws the activator; toasts on screen stay
    WindowsToastCentre(const WindowsToastCentre &) = delete;
    WindowsToastCentre &operator=(const WindowsToastCentre &) = delete;

    // Once, on a thread with COM initialised (single-threaded apartment) and a message loop.
    long start(const ToastApp &app);
    bool isStarted() const;
    long show(std::u16string_view title, std::u16string_view body, std::u16string_view launch);
    // Withdraws every toast of this app from the screen and the notification centre.
    long removeAll();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
