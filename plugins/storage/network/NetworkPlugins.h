#pragma once
// The network connection plugin: VLMConnection.

namespace tessarin {

class VLMPluginClasses;

void registerNetworkPlugins(VLMPluginClasses& classes);

} // namespace tessarin
