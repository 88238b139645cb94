#pragma once
// The host's own plugins: launch screen, open-URL delivery, long-press suppression, the logger, the
// diagnostic echo service, the navigation filter and deep links.

#include "bridge/VLMPluginRegistry.h"

namespace tessarin {

void registerHostPlugins(VLMPluginClasses& classes);

} // namespace tessarin
