#pragma once
// Runs the shell: the GTK application loop, launch through the application delegate, the command-line
// actions (screenshot, quit timer, open URL, scripted dialog answers) and the orderly quit (termination
// notification first) on window close, SIGTERM, SIGINT or the quit timer. Main thread.
// SIGUSR2 stands in for a window manager's minimise and restore.

#include "app/ShellOptions.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

#include <memory>

typedef struct _GtkApplication GtkApplication;

namespace tessarin {

class AppDelegate;

class TessarinShell {
public:
    explicit TessarinShell(ShellOptions options);
    ~TessarinShell();
    TessarinShell(const TessarinShell&) = delete;
    TessarinShell& operator=(const TessarinShell&) = delete;

    // Runs until the application quits; returns the process exit code.
    int run(const char* programName);
    // Posts the termination notification and ends the loop. Safe to call more than once.
    void terminate(int exitCode = 0);
    // What a window manager's minimise and restore do: focus lost, minimised, restored, focus back.
    void simulateMinimiseAndRestore();

private:
    void activate();
    void takeScreenshot();

    ShellOptions options_;
    GtkApplication* application_ = nullptr;
    std::unique_ptr<AppDelegate> delegate_;
    ObserverToken pageLoaded_;
    runloop::OneShotTimer screenshotTimer_;
    bool terminating_ = false;
    int exitCode_ = 0;
};

} // namespace tessarin
