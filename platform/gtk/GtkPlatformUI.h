#pragma once
// The GTK/WebKitGTK implementation of the interface pieces, plus the memory-pressure signal of GIO as
// the memory-warning notification. Main thread.

#include "platform/PlatformUI.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GMemoryMonitor GMemoryMonitor;

namespace tessarin {

class GtkPlatformUI : public PlatformUI {
public:
    explicit GtkPlatformUI(GtkApplication* application);
    ~GtkPlatformUI() override;

    std::unique_ptr<AppWindow> createWindow(const std::string& title) override;
    std::unique_ptr<HostView> createHostView() override;
    std::unique_ptr<WebView> createWebView(const WebViewConfiguration& configuration,
                                           WebViewClient& client) override;
    std::unique_ptr<WebView> createRelatedWebView(WebView& opener, WebViewClient& client) override;

private:
    GtkApplication* application_;
    GMemoryMonitor* memoryMonitor_ = nullptr;
};

} // namespace tessarin
