#pragma once
// The Google sign-in plugin class, by class name.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerGooglePlugins(VLMPluginClasses& classes);

} // namespace tessarin
