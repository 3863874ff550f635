/* The engine's contract with the host executables.
 *
 * A host opens the main window with its platform's own window API, starts the engine in it and
 * registers the native plug-ins; it needs nothing else of the engine than what is declared here.
 * Plain C, so that the Windows host is a Win32 program without any C++ type of the engine, and so
 * that another engine (the Win32 engine the Windows host is tested with) can stand in for ours.
 *
 * Conventions: every string is UTF-8 and null-terminated, and the engine copies what it keeps.
 * Sizes and positions are in physical pixels unless a function says otherwise. Every call is made
 * on the host's UI thread, the thread that runs the window messages.
 *
 * Lifetime: an engine is created from its start-up settings, then handed to a view controller,
 * which owns it from then on; destroying the view controller shuts the engine down. An engine that
 * never got a view controller is destroyed with kivo_engine_destroy.
 */
#ifndef KIVO_ENGINE_H
#define KIVO_ENGINE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KIVO_ENGINE_BUILD)
#    define KIVO_ENGINE_API __declspec(dllexport)
#  else
#    define KIVO_ENGINE_API __declspec(dllimport)
#  endif
#elif defined(KIVO_ENGINE_BUILD)
#  define KIVO_ENGINE_API __attribute__((visibility("default")))
#else
#  define KIVO_ENGINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoEngine *KivoEngineRef;
typedef struct KivoViewController *KivoViewControllerRef;
typedef struct KivoView *KivoViewRef;
/* The engine's named message channels to the app. */
typedef struct KivoMessenger *KivoMessengerRef;
/* What a plug-in's registration entry is given: its channels and the view it may parent to. */
typedef struct KivoPluginRegistrar *KivoPluginRegistrarRef;

/* A window of the host's window system: an HWND on Windows. Hosts elsewhere are Qt programs, and
 * there it is the QWidget that stands for the window. */
typedef void *KivoNativeWindow;

/* Start-up settings. The paths are relative to the executable's folder. */
typedef struct KivoEngineSettings {
    const char *assets_path;      /* the engine's assets inside the data folder */
    const char *icu_data_path;    /* Unicode data; an engine that brings its own may ignore it */
    const char *app_library_path; /* the app library whose entry routine the engine runs */
    const char *entrypoint;       /* NULL or empty: the app library's `main` */
    int entrypoint_argc;          /* the arguments handed to the app, in order */
    const char *const *entrypoint_argv;
} KivoEngineSettings;

/* Called once, at the next frame the engine presents. */
typedef void (*KivoFrameCallback)(void *user_data);

/* The engine, not yet running: it starts with its view controller. NULL when the settings are
 * unusable (NULL settings, or no app library named). */
KIVO_ENGINE_API KivoEngineRef kivo_engine_create(const KivoEngineSettings *settings);
/* Only for an engine that was never handed to a view controller. */
KIVO_ENGINE_API void kivo_engine_destroy(KivoEngineRef engine);
KIVO_ENGINE_API KivoMessengerRef kivo_engine_get_messenger(KivoEngineRef engine);
/* The registrar under which the named plug-in registers; the same one for the same name, valid
 * while the engine lives. */
KIVO_ENGINE_API KivoPluginRegistrarRef kivo_engine_get_plugin_registrar(KivoEngineRef engine,
                                                                         const char *plugin_name);
/* Replaces any callback set before and not yet called. */
KIVO_ENGINE_API void kivo_engine_set_next_frame_callback(KivoEngineRef engine, KivoFrameCallback callback,
                                                         void *user_data);
/* The system's fonts changed: text is laid out again with the fonts installed now. */
KIVO_ENGINE_API void kivo_engine_reload_system_fonts(KivoEngineRef engine);

/* Starts the engine with a view of the given size: the app library is loaded now and its entry
 * routine runs once the host's message loop turns, so plug-ins registered right after this call
 * are there before the app asks for them. Takes the engine over in every case; NULL when the
 * engine cannot start (the app library cannot be loaded), and the engine is destroyed then. */
KIVO_ENGINE_API KivoViewControllerRef kivo_view_controller_create(int width, int height, KivoEngineRef engine);
/* Shuts the engine down and destroys its view. */
KIVO_ENGINE_API void kivo_view_controller_destroy(KivoViewControllerRef controller);
KIVO_ENGINE_API KivoEngineRef kivo_view_controller_get_engine(KivoViewControllerRef controller);
KIVO_ENGINE_API KivoViewRef kivo_view_controller_get_view(KivoViewControllerRef controller);
/* Asks for a frame now. Before the app has drawn anything, the frame follows the app's first
 * drawing. */
KIVO_ENGINE_API void kivo_view_controller_force_redraw(KivoViewControllerRef controller);
/* Offers a message of the host's top-level window to the engine before the host handles it (the
 * Windows message, its parameters and, if handled, its result). True when the engine handled it:
 * the host then returns *result and does nothing else with the message. */
KIVO_ENGINE_API bool kivo_view_controller_handle_top_level_message(KivoViewControllerRef controller,
                                                                   KivoNativeWindow window, uint32_t message,
                                                                   uintptr_t wparam, intptr_t lparam,
                                                                   intptr_t *result);

/* The view's own window, for the host to make a child of its main window. */
KIVO_ENGINE_API KivoNativeWindow kivo_view_get_native_window(KivoViewRef view);

/* Dots per inch of the monitor nearest to a point of the desktop (96 at 100 % scale). */
KIVO_ENGINE_API unsigned int kivo_get_dpi_for_monitor_nearest(int x, int y);
/* The host has just attached a console and reopened its standard streams onto it: the engine's
 * own standard output and error follow them from now on. */
KIVO_ENGINE_API void kivo_resync_output_streams(void);

#ifdef __cplusplus
}
#endif

#endif /* KIVO_ENGINE_H */
