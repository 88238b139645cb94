#pragma once
// The application delegate: creates the window and the host view controller at launch, and serves the
// application's entry points (open URL). Main thread.

#include "bridge/Value.h"
#include "platform/PlatformUI.h"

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

    virtual ~VLMAppDelegate();

    // Creates the window with the host as its root and shows it. Returns true.
    virtual bool didFinishLaunching();
    // The application was asked to open a URL. Hooks (attribution, sign-in kits) are asked in order;
    // when none takes it, the URL goes to the plugins and the page's handleOpenURL as an open-URL
    // notification.
    virtual bool openURL(const std::string& url, const Dict& options = {});
    void addOpenURLHook(OpenURLHook hook) { openURLHooks_.push_back(std::move(hook)); }

    // All four orientations.
    static constexpr unsigned kSupportedInterfaceOrientationsForWindow = 30;

    std::unique_ptr<AppWindow> window;
    std::shared_ptr<VLMViewController> viewController;

private:
    std::vector<OpenURLHook> openURLHooks_;
};

} // namespace tessarin
