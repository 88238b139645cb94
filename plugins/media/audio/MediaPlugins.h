#pragma once
// The media plugin classes, by class name.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerMediaPlugins(VLMPluginClasses& classes);

} // namespace tessarin
