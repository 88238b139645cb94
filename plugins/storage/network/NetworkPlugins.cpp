/*
 * Registers the network plugin's class under the name the page uses, "VLMConnection".
 */
#include "plugins/storage/network/NetworkPlugins.h"

#include "bridge/VLMPluginRegistry.h"
#include "plugins/storage/network/VLMConnection.h"

namespace tessarin {

void registerNetworkPlugins(VLMPluginClasses& classes) {
    classes.add<VLMConnection>("VLMConnection");
}

} // namespace tessarin
