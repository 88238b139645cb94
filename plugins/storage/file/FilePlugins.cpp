#include "plugins/storage/file/FilePlugins.h"

#include "bridge/VLMPluginRegistry.h"
#include "plugins/storage/file/VLMFile.h"

namespace tessarin {

void registerFilePlugins(VLMPluginClasses& classes) {
    classes.add<VLMFile>("VLMFile");
}

} // namespace tessarin
