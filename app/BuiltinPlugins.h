#pragma once
// Every plugin class the shell knows, registered by name at start-up.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerBuiltinPlugins(VLMPluginClasses& classes);

} // namespace tessarin
