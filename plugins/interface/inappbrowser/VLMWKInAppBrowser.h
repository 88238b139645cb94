#pragma once
// VLMWKInAppBrowser: opens a URL in the host's web view ("_self"), in the desktop's application for it
// ("_system"), or in the in-app browser (any other target), a layer over the host page with its own
// web view, toolbar and address label. While the browser is open its loads are events on the callback
// of the latest `open` (loadstart, loadstop, loaderror, beforeload, message; exit ends them), the page
// injects script and styles into it, and each top-level navigation can be held until the page allows
// it (beforeload).
//
// The browser keeps its own website data (platform/InAppBrowserScreen.h): clearing never touches the
// host page's storage or cookies, and the navigation starts only once clearing has ended. Only answers
// to injections still waiting are accepted from the browsed page, each once. Closing always ends in
// exactly one "exit", whether the browser was shown or hidden; hiding restores the status bar style that
// showing saved. Main thread.

#include "bridge/VLMPlugin.h"
#include "plugins/interface/inappbrowser/InAppBrowserScripts.h"
#include "plugins/interface/inappbrowser/VLMWKInAppBrowserViewController.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tessarin {

class VLMWKInAppBrowser : public VLMPlugin, public VLMWKInAppBrowserNavigationDelegate {
public:
    explicit VLMWKInAppBrowser(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);
    ~VLMWKInAppBrowser() override;

    static VLMWKInAppBrowser* getInstance();

    void pluginInitialize() override;
    void onReset() override;

    void open(const VLMInvokedUrlCommand& command);
    void close(const VLMInvokedUrlCommand& command);
    void show(const VLMInvokedUrlCommand& command);
    void hide(const VLMInvokedUrlCommand& command);
    void loadAfterBeforeload(const VLMInvokedUrlCommand& command);
    void injectScriptCode(const VLMInvokedUrlCommand& command);
    void injectScriptFile(const VLMInvokedUrlCommand& command);
    void injectStyleCode(const VLMInvokedUrlCommand& command);
    void injectStyleFile(const VLMInvokedUrlCommand& command);

    void openInSystem(const std::string& url);
    void openInInAppBrowser(const std::string& url, const VLMInAppBrowserOptions& options);
    void show(bool animated);
    void injectDeferredObject(const std::string& source, const std::optional<std::string>& wrapper);

    // VLMWKInAppBrowserNavigationDelegate
    bool decidePolicyForNavigationAction(const BrowserNavigation& navigation) override;
    void didStartProvisionalNavigation() override;
    void didFinishNavigation() override;
    void didFailNavigation(const BrowserLoadError& error) override;
    void didReceiveScriptMessage(const Value& body) override;
    void browserExit() override;
    bool browserShown() const override { return previousStatusBarStyle_ != -1; }

    VLMWKInAppBrowserViewController* inAppBrowserViewController() const { return viewController_.get(); }
    const std::string& beforeload() const { return beforeload_; }
    bool waitForBeforeload() const { return waitForBeforeload_; }

    // URL hosts that always open in the system (the store's web pages).
    static bool isStoreHost(const std::string& url);

private:
    void closeBrowser();
    void continueOpening(const std::string& url, const VLMInAppBrowserOptions& options);
    void clearThen(const VLMInAppBrowserOptions& options, std::function<void()> next);
    void sendEvent(Dict event, VLMCommandStatus status = OK);
    std::string eventURL() const;
    void inject(const VLMInvokedUrlCommand& command, iab::Injection kind);

    std::string beforeload_;
    bool waitForBeforeload_ = false;
    int previousStatusBarStyle_ = -1;
    std::unique_ptr<VLMWKInAppBrowserViewController> viewController_;
    std::optional<std::string> callbackId_;
    // Callback ids of injections whose answer the browsed page may still send.
    std::set<std::string> pendingInjections_;
    // Drops continuations of an open (clearing) that outlived the browser they were for.
    std::shared_ptr<int> openGeneration_ = std::make_shared<int>(0);
};

} // namespace tessarin
