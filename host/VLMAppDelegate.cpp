#include "host/VLMAppDelegate.h"

#include "bridge/VLMNotifications.h"
#include "host/VLMViewController.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace tessarin {

VLMAppDelegate::~VLMAppDelegate() = default;

bool VLMAppDelegate::didFinishLaunching() {
    PlatformUI* ui = PlatformUI::current();
    if (!ui) {
        logf("VLMAppDelegate: no platform interface installed");
        return false;
    }
    const Bundle& bundle = Bundle::mainBundle();
    std::string title =
        bundle.infoString("CFBundleDisplayName", bundle.infoString("CFBundleName", "Tessarin"));
    window = ui->createWindow(title);
    if (!viewController) viewController = VLMViewController::create();
    window->setRootView(viewController->view());
    window->makeKeyAndVisible();
    return true;
}

bool VLMAppDelegate::openURL(const std::string& url, const Dict& options) {
    for (const auto& hook : openURLHooks_)
        if (hook(url, options)) return true;
    NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLNotification, nullptr, url);
    return true;
}

} // namespace tessarin
