#include "app/AppDelegate.h"

#include "app/MainViewController.h"
#include "host/plugins/QuessaDeeplinkPlugin.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "plugins/engagement/attribution/AppsFlyerAttribution.h"
#include "plugins/engagement/attribution/AttributionKit.h"
#include "plugins/engagement/push/PushLaunch.h"
#include "plugins/identity/facebook/FacebookPlugins.h"

namespace tessarin {

AppDelegate::AppDelegate() {
    // The kits that start before the host, in order.
    addLaunchHook(push::launchPushKit);
    // Each kit adds its link here, in the order the URL should reach them.
    openURLLinks.push_back(facebookOpenURLLink); // first: every URL reaches the Facebook kit
}

bool AppDelegate::didFinishLaunching() {
    viewController = VLMViewController::create<MainViewController>();
    // The host's open-URL hooks, after the chain's links, asked in this order; the first hook that takes
    // the URL ends it.
    addOpenURLHook(deepLinkListenersLink());
    addOpenURLHook(attributionLink());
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

bool AppDelegate::configMaps(const std::string& className) const {
    if (!viewController) return false;
    for (const auto& [service, mapped] : viewController->pluginsMap())
        if (mapped == className) return true;
    return false;
}

// A link the desktop opens reaches the page's deep-link listeners too; the URL then goes on.
VLMAppDelegate::OpenURLHook AppDelegate::deepLinkListenersLink() {
    return [this](const std::string& url, const Dict&) {
        auto plugin =
            viewController ? viewController->getCommandInstance(QuessaDeeplinkPlugin::kServiceName) : nullptr;
        if (auto* deeplink = dynamic_cast<QuessaDeeplinkPlugin*>(plugin.get())) deeplink->handleLink(url);
        return false;
    };
}

// With the attribution feature mapped, opened URLs belong to the attribution kit (held until the page
// starts it) and the page's handleOpenURL no longer hears them.
VLMAppDelegate::OpenURLHook AppDelegate::attributionLink() {
    return [this](const std::string& url, const Dict& options) {
        if (!configMaps("AppsFlyerPlugin")) return false;
        if (AttributionKit::shared().isDebug())
            logLine("[AppsFlyer Category] `application:openURL:options:`");
        auto source = options.find("sourceApplication");
        auto annotation = options.find("annotation");
        if (source != options.end() && source->second.isString() && annotation != options.end()) {
            if (AttributionKit::shared().isDebug())
                logLine("[AppsFlyer Category] `application:openURL:sourceApplication:annotation:`");
            AppsFlyerAttribution::shared().handleOpenUrl(url, source->second.asString(), annotation->second);
        } else {
            AppsFlyerAttribution::shared().handleOpenUrl(url, options);
        }
        return true;
    };
}

bool AppDelegate::continueUserActivity(const std::string& webpageUrl) {
    if (!configMaps("AppsFlyerPlugin")) return openURL(webpageUrl); // as a link of the application
    if (AttributionKit::shared().isDebug())
        logLine("[AppsFlyer Category] `application:continueUserActivity:restorationHandler:`");
    AppsFlyerAttribution::shared().continueUserActivity(webpageUrl);
    return true;
}

} // namespace tessarin
