#include "app/TessarinShell.h"

#include "app/AppDelegate.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "host/VLMViewController.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/WorkerPool.h"
#include "platform/gtk/GioUrlOpener.h"
#include "platform/gtk/GstSystemSoundPlayer.h"
#include "platform/gtk/GtkAppWindow.h"
#include "platform/gtk/GtkDialogPresenter.h"
#include "platform/gtk/GtkPlatformUI.h"
#include "values/Json.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

namespace tessarin {
namespace {

// After the first page load: the launch view's fade (250 ms by default) and the page's first scripts.
constexpr double kScreenshotSettleSeconds = 1.0;

gboolean onSignal(gpointer user) {
    static_cast<TessarinShell*>(user)->terminate();
    return G_SOURCE_CONTINUE;
}

// Without a window manager (tests under a bare X server) the window is never focused or minimised;
// SIGUSR2 plays a window manager's minimise and restore through the window's own handlers. (SIGUSR1
// belongs to JavaScriptCore's garbage collector.)
gboolean onMinimiseSignal(gpointer user) {
    static_cast<TessarinShell*>(user)->simulateMinimiseAndRestore();
    return G_SOURCE_CONTINUE;
}

} // namespace

TessarinShell::TessarinShell(ShellOptions options)
    : options_(std::move(options)) {}

TessarinShell::~TessarinShell() {
    if (application_) g_object_unref(application_);
}

int TessarinShell::run(const char* programName) {
    application_ = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer user) {
                         static_cast<TessarinShell*>(user)->activate();
                     }),
                     this);
    g_unix_signal_add(SIGTERM, onSignal, this);
    g_unix_signal_add(SIGINT, onSignal, this);
    g_unix_signal_add(SIGUSR2, onMinimiseSignal, this);
    // GTK sees only the program name: the shell's own options are not its business.
    char* argv[] = {const_cast<char*>(programName), nullptr};
    int status = g_application_run(G_APPLICATION(application_), 1, argv);
    return exitCode_ != 0 ? exitCode_ : status;
}

void TessarinShell::activate() {
    PlatformUI::install(std::make_shared<GtkPlatformUI>(application_));
    auto presenter = std::make_shared<GtkDialogPresenter>();
    if (options_.answerDialogs) {
        if (auto answers = GtkDialogPresenter::parseScriptedAnswers(*options_.answerDialogs))
            presenter->setScriptedAnswers(std::move(*answers));
        else
            logf("tessarin: --answer-dialogs: cannot read \"{}\"", *options_.answerDialogs);
    }
    if (options_.answerDialogsDelay) presenter->setScriptedAnswerDelay(*options_.answerDialogsDelay);
    DialogPresenter::install(presenter);
    SystemSoundPlayer::install(std::make_shared<GstSystemSoundPlayer>());
    UrlOpener::install(std::make_shared<GioUrlOpener>());

    delegate_ = std::make_unique<AppDelegate>();
    if (!delegate_->didFinishLaunching()) {
        terminate(1);
        return;
    }
    if (auto* window = dynamic_cast<GtkAppWindow*>(delegate_->window.get())) {
        g_signal_connect(window->widget(), "close-request",
                         G_CALLBACK(+[](GtkWindow*, gpointer user) -> gboolean {
                             static_cast<TessarinShell*>(user)->terminate();
                             return TRUE;
                         }),
                         this);
    }
    if (options_.openUrl) delegate_->openURL(*options_.openUrl);
    // Delivered before the window becomes active, as when the user opens the notification to launch.
    if (options_.remoteNotification) {
        auto parsed = json::parse(*options_.remoteNotification);
        if (parsed.value && parsed.value->isDict())
            delegate_->didReceiveRemoteNotification(parsed.value->asDict());
        else
            logf("tessarin: --remote-notification needs a JSON object, not '{}'",
                 *options_.remoteNotification);
    }
    if (options_.screenshot) {
        pageLoaded_ = NotificationCenter::defaultCenter().addObserver(
            VLMPageDidLoadNotification, nullptr, [this](const Notification&) {
                if (screenshotTimer_.isRunning()) return;
                screenshotTimer_.start(kScreenshotSettleSeconds, [this] { takeScreenshot(); });
            });
    }
    if (options_.quitAfter) runloop::postDelayed(*options_.quitAfter, [this] { terminate(); });
}

void TessarinShell::takeScreenshot() {
    pageLoaded_.reset();
    auto engine =
        delegate_ && delegate_->viewController ? delegate_->viewController->webViewEngine() : nullptr;
    auto* view = engine ? static_cast<WebView*>(engine->engineWebView()) : nullptr;
    if (!view) {
        logf("tessarin: no web view to take a screenshot of");
        terminate(1);
        return;
    }
    std::filesystem::path file = *options_.screenshot;
    view->snapshot(file, [this, file](bool ok, std::string error) {
        if (ok)
            logf("tessarin: screenshot saved to {}", file.string());
        else
            logf("tessarin: screenshot failed: {}", error);
        terminate(ok ? 0 : 1);
    });
}

void TessarinShell::simulateMinimiseAndRestore() {
    auto* window = delegate_ ? dynamic_cast<GtkAppWindow*>(delegate_->window.get()) : nullptr;
    if (!window) return;
    // In the order a window manager reports them: the window is minimised before it loses the focus,
    // and has the focus again before it is restored.
    window->activeChanged(true); // nothing when it is active already
    window->minimisedChanged(true);
    window->activeChanged(false);
    runloop::postDelayed(0.2, [window] {
        window->activeChanged(true);
        window->minimisedChanged(false);
    });
}

void TessarinShell::terminate(int exitCode) {
    if (terminating_) return;
    terminating_ = true;
    exitCode_ = exitCode;
    NotificationCenter::defaultCenter().post(AppNotification::WillTerminate);
    // Background work of the plugins (writes in progress) finishes before the process goes.
    WorkerPool::shared().waitIdle();
    g_application_quit(G_APPLICATION(application_));
}

} // namespace tessarin
