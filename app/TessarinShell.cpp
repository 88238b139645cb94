#include "app/TessarinShell.h"

#include "app/AppDelegate.h"
#include "app/DesktopTexts.h"
#include "app/FolderWatcher.h"
#include "app/Forwarding.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "host/VLMViewController.h"
#include "platform/AppContainer.h"
#include "platform/AppNotifications.h"
#include "platform/Bundle.h"
#include "platform/HttpClient.h"
#include "platform/KeyboardPanel.h"
#include "platform/Log.h"
#include "platform/SharePresenter.h"
#include "platform/WorkerPool.h"
#include "platform/gtk/DBusHapticFeedback.h"
#include "platform/gtk/DesktopAccessibilitySettings.h"
#include "platform/gtk/GdkTextClipboard.h"
#include "platform/gtk/GioDesktopNotifications.h"
#include "platform/gtk/GioUrlOpener.h"
#include "platform/gtk/GstMedia.h"
#include "platform/gtk/GstSystemSoundPlayer.h"
#include "platform/gtk/GtkAppWindow.h"
#include "platform/gtk/GtkDialogPresenter.h"
#include "platform/gtk/GtkInAppBrowser.h"
#include "platform/gtk/GtkPlatformUI.h"
#include "platform/gtk/GtkSharePresenter.h"
#include "platform/gtk/GtkSignInSheet.h"
#include "platform/gtk/UnifiedPushConnector.h"
#include "plugins/engagement/push/PushKit.h"
#include "plugins/engagement/push/PushLaunch.h"
#include "values/Json.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

namespace tessarin {
namespace {

// After the first page load: the launch view's fade (250 ms by default) and the page's first scripts.
constexpr double kScreenshotSettleSeconds = 1.0;
// --watch: changes closer together than this are one reload.
constexpr double kWatchQuietSeconds = 0.1;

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
    std::string idError;
    auto id = applicationIdFor(Bundle::mainBundle().bundleIdentifier(), &idError);
    if (!id) logf("tessarin: {}; this instance runs alone", idError);
    // A screenshot is a one-off picture of the bundle: it never hands over to a running instance.
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                (id && !options_.screenshot ? 0 : G_APPLICATION_NON_UNIQUE));
    if (id) g_set_prgname(id->c_str()); // the window's class, which the desktop entry names
    application_ = gtk_application_new(id ? id->c_str() : nullptr, flags);
    g_signal_connect(application_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer user) {
                         static_cast<TessarinShell*>(user)->activate();
                     }),
                     this);
    g_signal_connect(application_, "open",
                     G_CALLBACK(+[](GtkApplication*, GFile** files, int count, const char*, gpointer user) {
                         static_cast<TessarinShell*>(user)->open(files, count);
                     }),
                     this);
    // The push connector's object exists before the name is taken: a message may be what started us.
    if (id && !options_.screenshot) installPushConnector(*id);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        logf("tessarin: cannot start the application: {}", error ? error->message : "unknown error");
        g_clear_error(&error);
        return 1;
    }
    if (g_application_get_is_remote(G_APPLICATION(application_))) return forwardToRunningInstance();
    if (id && !g_application_get_dbus_connection(G_APPLICATION(application_)))
        logf("tessarin: no session bus; this instance runs alone");
    g_unix_signal_add(SIGTERM, onSignal, this);
    g_unix_signal_add(SIGINT, onSignal, this);
    g_unix_signal_add(SIGUSR2, onMinimiseSignal, this);
    // GTK sees only the program name: the shell's own options are not its business.
    char* argv[] = {const_cast<char*>(programName), nullptr};
    int status = g_application_run(G_APPLICATION(application_), 1, argv);
    return exitCode_ != 0 ? exitCode_ : status;
}

void TessarinShell::installPushConnector(const std::string& applicationId) {
    const Bundle& bundle = Bundle::mainBundle();
    auto config = bundle.pathForResource("config", "xml", "");
    if (!config || !push::configMapsPush(*config)) return;
    // The bus starts this shell on this bundle and container for a message when it is not running.
    std::string command;
    if (char* self = g_file_read_link("/proc/self/exe", nullptr)) {
        for (const std::string& word : {std::string(self), std::string("--data-dir"),
                                        AppContainer::root().string(), bundle.bundlePath().string()}) {
            char* quoted = g_shell_quote(word.c_str());
            command += (command.empty() ? "" : " ") + std::string(quoted);
            g_free(quoted);
        }
        g_free(self);
    }
    const char* preferred = g_getenv("TESSARIN_PUSH_DISTRIBUTOR");
    PushDistributor::install(std::make_shared<UnifiedPushConnector>(applicationId, preferred ? preferred : "",
                                                                    std::move(command)));
}

int TessarinShell::forwardToRunningInstance() {
    forwardToPrimary(G_APPLICATION(application_), forwardedTargets(options_));
    return 0;
}

void TessarinShell::open(GFile** files, int count) {
    if (!launched_) activate();
    if (!delegate_ || terminating_) return;
    for (int i = 0; i < count; ++i) {
        char* uri = g_file_get_uri(files[i]);
        logf("tessarin: asked to open {}", uri);
        delegate_->openURL(uri);
        g_free(uri);
    }
    presentWindow();
}

