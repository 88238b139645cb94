#include "app/AppDelegate.h"

#include "app/MainViewController.h"
#include "host/plugins/QuessaDeeplinkPlugin.h"
#include "plugins/engagement/push/PushLaunch.h"

namespace tessarin {

AppDelegate::AppDelegate() {
    addLaunchHook(push::launchPushKit);
}

bool AppDelegate::didFinishLaunching() {
    viewController = VLMViewController::create<MainViewController>();
    // A link the desktop opens reaches the page's deep-link listeners too; the URL then goes on to
    // handleOpenURL as before.
    addOpenURLHook([this](const std::string& url, const Dict&) {
        auto plugin =
            viewController ? viewController->getCommandInstance(QuessaDeeplinkPlugin::kServiceName) : nullptr;
        if (auto* deeplink = dynamic_cast<QuessaDeeplinkPlugin*>(plugin.get())) deeplink->handleLink(url);
        return false;
    });
    return VLMAppDelegate::didFinishLaunching();
}

} // namespace tessarin
