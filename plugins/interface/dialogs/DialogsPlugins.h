#pragma once
// The dialog plugin classes, by class name.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerDialogsPlugins(VLMPluginClasses& classes);

} // namespace tessarin
