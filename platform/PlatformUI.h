#pragma once
// The factory of the real interface pieces: the window, the host view and web views. The shell installs
// the GTK one at start-up; host tests install a scripted one. Without one the host has no engine.

#include "platform/HostView.h"
#include "platform/WebView.h"

#include <memory>
#include <string>

namespace tessarin {

class AppWindow {
public:
    virtual ~AppWindow() = default;
    virtual void setRootView(HostView& view) = 0;
    virtual void makeKeyAndVisible() = 0;
};

class PlatformUI {
public:
    virtual ~PlatformUI() = default;

    virtual std::unique_ptr<AppWindow> createWindow(const std::string& title) = 0;
    virtual std::unique_ptr<HostView> createHostView() = 0;
    virtual std::unique_ptr<WebView> createWebView(const WebViewConfiguration& configuration,
                                                   WebViewClient& client) = 0;
    // A view for a new window of `opener`'s page, sharing its configuration and content process.
    virtual std::unique_ptr<WebView> createRelatedWebView(WebView& opener, WebViewClient& client) = 0;

    static PlatformUI* current();
    static void install(std::shared_ptr<PlatformUI> ui);
};

} // namespace tessarin
