#include "plugins/storage/file/FilePlugins.h"

#include "bridge/VLMPluginRegistry.h"
#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMFilesystemURLProtocol.h"

namespace tessarin {

void registerFilePlugins(VLMPluginClasses& classes) {
    classes.add<VLMFile>("VLMFile");
    VLMFilesystemURLProtocol::registerProtocol();
}

} // namespace tessarin
