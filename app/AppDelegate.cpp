#include "app/AppDelegate.h"

#include "app/MainViewController.h"
#include "host/plugins/QuessaDeeplinkPlugin.h"
#include "platform/AppNotifications.h"
#include "plugins/identity/facebook/FacebookPlugins.h"

namespace tessarin {

AppDelegate::AppDelegate() {
    // Each kit adds its link here, in the order the URL should reach them.
    openURLLinks.push_back(facebookOpenURLLink); // first: every URL reaches the Facebook kit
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
    if (!VLMAppDelegate::didFinishLaunching()) return false;
    NotificationCenter::defaultCenter().post(AppNotification::DidFinishLaunching);
    return true;
}

bool AppDelegate::openURL(const std::string& url, const Dict& options) {
    std::function<bool(std::size_t, const std::string&, const Dict&)> step =
        [&](std::size_t index, const std::string& u, const Dict& o) {
            if (index == openURLLinks.size()) return VLMAppDelegate::openURL(u, o);
            return openURLLinks[index](
                u, o, [&, index](const std::string& nu, const Dict& no) { return step(index + 1, nu, no); });
        };
    return step(0, url, options);
}

} // namespace tessarin
