#pragma once
// The host's own plugins: launch screen, open-URL delivery, long-press suppression, the logger, and the
// diagnostic echo service.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerHostPlugins(VLMPluginClasses& classes);

} // namespace tessarin
