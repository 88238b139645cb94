/*
 * Registers the SocialSharing and QRNEmailComposer plugin classes with the host under the class
 * names the page calls them by.
 */
#include "plugins/sharing/socialsharing/SharingPlugins.h"

#include "plugins/sharing/email/QRNEmailComposer.h"
#include "plugins/sharing/socialsharing/SocialSharing.h"

namespace tessarin {

void registerSharingPlugins(VLMPluginClasses& classes) {
    classes.add<SocialSharing>("SocialSharing");
    classes.add<QRNEmailComposer>("QRNEmailComposer");
}

} // namespace tessarin
