#pragma once
// The application's delegate: its host is a MainViewController. Opened URLs go down an ordered chain of
// links, one per kit that wants them, before the plugins and the page's handleOpenURL hear them.

#include "host/VLMAppDelegate.h"

namespace tessarin {

class AppDelegate : public VLMAppDelegate {
public:
    bool didFinishLaunching() override;
    // The user continues a web page's activity here (a link of the application's web domain).
    bool continueUserActivity(const std::string& webpageUrl);

private:
    // Whether config.xml maps a service to the plugin class.
    bool configMaps(const std::string& className) const;
    OpenURLHook deepLinkListenersLink();
    OpenURLHook attributionLink();
};

} // namespace tessarin
