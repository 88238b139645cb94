/*
 * Adds the GooglePlus plugin class to the registry under the name GooglePlus.
 */
#include "plugins/identity/google/GooglePlugins.h"

#include "plugins/identity/google/GooglePlus.h"

namespace tessarin {

void registerGooglePlugins(VLMPluginClasses& classes) {
    classes.add<GooglePlus>("GooglePlus");
}

} // namespace tessarin
