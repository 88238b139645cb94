/*
 * Registers the two media plugin classes, each under a name equal to its class name.
 */
#include "plugins/media/audio/MediaPlugins.h"

#include "plugins/media/audio/NativeAudio.h"
#include "plugins/media/audio/VLMSound.h"

namespace tessarin {

void registerMediaPlugins(VLMPluginClasses& classes) {
    classes.add<VLMSound>("VLMSound");
    classes.add<NativeAudio>("NativeAudio");
}

} // namespace tessarin
