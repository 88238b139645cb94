#pragma once
// The key-value storage plugin classes, by class name.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerKeyValuePlugins(VLMPluginClasses& classes);

} // namespace tessarin
