#pragma once
// The in-app browser plugin class, by class name.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerInAppBrowserPlugins(VLMPluginClasses& classes);

} // namespace tessarin
