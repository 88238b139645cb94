/*
 * Registers the page's show and hide actions, which ignore their arguments and turn the host's
 * launch view on or off.
 */
#include "host/plugins/VLMLaunchScreen.h"

#include "host/VLMViewController.h"

namespace tessarin {

VLMLaunchScreen::VLMLaunchScreen(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("show", &VLMLaunchScreen::show);
    registerAction("hide", &VLMLaunchScreen::hide);
}

void VLMLaunchScreen::show(const VLMInvokedUrlCommand&) {
    // The cast yields null unless the view controller is a VLMViewController, so under any other
    // host both actions do nothing.
    if (auto host = std::dynamic_pointer_cast<VLMViewController>(viewController()))
        host->showLaunchScreen(true);
}

void VLMLaunchScreen::hide(const VLMInvokedUrlCommand&) {
    if (auto host = std::dynamic_pointer_cast<VLMViewController>(viewController()))
        host->showLaunchScreen(false);
}

} // namespace tessarin
