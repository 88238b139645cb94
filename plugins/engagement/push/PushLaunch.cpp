/*
 * Decides at launch whether the push kit starts: the main bundle's config.xml is parsed, and only
 * when one of its plugin entries names the push plugin class is the shared kit given its wrapper
 * and the launch options, still without an app id.
 */
#include "plugins/engagement/push/PushLaunch.h"

#include "bridge/VLMConfigParser.h"
#include "platform/Bundle.h"
#include "plugins/engagement/push/OneSignalPush.h"
#include "plugins/engagement/push/PushKit.h"

namespace tessarin::push {

bool configMapsPush(const std::filesystem::path& configFile) {
    VLMConfigParser parser;
    if (!parser.parseFile(configFile)) return false;
    // Any service counts: the first entry whose class name matches ends the search, so duplicates
    // or other service names don't matter.
    for (const auto& [service, className] : parser.pluginsDict)
        if (className == OneSignalPush::kClassName) return true;
    return false;
}

void launchPushKit(const Dict& launchOptions) {
    auto config = Bundle::mainBundle().pathForResource("config", "xml", "");
    // No config.xml, an unreadable one or one without the push plugin leaves the kit untouched, so
    // PushKit::shared() is never created here.
    if (!config || !configMapsPush(*config)) return;
    PushKit& kit = PushKit::shared();
    kit.setWrapper(kWrapperType, kWrapperVersion);
    kit.initialize(std::nullopt, launchOptions);
}

} // namespace tessarin::push
