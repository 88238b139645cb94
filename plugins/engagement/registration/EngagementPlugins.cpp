/*
 * Registers the engagement plugin classes with the plugin registry, each under the class name the
 * page uses to reach it; VLMMarket comes from the rating plugin's header, next to VLMAppRate.
 */
#include "plugins/engagement/registration/EngagementPlugins.h"

#include "bridge/VLMPluginRegistry.h"
#include "plugins/engagement/analytics/FirebaseAnalyticsPlugin.h"
#include "plugins/engagement/attribution/AppsFlyerPlugin.h"
#include "plugins/engagement/idfa/IdfaPlugin.h"
#include "plugins/engagement/launcher/Launcher.h"
#include "plugins/engagement/review/LaunchReview.h"
#include "plugins/engagement/review/VLMAppRate.h"

namespace tessarin {

// Seven classes are added, each once and under its own name.
void registerEngagementPlugins(VLMPluginClasses& classes) {
    classes.add<FirebaseAnalyticsPlugin>("FirebaseAnalyticsPlugin");
    classes.add<LaunchReview>("LaunchReview");
    classes.add<VLMAppRate>("VLMAppRate");
    classes.add<VLMMarket>("VLMMarket");
    classes.add<Launcher>("Launcher");
    classes.add<IdfaPlugin>("IdfaPlugin");
    classes.add<AppsFlyerPlugin>("AppsFlyerPlugin");
}

} // namespace tessarin
