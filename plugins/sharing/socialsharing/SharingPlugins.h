#pragma once
// The sharing plugin classes, by class name.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerSharingPlugins(VLMPluginClasses& classes);

} // namespace tessarin
