/*
 * Adds the VLMNotification dialog plugin class to the plugin class table under that name.
 */
#include "plugins/interface/dialogs/DialogsPlugins.h"

#include "plugins/interface/dialogs/VLMNotification.h"

namespace tessarin {

void registerDialogsPlugins(VLMPluginClasses& classes) {
    classes.add<VLMNotification>("VLMNotification");
}

} // namespace tessarin
