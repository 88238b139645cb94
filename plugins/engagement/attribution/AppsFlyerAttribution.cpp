/*
 * Keeps the shared holder for URL opens and user activities that arrive before initSdk, and
 * replays them into AttributionKit. Each entry point forwards at once when isBridgeReady is set.
 * Otherwise it stores its input in optional fields, overwriting any earlier held item of the same
 * kind. The constructor subscribes to the "bridge is set" notification, and each delivery hands
 * over at most one held item.
 */
#include "plugins/engagement/attribution/AppsFlyerAttribution.h"

#include "platform/Log.h"
#include "plugins/engagement/attribution/AttributionKit.h"

#include <memory>

namespace tessarin {

namespace {

// A function-local static, so the holder is created on first use; resetForTesting destroys it, and
// the next shared() call builds a fresh one with a new subscription.
std::unique_ptr<AppsFlyerAttribution>& instance() {
    static std::unique_ptr<AppsFlyerAttribution> shared;
    return shared;
}

} // namespace

AppsFlyerAttribution& AppsFlyerAttribution::shared() {
    if (!instance()) instance().reset(new AppsFlyerAttribution());
    return *instance();
}

void AppsFlyerAttribution::resetForTesting() {
    instance().reset();
}

AppsFlyerAttribution::AppsFlyerAttribution()
    : observation_(NotificationCenter::defaultCenter().addObserver(
          kBridgeIsSet, nullptr, [this](const Notification&) { receiveBridgeReadyNotification(); })) {}

void AppsFlyerAttribution::handleOpenUrl(const std::string& url, const Dict& options) {
    if (isBridgeReady) return AttributionKit::shared().handleOpenUrl(url, options);
    // A later open replaces a URL still held. Options are stored apart from sourceApplication, and
    // receiveBridgeReadyNotification chooses which pair replays.
    url_ = url;
    options_ = options;
}

void AppsFlyerAttribution::handleOpenUrl(const std::string& url, const std::string& sourceApplication,
                                         const Value& annotation) {
    if (isBridgeReady)
        return AttributionKit::shared().handleOpenUrl(
            url, dict({{"sourceApplication", sourceApplication}, {"annotation", annotation}}));
    url_ = url;
    sourceApplication_ = sourceApplication;
    annotation_ = annotation;
}

void AppsFlyerAttribution::continueUserActivity(const std::string& webpageUrl) {
    if (isBridgeReady) return AttributionKit::shared().continueUserActivity(webpageUrl);
    userActivity_ = webpageUrl;
}

// One held item per notification: a URL with its source first, then one with options, then an activity.
void AppsFlyerAttribution::receiveBridgeReadyNotification() {
    logLine("AppsFlyer Debug: handle deep link");
    AttributionKit& kit = AttributionKit::shared();
    // A URL held with both a source and an annotation wins. If options were also held, they stay
    // held for the next notification, because options_ is not cleared on this path.
    if (url_ && sourceApplication_ && annotation_) {
        kit.handleOpenUrl(*url_,
                          dict({{"sourceApplication", *sourceApplication_}, {"annotation", *annotation_}}));
        url_.reset();
        sourceApplication_.reset();
        annotation_.reset();
    } else if (url_ && options_) {
        kit.handleOpenUrl(*url_, *options_);
        url_.reset();
        options_.reset();
    } else if (userActivity_) {
        kit.continueUserActivity(*userActivity_);
        userActivity_.reset();
    }
}

} // namespace tessarin
