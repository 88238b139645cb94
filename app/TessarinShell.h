#pragma once
// Runs the shell: the GTK application loop, launch through the application delegate, the command-line
// actions (screenshot, quit timer, open URL, scripted dialog answers) and the orderly quit (termination
// notification first) on window close, SIGTERM, SIGINT or the quit timer. Main thread.
// SIGUSR2 stands in for a window manager's minimise and restore.
// One instance per application: the GtkApplication's id comes from the bundle identifier. A second
// launch hands its URL or file (or just a raise) to the running instance over the session bus and exits
// without making a window or a web view.

#include "app/ShellOptions.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

#include <memory>
#include <string>

typedef struct _GtkApplication GtkApplication;
typedef struct _GFile GFile;

namespace tessarin {

class AppDelegate;
class FolderWatcher;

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
    // URLs and files the desktop or a second launch asked this instance to open.
    void open(GFile** files, int count);
    void presentWindow();
    // The second launch's part: returns its exit code.
    int forwardToRunningInstance();
    void installPushConnector(const std::string& applicationId);
    void takeScreenshot();
    void reloadPage();

    ShellOptions options_;
    GtkApplication* application_ = nullptr;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<FolderWatcher> watcher_;
    bool launched_ = false;
    ObserverToken pageLoaded_;
    runloop::OneShotTimer screenshotTimer_;
    bool terminating_ = false;
    int exitCode_ = 0;
};

} // namespace tessarin
