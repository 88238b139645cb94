/*
 * Registers the host's seven plugin classes with the registry the caller passes in. Each class is
 * listed under a name spelled exactly like the class itself.
 */
#include "host/HostPlugins.h"

#include "host/plugins/QuessaDeeplinkPlugin.h"
#include "host/plugins/VLMEcho.h"
#include "host/plugins/VLMGestureHandler.h"
#include "host/plugins/VLMHandleOpenURL.h"
#include "host/plugins/VLMIntentAndNavigationFilter.h"
#include "host/plugins/VLMLaunchScreen.h"
#include "host/plugins/VLMLogger.h"

namespace tessarin {

// This function only adds entries to `classes`. What happens when a name is already present is
// decided by VLMPluginClasses::add.
void registerHostPlugins(VLMPluginClasses& classes) {
    classes.add<VLMLaunchScreen>("VLMLaunchScreen");
    classes.add<VLMHandleOpenURL>("VLMHandleOpenURL");
    classes.add<VLMGestureHandler>("VLMGestureHandler");
    classes.add<VLMLogger>("VLMLogger");
    classes.add<VLMEcho>("VLMEcho");
    classes.add<VLMIntentAndNavigationFilter>("VLMIntentAndNavigationFilter");
    classes.add<QuessaDeeplinkPlugin>("QuessaDeeplinkPlugin");
}

} // namespace tessarin
