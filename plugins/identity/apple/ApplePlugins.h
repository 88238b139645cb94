#pragma once
// The Apple sign-in plugin class, by class name.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerApplePlugins(VLMPluginClasses& classes);

} // namespace tessarin
