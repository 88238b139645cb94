/*
 * Answers the page's advertising-identifier queries: getInfo builds the identifier, tracking state
 * and permission status on a background thread, and requestPermission asks the tracking question
 * and answers with the status number.
 */
#include "plugins/engagement/idfa/IdfaPlugin.h"

#include "bridge/VLMCommandDelegate.h"
#include "platform/AdvertisingIdentifier.h"
#include "platform/RunLoop.h"

namespace tessarin {

IdfaPlugin::IdfaPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("getInfo", &IdfaPlugin::getInfo);
    registerAction("requestPermission", &IdfaPlugin::requestPermission);
}

Dict IdfaPlugin::info() {
    std::string identifier = AdvertisingIdentifier::advertisingIdentifier();
    bool enabled = AdvertisingIdentifier::isTrackingEnabled();
    bool limited = !enabled;
    // trackingLimited is false whenever tracking is enabled; otherwise it is true only if the
    // identifier equals kZeros.
    if (!enabled) limited = identifier == AdvertisingIdentifier::kZeros;
    return dict(
        {{"idfa", identifier},
         {"trackingLimited", limited},
         {"trackingPermission", static_cast<unsigned long>(AdvertisingIdentifier::trackingStatus())}});
}

void IdfaPlugin::getInfo(const VLMInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    if (!delegate) return;
    // The task holds a shared pointer, so the plugin stays alive until the result is sent; without
    // a command delegate the page gets no answer.
    auto self = std::static_pointer_cast<IdfaPlugin>(shared_from_this());
    delegate->runInBackground([self, command] {
        self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, info()), command);
    });
}

void IdfaPlugin::requestPermission(const VLMInvokedUrlCommand& command) {
    auto self = std::static_pointer_cast<IdfaPlugin>(shared_from_this());
    AdvertisingIdentifier::requestTrackingAuthorization(
        [self, command](AdvertisingIdentifier::Status status) {
            self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsNSUInteger(OK, status), command);
        });
}

} // namespace tessarin
