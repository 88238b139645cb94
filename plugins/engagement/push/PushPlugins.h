#pragma once
// The push plugin class, by class name.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerPushPlugins(VLMPluginClasses& classes);

} // namespace tessarin
