#pragma once
// The platform web view on WebKitGTK 6.0. Views of one process pool share a web context; every view
// shares one network session whose data lives in the application container, so storage and cookies are
// common to all views and nothing is written elsewhere. Main thread.

#include "platform/NotificationCenter.h"
#include "platform/WebView.h"

#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkGesture GtkGesture;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tessarin {

// A new web context for pages browsed apart from the application's (the in-app browser's), with a cache
// of web processes: a page opened again after a close reuses the process of the one before.
WebKitWebContext* newBrowsingWebContext();

class GtkWebKitView : public WebView {
public:
    GtkWebKitView(const WebViewConfiguration& configuration, WebViewClient& client);
    // A view for a new window of `opener`'s page (same content process, scripts and handlers).
    GtkWebKitView(GtkWebKitView& opener, WebViewClient& client);
    ~GtkWebKitView() override;
    GtkWebKitView(const GtkWebKitView&) = delete;
    GtkWebKitView& operator=(const GtkWebKitView&) = delete;

    WebKitWebView* webkitView() const { return view_; }

    void loadURL(const std::string& url) override;
    void loadFileURL(const std::string& url, const std::filesystem::path& readAccessDirectory) override;
    void loadHTMLString(const std::string& html, const std::string& baseURL) override;
    void evaluateJavaScript(const std::string& script, EvaluationHandler completion) override;
    std::string url() const override;
    std::optional<std::string> title() const override;
    void reload() override;
    void stopLoading() override;
    void setHidden(bool hidden) override;
    void setBackgroundColor(const Rgba& color) override;
    void setMinimumFontSize(double points) override;
    void setAllowsBackForwardNavigationGestures(bool allow) override;
    bool allowsBackForwardNavigationGestures() const override;
    void suppressLongPress(double minimumPressDuration) override;
    bool canLoadFileURLs() const override { return true; }
    bool servesBridgeScheme() const override { return !bridgeScheme_.empty(); }
    bool addDocumentStartScript(const std::string& source) override;
    bool addScriptMessageHandler(const std::string& name) override;
    void* nativeView() const override { return view_; }
    void snapshot(const std::filesystem::path& png,
                  std::function<void(bool ok, std::string error)> done) override;

    // A script message channel of this view, as the signal handlers see it.
    struct MessageHandler {
        GtkWebKitView* view;
        std::string name;
    };

    // Called from the signal handlers.
    WebViewClient& client() const { return client_; }
    const std::string& bridgeScheme() const { return bridgeScheme_; }
    bool loadFailed = false;

private:
    void connectSignals();
    void attachInterfacePieces();
    void pinScroll(bool pinned);
    bool connectMessageHandler(WebKitUserContentManager* content, const std::string& name);

    WebViewClient& client_;
    std::string bridgeScheme_;
    WebKitWebView* view_ = nullptr;
    GtkGesture* longPress_ = nullptr;
    bool ownsMessageHandlers_ = false;
    std::vector<std::unique_ptr<MessageHandler>> messageHandlers_;
    ObserverToken pinObservation_;
    ObserverToken zoomObservation_;
    WebKitUserScript* pinScript_ = nullptr;
};

// Converts an evaluation result or script-message body.
OptionalValue valueFromJSC(void* jscValue);

// Evaluates `script` in the main frame of any WebKit view; `completion` gets the converted result.
void evaluateInWebKitView(WebKitWebView* view, const std::string& script,
                          WebView::EvaluationHandler completion);

} // namespace tessarin
