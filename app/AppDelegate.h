#pragma once
// The application's delegate: its host is a MainViewController. Opened URLs go down the open-URL chain
// (the kits' links, in order), then the host's hooks (the deep-link listeners, the attribution kit) before
// the plugins and the page's handleOpenURL hear them.

#include "host/VLMAppDelegate.h"

#include <functional>
#include <string>
#include <vector>

namespace tessarin {

class AppDelegate : public VLMAppDelegate {
public:
    using OpenURLNext = std::function<bool(const std::string& url, const Dict& options)>;
    // A link hands the URL to its kit, calls `next` and answers what it answers (or stops the chain).
    using OpenURLLink =
        std::function<bool(const std::string& url, const Dict& options, const OpenURLNext& next)>;

    // Installs the kits that start before the host (launch hooks) and the open-URL chain's links, in order.
    AppDelegate();
    // Creates the host, shows the window, then posts the launch-finished notification.
    bool didFinishLaunching() override;
    // Runs the open-URL chain; after its last link the URL takes the host's own way.
    bool openURL(const std::string& url, const Dict& options = {}) override;
    // The user continues a web page's activity here (a link of the application's web domain).
    bool continueUserActivity(const std::string& webpageUrl);

    // The open-URL chain, in order.
    std::vector<OpenURLLink> openURLLinks;

private:
    // Whether config.xml maps a service to the plugin class.
    bool configMaps(const std::string& className) const;
    OpenURLHook deepLinkListenersLink();
    OpenURLHook attributionLink();
};

} // namespace tessarin
