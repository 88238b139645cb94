#pragma once
// The keyboard, status bar, accessibility, haptics, orientation and clipboard plugin classes, by class
// name.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerInterfacePlugins(VLMPluginClasses& classes);

} // namespace tessarin
