#pragma once
// The built-in web view engine: builds the platform web view from the preferences, loads pages (file
// mode, or the application scheme served by VLMURLSchemeHandler), hands the page's "velmora" script
// messages to the command queue, runs script in the page, asks the plugins about every navigation,
// shows the error page when a load fails, and reloads after the content process died. Main thread.

#include "bridge/VLMPlugin.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "platform/HostView.h"
#include "platform/PlatformUI.h"
#include "platform/RunLoop.h"
#include "platform/WebView.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessarin {

class VLMSettings;
class VLMURLSchemeHandler;
class VLMViewController;
class VLMWebViewUIDelegate;

class VLMWebViewEngine : public VLMPlugin, public VLMWebViewEngineProtocol, public WebViewClient {
public:
    static constexpr const char* kClassName = "VLMWebViewEngine";

    // Nothing when the platform has no web view.
    static std::shared_ptr<VLMWebViewEngine> initWithFrame(ViewBounds frame);

    VLMWebViewEngine();
    ~VLMWebViewEngine() override;

    // Builds the real web view; runs when the host registers the engine.
    void pluginInitialize() override;
    void updateSettings(const VLMSettings& settings);

    // VLMWebViewEngineProtocol
    void loadRequest(const std::string& url) override;
    void loadRequestWithTimeout(const std::string& url, double seconds) override;
    void loadHTMLString(const std::string& html, const std::string& baseURL) override;
    void evaluateJavaScript(const std::string& script, EvaluationHandler completion) override;
    void evaluateJavaScriptInPage(const void* page, const std::string& script,
                                  EvaluationHandler completion) override;
    std::string URL() const override;
    bool canLoadRequest(const std::string& url) const override;
    // Only "kVLMWebViewEngineWebViewPreferences" (a dictionary for updateSettings) has a meaning here:
    // handlers and delegates cannot travel in a bridge dictionary.
    void updateWithInfo(const Dict& info) override;
    // The platform WebView* (platform/WebView.h).
    void* engineWebView() const override { return webView_.get(); }
    bool addUserScript(const std::string& source, const std::string& handlerName,
                       ScriptMessageHandler handler) override;

    // Action: argument 0 true turns the back/forward gestures on; sends no result.
    void allowsBackForwardNavigationGestures(const VLMInvokedUrlCommand& command);

    bool isFileScheme() const { return vlmIsFileScheme_; }
    const std::optional<std::string>& assetsURL() const { return assetsURL_; }
    WebView* webView() const { return webView_.get(); }
    VLMWebViewUIDelegate* uiDelegate() const { return uiDelegate_.get(); }
    void onAppWillEnterForeground();

    // WebViewClient
    void didReceiveScriptMessage(WebView& view, const std::string& handlerName, Value body) override;
    // The bridge scheme: commands with binary arguments, and binary answers collected by ticket.
    void startBridgeTask(WebView& view, SchemeRequest request,
                         std::function<void(SchemeResponse)> respond) override;
    void didStartProvisionalNavigation(WebView& view) override;
    void didCommitNavigation(WebView& view) override;
    void didFinishNavigation(WebView& view) override;
    void didFailNavigation(WebView& view, const std::string& errorDescription, bool cancelled) override;
    void webContentProcessDidTerminate(WebView& view) override;
    bool decidePolicyForNavigationAction(WebView& view, const NavigationAction& action) override;
    void startSchemeTask(WebView& view, const std::string& url,
                         std::function<void(SchemeResponse)> respond) override;
    void runScriptDialog(WebView& view, ScriptDialog dialog,
                         std::function<void(ScriptDialogAnswer)> done) override;
    WebView* createWebView(WebView& opener, const NavigationAction& action) override;
    void webViewDidClose(WebView& view) override;

    // The scripts injected at document start: the page runtime and, in custom-scheme mode, the assets URL.
    std::vector<std::string> documentStartScripts() const;

    // The page runtime with its configuration, injected into every page by both engines.
    static std::string pageRuntimeScript(const VLMViewController& host);

    // The page's channels to native: script messages, and the bridge scheme for binary data.
    static void addBridgeChannels(WebViewConfiguration& configuration);
    static constexpr const char* kBridgeScheme = "vlmbridge";

protected:
    // An engine of class Engine for `frame`, registered as its own engine; nothing without a platform UI.
    template <typename Engine> static std::shared_ptr<Engine> makeEngine(ViewBounds frame);
    std::shared_ptr<VLMViewController> host() const;
    // The identity of `view` for the bridge: nullptr for the main web view, else the view (a window).
    const void* pageOf(const WebView& view) const { return &view == webView_.get() ? nullptr : &view; }
    // `view` shows a new document or closes: its uncollected answers and callback routes go.
    void forgetPage(const WebView& view);
    // The page that sent a script message. Every window shares the script message handlers, so the
    // runtime names its page with the token the bridge scheme gave it (which knows the requesting view).
    const void* senderOf(WebView& view, const Value& entry) const { return pageNamedBy(entry, pageOf(view)); }
    const void* pageNamedBy(const Value& entry, const void* fallback) const override;
    std::unordered_map<std::string, const void*> pageTokens_;
    // Binary answers travel whole once the web view can hand bytes to the page.
    void openBinaryChannel();
    // Asks every plugin that implements the navigation question, in the table's order: nothing when none
    // does, else whether none refused.
    std::optional<bool> pluginsAllowNavigation(const NavigationAction& action) const;
    WebViewConfiguration configurationFromSettings(const VLMSettings& settings) const;
    std::string rewriteFileURLToAppScheme(const std::string& url);
    // Logs the failure and shows the error page, when there is one, in `view`.
    void showLoadFailure(WebView& view, const std::string& errorDescription);

    ViewBounds frame_;
    std::unique_ptr<WebView> webView_;
    std::unique_ptr<VLMWebViewUIDelegate> uiDelegate_;
    std::unique_ptr<VLMURLSchemeHandler> schemeHandler_;
    std::optional<std::string> assetsURL_;
    bool vlmIsFileScheme_ = true;
    ObserverToken foregroundObservation_;
    // The plugins' script message channels (addUserScript).
    std::unordered_map<std::string, ScriptMessageHandler> pluginMessageHandlers_;
    // The time-out of the request being loaded with one.
    runloop::OneShotTimer requestTimer_;
};

template <typename Engine> std::shared_ptr<Engine> VLMWebViewEngine::makeEngine(ViewBounds frame) {
    if (!PlatformUI::current()) return nullptr;
    auto engine = std::make_shared<Engine>();
    static_cast<VLMWebViewEngine&>(*engine).frame_ = frame;
    engine->setWebViewEngine(engine);
    return engine;
}

} // namespace tessarin
