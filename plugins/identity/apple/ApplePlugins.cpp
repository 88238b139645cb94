/*
 * Adds the Apple sign-in plugin class to the registry under its name.
 */
#include "plugins/identity/apple/ApplePlugins.h"

#include "plugins/identity/apple/SignInWithApple.h"

namespace tessarin {

void registerApplePlugins(VLMPluginClasses& classes) {
    classes.add<SignInWithApple>("SignInWithApple");
}

} // namespace tessarin
