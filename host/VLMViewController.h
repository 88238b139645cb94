#pragma once
// The host view controller: reads config.xml, creates the web view engine and the start-up plugins,
// shows the launch view until the first page has loaded, loads the start page (or an error page), turns
// application lifecycle events into page events and plugin notifications, and owns the plugin registry,
// the command queue and the command delegate. Main thread.

#include "bridge/VLMBinaryChannel.h"
#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMConfigParser.h"
#include "bridge/VLMPluginRegistry.h"
#include "bridge/VLMSettings.h"
#include "host/VLMScreenOrientationDelegate.h"
#include "platform/Bundle.h"
#include "platform/HostView.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

class VLMCommandDelegateImpl;
class VLMCommandQueue;
class VLMPlugin;
class VLMWebViewEngineProtocol;
class VLMViewController;

// Engine class name → constructor with a frame. Returns nullptr when the engine cannot be made.
using VLMEngineFactory = std::function<std::shared_ptr<VLMWebViewEngineProtocol>(ViewBounds frame)>;

class VLMViewController : public VLMBridgeHost,
                          public VLMScreenOrientationDelegate,
                          public std::enable_shared_from_this<VLMViewController> {
public:
    // Orientation codes.
    static constexpr int kPortrait = 1;
    static constexpr int kPortraitUpsideDown = 2;
    static constexpr int kLandscapeRight = 3;
    static constexpr int kLandscapeLeft = 4;

    // Builds a host of class T (VLMViewController or a subclass) and runs its common initialisation.
    template <typename T = VLMViewController, typename... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        auto host = std::make_shared<T>(std::forward<Args>(args)...);
        host->commonInit();
        return host;
    }

    explicit VLMViewController(const Bundle& bundle = Bundle::mainBundle(),
                               const VLMPluginClasses& classes = VLMPluginClasses::shared());
    ~VLMViewController() override;
    VLMViewController(const VLMViewController&) = delete;
    VLMViewController& operator=(const VLMViewController&) = delete;

    // The engines the host can create, by class name ("VLMWebViewEngine" is always there).
    static std::map<std::string, VLMEngineFactory, std::less<>>& engineClasses();

    // VLMBridgeHost
    std::shared_ptr<VLMPlugin> getCommandInstance(std::string_view serviceName) override;
    std::shared_ptr<VLMCommandDelegate> commandDelegate() const override;
    std::shared_ptr<VLMCommandQueue> commandQueue() const override { return commandQueue_; }
    std::shared_ptr<VLMWebViewEngineProtocol> webViewEngine() const override { return webViewEngine_; }
    VLMSettings& settings() override { return settings_; }
    std::string wwwFolderName() const override { return wwwFolderName_; }
    const Bundle& bundle() const override { return bundle_; }
    std::shared_ptr<VLMBinaryOutbox> binaryOutbox() const override { return binaryOutbox_; }
    std::shared_ptr<VLMAnswerRoutes> answerRoutes() const override { return answerRoutes_; }
    void sb_setHideStatusBar(bool hidden) override { sb_hideStatusBar_ = hidden; }
    void sb_setStatusBarStyle(int style) override { sb_statusBarStyle_ = style; }
    bool setNeedsStatusBarAppearanceUpdate() override;
    bool prefersStatusBarHidden() const { return sb_hideStatusBar_.value_or(false); }
    int preferredStatusBarStyle() const { return sb_statusBarStyle_.value_or(0); }

    void registerPlugin(const std::shared_ptr<VLMPlugin>& plugin, const std::string& className);
    const std::map<std::string, std::shared_ptr<VLMPlugin>, std::less<>>& pluginObjects() const {
        return registry_.pluginObjects;
    }
    const std::map<std::string, std::string, std::less<>>& pluginsMap() const { return registry_.pluginsMap; }
    const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }

    // Configuration.
    std::optional<std::filesystem::path> configFilePath() const;
    // Reads config.xml with `parser`; false (logging "Failed to initialize XML parser.") when it cannot.
    bool parseSettingsWithParser(VLMConfigParser& parser);
    // The same for any reader: start and end callbacks for every element, in document order.
    bool parseSettingsWithParser(
        const std::function<void(std::string_view, const std::map<std::string, std::string>&)>& startElement,
        const std::function<void(std::string_view)>& endElement);
    void loadSettings();

    // The host's screen; made (and set up) on first use.
    HostView& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // View events from the window; each posts the matching notification.
    void viewWillAppear();
    void viewDidAppear();
    void viewWillDisappear();
    void viewDidDisappear();
    void viewWillLayoutSubviews();
    void viewDidLayoutSubviews();
    void viewWillTransitionToSize(ViewBounds size);

    std::optional<std::string> appUrl();
    std::optional<std::string> errorURL();
    const std::string& startPage() const { return startPage_; }
    void setStartPage(std::string page) { startPage_ = std::move(page); }
    void setWwwFolderName(std::string name) { wwwFolderName_ = std::move(name); }
    const std::optional<std::string>& appScheme() const { return appScheme_; }
    void setAppScheme(std::optional<std::string> scheme) { appScheme_ = std::move(scheme); }

    void showLaunchScreen(bool visible);

    // The time-out of the start request (and of its reload after the page was lost).
    static constexpr double kStartRequestTimeoutSeconds = 20;
    void setStartRequestTimeout(double seconds) { startRequestTimeout_ = seconds; }

    // Orientation.
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override { return true; }
    bool supportsOrientation(int code) const;
    const std::vector<int>& supportedOrientations() const { return supportedOrientations_; }
    // Refuses an empty list (the screen could show nothing); the window then keeps the page in an
    // allowed aspect.
    bool setSupportedOrientations(std::vector<int> codes) override;
    static std::vector<int> parseInterfaceOrientations(const Value* orientations);

    // Lifecycle handlers (observed notifications).
    void onAppWillTerminate();
    void onAppWillResignActive();
    void onAppDidBecomeActive();
    void onAppWillEnterForeground();
    void onAppDidEnterBackground();
    void onWebViewPageDidLoad();

protected:
    void commonInit();
    virtual void viewDidLoad();
    // Engine selection: creates and registers the engine, returns its platform web view or nullptr.
    void* newVelmoraViewWithFrame(ViewBounds frame);

private:
    void createLaunchView();
    void createEngineView();
    void createStartupPlugins();
    void loadStartPage();
    bool checkAndReinitViewUrl();

    const Bundle& bundle_;
    VLMPluginRegistry registry_;
    std::shared_ptr<VLMCommandQueue> commandQueue_;
    std::shared_ptr<VLMCommandDelegateImpl> commandDelegate_;
    std::shared_ptr<VLMBinaryOutbox> binaryOutbox_ = std::make_shared<VLMBinaryOutbox>();
    std::shared_ptr<VLMAnswerRoutes> answerRoutes_ = std::make_shared<VLMAnswerRoutes>();
    std::shared_ptr<VLMWebViewEngineProtocol> webViewEngine_;
    bool initialized_ = false;
    std::vector<int> supportedOrientations_;
    std::optional<bool> sb_hideStatusBar_;
    std::optional<int> sb_statusBarStyle_;
    std::vector<std::string> startupPluginNames_;
    VLMSettings settings_;
    std::string wwwFolderName_;
    std::string startPage_;
    std::optional<std::string> appScheme_;
    std::unique_ptr<HostView> view_;
    bool launchViewCreated_ = false;
    std::vector<ObserverToken> observations_;
    runloop::OneShotTimer splashTimer_;
    double startRequestTimeout_ = kStartRequestTimeoutSeconds;
};

} // namespace tessarin
