/*
 * Makes the GTK windows, host views and WebKitGTK web views that the platform layer asks for, and
 * turns GIO's low-memory warnings into the app's memory-warning notification. The default memory
 * monitor, when the system has one, is held for the object's whole lifetime.
 */
#include "platform/gtk/GtkPlatformUI.h"

#include "platform/AppNotifications.h"
#include "platform/NotificationCenter.h"
#include "platform/gtk/GtkAppWindow.h"
#include "platform/gtk/GtkHostView.h"
#include "platform/gtk/GtkWebKitView.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace tessarin {

GtkPlatformUI::GtkPlatformUI(GtkApplication* application)
    : application_(application) {
    // May be null when no monitor is available; then no memory warning is ever posted.
    memoryMonitor_ = g_memory_monitor_dup_default();
    if (memoryMonitor_) {
        // Every warning level posts the same notification, and the level is not passed on.
        g_signal_connect(memoryMonitor_, "low-memory-warning",
                         G_CALLBACK(+[](GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer) {
                             NotificationCenter::defaultCenter().post(
                                 AppNotification::DidReceiveMemoryWarning);
                         }),
                         nullptr);
    }
}

GtkPlatformUI::~GtkPlatformUI() {
    if (memoryMonitor_) g_object_unref(memoryMonitor_);
}

std::unique_ptr<AppWindow> GtkPlatformUI::createWindow(const std::string& title) {
    return std::make_unique<GtkAppWindow>(application_, title);
}

std::unique_ptr<HostView> GtkPlatformUI::createHostView() {
    return std::make_unique<GtkHostView>();
}

std::unique_ptr<WebView> GtkPlatformUI::createWebView(const WebViewConfiguration& configuration,
                                                      WebViewClient& client) {
    return std::make_unique<GtkWebKitView>(configuration, client);
}

std::unique_ptr<WebView> GtkPlatformUI::createRelatedWebView(WebView& opener, WebViewClient& client) {
    // A related view is built from the opener's GtkWebKitView; any other kind of opener gets null
    // instead of a view.
    auto* gtkOpener = dynamic_cast<GtkWebKitView*>(&opener);
    if (!gtkOpener) return nullptr;
    return std::make_unique<GtkWebKitView>(*gtkOpener, client);
}

} // namespace tessarin
