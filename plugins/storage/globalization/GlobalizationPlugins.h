#pragma once
// The locale plugin: VLMGlobalization.

namespace tessarin {

class VLMPluginClasses;

void registerGlobalizationPlugins(VLMPluginClasses& classes);

} // namespace tessarin
