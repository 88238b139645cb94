/*
 * Registers the VLMGlobalization plugin class, under that same name, in the given class list.
 */
#include "plugins/storage/globalization/GlobalizationPlugins.h"

#include "bridge/VLMPluginRegistry.h"
#include "plugins/storage/globalization/VLMGlobalization.h"

namespace tessarin {

void registerGlobalizationPlugins(VLMPluginClasses& classes) {
    classes.add<VLMGlobalization>("VLMGlobalization");
}

} // namespace tessarin
