/*
 * Registers the file plugin class, gives it a factory for an assets-library file system with no
 * folder lookup of its own, and registers the vlmfile URL protocol.
 */
#include "plugins/storage/file/FilePlugins.h"

#include "bridge/VLMPluginRegistry.h"
#include "plugins/storage/file/VLMAssetLibraryFilesystem.h"
#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMFilesystemURLProtocol.h"

namespace tessarin {

void registerFilePlugins(VLMPluginClasses& classes) {
    classes.add<VLMFile>("VLMFile");
    // The photo library is the user's Pictures folder.
    VLMFile::setAssetsLibraryFactory(
        [] { return std::make_shared<VLMAssetLibraryFilesystem>("assets-library"); });
    VLMFilesystemURLProtocol::registerProtocol();
}

} // namespace tessarin
