#pragma once
// The SQL plugin classes, for the shell's class table.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerSqlPlugins(VLMPluginClasses& classes);

} // namespace tessarin
