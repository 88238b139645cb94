/*
 * Registers the push plugin class in the bridge's plugin class table under its class name.
 */
#include "plugins/engagement/push/PushPlugins.h"

#include "plugins/engagement/push/OneSignalPush.h"

namespace tessarin {

void registerPushPlugins(VLMPluginClasses& classes) {
    classes.add<OneSignalPush>(OneSignalPush::kClassName);
}

} // namespace tessarin
