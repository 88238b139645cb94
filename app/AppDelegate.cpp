#include "app/AppDelegate.h"

#include "app/MainViewController.h"

namespace tessarin {

bool AppDelegate::didFinishLaunching() {
    viewController = VLMViewController::create<MainViewController>();
    return VLMAppDelegate::didFinishLaunching();
}

} // namespace tessarin
