/*
 * Registers NativeStorage under the class name "NativeStorage".
 */
#include "plugins/storage/keyvalue/KeyValuePlugins.h"

#include "plugins/storage/keyvalue/NativeStorage.h"

namespace tessarin {

void registerKeyValuePlugins(VLMPluginClasses& classes) {
    classes.add<NativeStorage>("NativeStorage");
}

} // namespace tessarin
