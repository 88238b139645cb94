/*
 * Registers FacebookConnectPlugin under its class name and implements the open-URL link: it reads
 * the source application from the options, gives the URL to the shared kit, logs only a redacted
 * form and returns whatever the next link answers.
 */
#include "plugins/identity/facebook/FacebookPlugins.h"

#include "platform/FacebookKit.h"
#include "platform/Log.h"
#include "platform/OAuth.h"
#include "plugins/identity/facebook/FacebookConnectPlugin.h"

namespace tessarin {

void registerFacebookPlugins(VLMPluginClasses& classes) {
    classes.add<FacebookConnectPlugin>("FacebookConnectPlugin");
}

bool facebookOpenURLLink(const std::string& url, const Dict& options,
                         const std::function<bool(const std::string&, const Dict&)>& next) {
    if (url.empty()) return false;
    std::string source;
    // Only a text source application is passed on; otherwise the kit gets an empty source.
    if (auto it = options.find("UIApplicationOpenURLOptionsSourceApplicationKey");
        it != options.end() && it->second.isString())
        source = it->second.asString();
    FacebookKit::shared()->handleOpenURL(url, source);
    // Links carry codes and tokens in their queries and fragments: the log gets their names only.
    logf("FB handle url using application:openURL:options: {}", oauth::redact(url));
    return next ? next(url, options) : false;
}

} // namespace tessarin
