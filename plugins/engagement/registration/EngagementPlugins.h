#pragma once

namespace tessarin {

class VLMPluginClasses;

// Attribution, analytics, rating and store pages, the launcher and the advertising identifier.
void registerEngagementPlugins(VLMPluginClasses& classes);

} // namespace tessarin
