#pragma once
// The local-server web view engine: the page runs on a stable secure origin ("quessa://localhost" by
// default) served by QSAAssetHandler from a base path, which is the bundle's www folder or a snapshot
// under Library/NoCloud/quessa_built_snapshots that the page switched to and persisted. A new application
// version (Info.plist) drops the persisted snapshot. Its web views live in their own process pool. It
// shares the built-in engine's web view callbacks (dialogs, failures, page events) and differs in set-up,
// loading, scheme serving, script messages, the navigation decision and new windows (none). Main thread.

#include "host/VLMWebViewEngine.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

class QSAAssetHandler;
class VLMSettings;

class VLMWKWebViewEngine : public VLMWebViewEngine {
public:
    static constexpr const char* kClassName = "VLMWKWebViewEngine";
    static constexpr const char* kSnapshotsFolder = "quessa_built_snapshots";

    // Nothing when the platform has no web view.
    static std::shared_ptr<VLMWKWebViewEngine> initWithFrame(ViewBounds frame);

    VLMWKWebViewEngine();
    ~VLMWKWebViewEngine() override;

    void pluginInitialize() override;

    // VLMWebViewEngineProtocol
    void loadRequest(const std::string& url) override;
    bool canLoadRequest(const std::string&) const override { return true; }

    // Actions. setServerBasePath and persistServerBasePath send no result.
    void setServerBasePath(const VLMInvokedUrlCommand& command);
    void getServerBasePath(const VLMInvokedUrlCommand& command);
    void persistServerBasePath(const VLMInvokedUrlCommand& command);

    // WebViewClient
    void didReceiveScriptMessage(WebView& view, const std::string& handlerName, Value body) override;
    bool decidePolicyForNavigationAction(WebView& view, const NavigationAction& action) override;
    void startSchemeTask(WebView& view, const std::string& url,
                         std::function<void(SchemeResponse)> respond) override;
    // This engine opens no new windows: the request is refused (window.open answers null) and the page
    // stays as it is.
    WebView* createWebView(WebView& opener, const NavigationAction& action) override;

    // "scheme://host" of the server.
    const std::string& localServer() const { return localServer_; }
    const std::filesystem::path& basePath() const { return basePath_; }
    QSAAssetHandler* handler() const { return handler_.get(); }

    // Library/NoCloud/quessa_built_snapshots in the application container.
    static std::filesystem::path snapshotsDirectory();
    // The folders the page may serve from or switch to: the bundle and the application container.
    std::vector<std::filesystem::path> allowedRoots() const;

    // The base path to start from: the persisted snapshot unless deploying is disabled or the application
    // changed version, else the bundle's www folder.
    std::filesystem::path getStartPath();
    // Compares Info.plist's versions with the stored ones; on a change stores them, forgets the persisted
    // snapshot and answers true.
    bool isNewBinary();

    // URL schemes handed to the desktop instead of being loaded.
    static bool isSystemScheme(std::string_view scheme);

private:
    std::vector<std::string> injectedScripts(const VLMSettings& settings) const;
    std::optional<std::string> pagePluginScript() const;
    std::optional<std::string> autoInjectionScript() const;
    void handleStopScroll();
    void onLocalServerWillEnterForeground();
    std::string rewriteFileURL(const std::string& url) const;

    std::string localServer_;
    std::filesystem::path basePath_;
    std::unique_ptr<QSAAssetHandler> handler_;
};

} // namespace tessarin
