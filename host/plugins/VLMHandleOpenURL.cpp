/*
 * Holds one URL until a page has loaded, then runs a script that passes it to the page's
 * handleOpenURL on deviceready. The two notification handlers share url_ and pageLoaded_.
 */
#include "host/plugins/VLMHandleOpenURL.h"

#include "bridge/VLMNotifications.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "values/Json.h"

namespace tessarin {

void VLMHandleOpenURL::pluginInitialize() {
    observe(VLMPluginHandleOpenURLNotification, nullptr, [this](const Notification& n) {
        if (const auto* url = std::any_cast<std::string>(&n.object)) applicationLaunchedWithUrl(*url);
    });
    observe(VLMPageDidLoadNotification, nullptr, [this](const Notification&) { applicationPageDidLoad(); });
}

void VLMHandleOpenURL::applicationLaunchedWithUrl(const std::string& url) {
    // A second URL that arrives before the first page load replaces the first, so only the latest
    // is delivered.
    url_ = url;
    if (pageLoaded_) {
        processOpenUrl(url);
        url_.reset();
    }
}

void VLMHandleOpenURL::applicationPageDidLoad() {
    pageLoaded_ = true;
    if (url_) {
        processOpenUrl(*url_);
        url_.reset();
    }
}

std::string VLMHandleOpenURL::deliveryScript(const std::string& url) {
    // A JSON string is a valid script string literal (our writer escapes U+2028 and U+2029 too).
    std::string quoted;
    json::appendQuoted(quoted, url);
    // The page's handler is called only if it is a function when deviceready fires.
    return "document.addEventListener('deviceready',function(){if (typeof handleOpenURL === 'function') { "
           "handleOpenURL(" +
           quoted + ");}});";
}

void VLMHandleOpenURL::processOpenUrl(const std::string& url) {
    if (auto engine = webViewEngine()) engine->evaluateJavaScript(deliveryScript(url), nullptr);
}

} // namespace tessarin
