#pragma once
// The device and application information plugins: VLMDevice, AppVersion, VLMUniqueDeviceID.

namespace tessarin {

class VLMPluginClasses;

void registerDevicePlugins(VLMPluginClasses& classes);

} // namespace tessarin
