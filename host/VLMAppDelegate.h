#pragma once
// The application delegate: creates the window and the host view controller at launch, and serves the
// application's entry points (open URL, remote notification). Main thread.

#include "platform/NotificationCenter.h"
#include "platform/PlatformUI.h"
#include "values/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessarin {

class VLMViewController;

class VLMAppDelegate {
public:
    // An open-URL hook answers true when it took the URL.
    using OpenURLHook = std::function<bool(const std::string& url, const Dict& options)>;
    // A launch hook gets the launch options ({"remoteNotification": data} when a notification the user
    // opened started the application) before the delegate's own launch work.
    using LaunchHook = std::function<void(const Dict& launchOptions)>;

    enum class ApplicationState { Active, Inactive, Background };

    // Follows the application's state from the lifecycle notifications; it starts inactive.
    VLMAppDelegate();
    virtual ~VLMAppDelegate();

    // The application finished launching: the launch hooks run in the order they were added, then
    // didFinishLaunching. Returns its answer.
    bool launch(const Dict& launchOptions = {});
    void addLaunchHook(LaunchHook hook) { launchHooks_.push_back(std::move(hook)); }
    // Creates the window with the host as its root and shows it. Returns true.
    virtual bool didFinishLaunching();
    // The application was asked to open a URL. Hooks (attribution, sign-in kits) are asked in order;
    // when none takes it, the URL goes to the plugins and the page's handleOpenURL as an open-URL
    // notification.
    virtual bool openURL(const std::string& url, const Dict& options = {});
    void addOpenURLHook(OpenURLHook hook) { openURLHooks_.push_back(std::move(hook)); }
    // A remote notification arrived. One whose data has a "uri" and that comes while the application is
    // not active (the user opened it) hands the link to the deep-link plugin.
    virtual void didReceiveRemoteNotification(const Dict& userInfo);

    ApplicationState applicationState() const { return applicationState_; }

    // All four orientations.
    static constexpr unsigned kSupportedInterfaceOrientationsForWindow = 30;

    std::unique_ptr<AppWindow> window;
    std::shared_ptr<VLMViewController> viewController;

private:
    std::vector<LaunchHook> launchHooks_;
    std::vector<OpenURLHook> openURLHooks_;
    ApplicationState applicationState_ = ApplicationState::Inactive;
    std::vector<ObserverToken> stateObservations_;
};

} // namespace tessarin
