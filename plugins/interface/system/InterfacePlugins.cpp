/*
 * Registers the six interface plugin classes (keyboard, status bar, accessibility, haptics,
 * orientation and clipboard) with the class table. Each class is registered under a name equal to
 * its own class name.
 */
#include "plugins/interface/system/InterfacePlugins.h"

#include "plugins/interface/accessibility/VLMMobileAccessibility.h"
#include "plugins/interface/keyboard/VLMQuessaKeyboard.h"
#include "plugins/interface/statusbar/VLMStatusBar.h"
#include "plugins/interface/system/TapticEngine.h"
#include "plugins/interface/system/VLMClipboard.h"
#include "plugins/interface/system/VLMOrientation.h"

namespace tessarin {

void registerInterfacePlugins(VLMPluginClasses& classes) {
    classes.add<VLMQuessaKeyboard>("VLMQuessaKeyboard");
    classes.add<VLMStatusBar>("VLMStatusBar");
    classes.add<VLMMobileAccessibility>("VLMMobileAccessibility");
    classes.add<TapticEngine>("TapticEngine");
    classes.add<VLMOrientation>("VLMOrientation");
    classes.add<VLMClipboard>("VLMClipboard");
}

} // namespace tessarin
