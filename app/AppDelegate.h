#pragma once
// The application's delegate: its host is a MainViewController; opened URLs also reach the deep-link
// plugin's listeners.

#include "host/VLMAppDelegate.h"

namespace tessarin {

class AppDelegate : public VLMAppDelegate {
public:
    // The kits that start before the host, in order.
    AppDelegate();
    bool didFinishLaunching() override;
};

} // namespace tessarin
