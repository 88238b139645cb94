/*
 * Registers the in-app browser plugin class, VLMWKInAppBrowser, in the plugin class table under
 * that same name.
 */
#include "plugins/interface/inappbrowser/InAppBrowserPlugins.h"

#include "plugins/interface/inappbrowser/VLMWKInAppBrowser.h"

namespace tessarin {

void registerInAppBrowserPlugins(VLMPluginClasses& classes) {
    classes.add<VLMWKInAppBrowser>("VLMWKInAppBrowser");
}

} // namespace tessarin