void TessarinShell::presentWindow() {
    if (auto* window = delegate_ ? dynamic_cast<GtkAppWindow*>(delegate_->window.get()) : nullptr)
        gtk_window_present(GTK_WINDOW(window->widget()));
}

void TessarinShell::reloadPage() {
    auto engine =
        delegate_ && delegate_->viewController ? delegate_->viewController->webViewEngine() : nullptr;
    auto* view = engine ? static_cast<WebView*>(engine->engineWebView()) : nullptr;
    if (!view) return;
    logf("tessarin: www changed, reloading the page");
    view->reload();
}

void TessarinShell::activate() {
    // A second launch without anything to open: show the window.
    if (launched_) {
        presentWindow();
        return;
    }
    launched_ = true;
    // Developer extras for every web view the shell makes (right-click, Inspect Element).
    if (options_.inspect) g_setenv("TESSARIN_INSPECTOR", "1", TRUE);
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
    GstMediaOptions mediaOptions;
    if (options_.audioSource) mediaOptions.audioSource = *options_.audioSource;
    MediaBackend::install(std::make_shared<GstMediaBackend>(mediaOptions));
    UrlOpener::install(std::make_shared<GioUrlOpener>());
    SignInSheet::install(std::make_shared<GtkSignInSheet>());
    SharePresenter::install(std::make_shared<GtkSharePresenter>());
    Clipboard::install(std::make_shared<GdkTextClipboard>());
    HapticFeedback::install(
        std::make_shared<DBusHapticFeedback>(g_get_prgname() ? g_get_prgname() : "tessarin"));
    AccessibilitySettings::install(std::make_shared<DesktopAccessibilitySettings>());
    KeyboardPanel::shared().setTouchMode(options_.touch);
    // The in-app browser covers the host view's content.
    InAppBrowserUI::install(std::make_shared<GtkInAppBrowserUI>([this]() -> GtkWidget* {
        auto* window = delegate_ ? dynamic_cast<GtkAppWindow*>(delegate_->window.get()) : nullptr;
        return window ? gtk_window_get_child(GTK_WINDOW(window->widget())) : nullptr;
    }));

    const Bundle& bundle = Bundle::mainBundle();
    DesktopNotifications::install(std::make_shared<GioDesktopNotifications>(
        bundle.infoString("CFBundleDisplayName", bundle.infoString("CFBundleName", "Tessarin")),
        applicationIdFor(bundle.bundleIdentifier()).value_or("")));

    delegate_ = std::make_unique<AppDelegate>();
    // A click on a push notification: its data goes to the delegate's remote-notification entry point
    // while the shell is not active yet, then the window is raised (as when a phone user opens one).
    push::PushKit::shared().setOpenedHandler([this](const Dict& data) {
        if (!delegate_ || terminating_) return;
        delegate_->didReceiveRemoteNotification(data);
        presentWindow();
    });
    Dict launchOptions;
    std::optional<Dict> openedNotification;
    if (options_.remoteNotification) {
        auto parsed = json::parse(*options_.remoteNotification);
        if (parsed.value && parsed.value->isDict()) {
            openedNotification = parsed.value->asDict();
            launchOptions["remoteNotification"] = *openedNotification;
        } else {
            logf("tessarin: --remote-notification needs a JSON object, not '{}'",
                 *options_.remoteNotification);
        }
    }
    if (!delegate_->launch(launchOptions)) {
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
    if (options_.continueActivity) delegate_->continueUserActivity(*options_.continueActivity);
    if (options_.openArgument) {
        GFile* file = g_file_new_for_commandline_arg(options_.openArgument->c_str());
        open(&file, 1);
        g_object_unref(file);
    }
    if (options_.watch) {
        std::filesystem::path www = Bundle::mainBundle().bundlePath() / "www";
        watcher_ = std::make_unique<FolderWatcher>(www, kWatchQuietSeconds, [this] { reloadPage(); });
        logf("tessarin: watching {} ({} folders)", www.string(), watcher_->folderCount());
    }
    // Delivered before the window becomes active, as when the user opens the notification to launch.
    if (openedNotification) delegate_->didReceiveRemoteNotification(*openedNotification);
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
    // The whole window: the status bar strip and the keyboard panel are the shell's, not the page's.
    if (auto* window = dynamic_cast<GtkAppWindow*>(delegate_->window.get())) {
        std::filesystem::path page = file;
        page += ".page.png";
        view->snapshot(page, [this, window, view, file, page](bool pageOk, std::string pageError) {
            if (!pageOk) logf("tessarin: the page's picture failed: {}", pageError);
            std::string error;
            bool ok = window->snapshot(file.string(), static_cast<GtkWidget*>(view->nativeView()),
                                       pageOk ? page.string() : std::string(), error);
            std::error_code ignored;
            std::filesystem::remove(page, ignored);
            if (ok)
                logf("tessarin: screenshot saved to {}", file.string());
            else
                logf("tessarin: screenshot failed: {}", error);
            terminate(ok ? 0 : 1);
        });
        return;
    }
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
    // Downloads still running end first, so none writes into tmp/ after it was emptied.
    HttpClient::shared().cancelAll();
    NotificationCenter::defaultCenter().post(AppNotification::WillTerminate);
    // Background work of the plugins (writes in progress) finishes before the process goes.
    WorkerPool::shared().waitIdle();
    g_application_quit(G_APPLICATION(application_));
}

} // namespace tessarin
