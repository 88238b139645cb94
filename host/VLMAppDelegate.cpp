/*
 * Application delegate. It follows the application state through four lifecycle notifications. It
 * runs launch hooks before building the window and root view, and routes opened URLs through hooks
 * and then a notification. When the application is not Active, it hands the "uri" of a remote
 * notification to the deep-link plugin.
 */
#include "host/VLMAppDelegate.h"

#include "bridge/VLMNotifications.h"
#include "host/VLMViewController.h"
#include "host/plugins/QuessaDeeplinkPlugin.h"
#include "platform/AppNotifications.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace tessarin {

VLMAppDelegate::VLMAppDelegate() {
    auto& center = NotificationCenter::defaultCenter();
    // Each observer writes one fixed state into applicationState_. The observations it returns are
    // held in stateObservations_, which the delegate owns.
    auto follow = [&](const char* name, ApplicationState state) {
        stateObservations_.push_back(center.addObserver(
            name, nullptr, [this, state](const Notification&) { applicationState_ = state; }));
    };
    follow(AppNotification::DidBecomeActive, ApplicationState::Active);
    follow(AppNotification::WillResignActive, ApplicationState::Inactive);
    follow(AppNotification::DidEnterBackground, ApplicationState::Background);
    // Returning from the background counts as Inactive until DidBecomeActive arrives.
    follow(AppNotification::WillEnterForeground, ApplicationState::Inactive);
}

VLMAppDelegate::~VLMAppDelegate() = default;

bool VLMAppDelegate::launch(const Dict& launchOptions) {
    // Launch hooks run in order, before any window exists.
    for (const auto& hook : launchHooks_)
        hook(launchOptions);
    return didFinishLaunching();
}

bool VLMAppDelegate::didFinishLaunching() {
    PlatformUI* ui = PlatformUI::current();
    // Without a platform interface no window can be made, so launch reports failure.
    if (!ui) {
        logf("VLMAppDelegate: no platform interface installed");
        return false;
    }
    const Bundle& bundle = Bundle::mainBundle();
    std::string title =
        bundle.infoString("CFBundleDisplayName", bundle.infoString("CFBundleName", "Tessarin"));
    window = ui->createWindow(title);
    // A view controller set before launch is kept; one is created only when none is set.
    if (!viewController) viewController = VLMViewController::create();
    window->setRootView(viewController->view());
    window->makeKeyAndVisible();
    return true;
}

bool VLMAppDelegate::openURL(const std::string& url, const Dict& options) {
    // The first hook that returns true claims the URL, and no later hook or notification sees it.
    // Otherwise the URL is posted for plugins. Either way the result is true.
    for (const auto& hook : openURLHooks_)
        if (hook(url, options)) return true;
    NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLNotification, nullptr, url);
    return true;
}

void VLMAppDelegate::didReceiveRemoteNotification(const Dict& userInfo) {
    auto uri = userInfo.find("uri");
    // A missing "uri" is ignored, and so is any notification that arrives while Active. Only
    // Inactive or Background states follow the link.
    if (uri == userInfo.end() || applicationState_ == ApplicationState::Active) return;
    auto plugin =
        viewController ? viewController->getCommandInstance(QuessaDeeplinkPlugin::kServiceName) : nullptr;
    // This also logs and stops when there is no view controller, or when the service name gives a
    // plugin of another type.
    auto* deeplink = dynamic_cast<QuessaDeeplinkPlugin*>(plugin.get());
    if (!deeplink) {
        logf("Unable to get instance of command plugin");
        return;
    }
    // The link as the notification wrote it; anything but text is no URL.
    deeplink->handleLink(uri->second.isString() ? uri->second.asString() : std::string());
}

} // namespace tessarin
