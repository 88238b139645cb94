/*
 * Adds the three device plugins to the shell's class table, each under the name the page uses to
 * call it.
 */
#include "plugins/storage/device/DevicePlugins.h"

#include "bridge/VLMPluginRegistry.h"
#include "plugins/storage/device/AppVersion.h"
#include "plugins/storage/device/VLMDevice.h"
#include "plugins/storage/device/VLMUniqueDeviceID.h"

namespace tessarin {

void registerDevicePlugins(VLMPluginClasses& classes) {
    classes.add<VLMDevice>("VLMDevice");
    classes.add<AppVersion>("AppVersion");
    classes.add<VLMUniqueDeviceID>("VLMUniqueDeviceID");
}

} // namespace tessarin
