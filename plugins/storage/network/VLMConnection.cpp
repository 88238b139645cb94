/*
 * Tells the page what kind of network the machine is on, and keeps telling it on the callback of
 * the page's latest getConnectionInfo call. pluginInitialize builds a monitor of the general
 * internet route, takes a first classification, starts the monitor's notifier, and subscribes to
 * reachability changes and to the app entering the background or the foreground. A reachability
 * notification reaches updateConnectionType, which passes the monitor to updateReachability. That
 * method sends only when the type differs from the stored one. mutex_ guards the stored type and
 * the callback id, which both the action and the notifications read and write.
 */
#include "plugins/storage/network/VLMConnection.h"

#include "platform/AppNotifications.h"
#include "platform/TelephonyNetworkInfo.h"
#include "plugins/storage/network/VLMReachability.h"

#include <array>

namespace tessarin {

VLMConnection::VLMConnection(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("getConnectionInfo", &VLMConnection::getConnectionInfo);
}

VLMConnection::~VLMConnection() = default;

std::shared_ptr<VLMReachability> VLMConnection::makeInternetReachability() {
    return VLMReachability::reachabilityForInternetConnection();
}

// Example: rat::LTE gives "4g", rat::Edge gives "2g" and rat::eHRPD gives "3g". No technology at
// all, or any other name, gives "cellular".
std::string VLMConnection::cellularConnectionType(const std::optional<std::string>& technology) {
    namespace rat = RadioAccessTechnology;
    if (!technology) return "cellular";
    if (*technology == rat::GPRS || *technology == rat::Edge) return "2g";
    static constexpr std::array thirdGeneration = {rat::WCDMA,        rat::HSDPA,        rat::HSUPA,
                                                   rat::CDMA1x,       rat::CDMAEVDORev0, rat::CDMAEVDORevA,
                                                   rat::CDMAEVDORevB, rat::eHRPD};
    for (const char* name : thirdGeneration)
        if (*technology == name) return "3g";
    if (*technology == rat::LTE) return "4g";
    return "cellular";
}

// A Wi-Fi or cellular route that still needs a connection to be set up counts as "none". Only a
// usable cellular route asks the telephony info for its radio technology.
std::string VLMConnection::w3cConnectionTypeFor(const VLMReachability& reachability) {
    switch (reachability.currentReachabilityStatus()) {
    case VLMReachability::NotReachable:
        return "none";
    case VLMReachability::ReachableViaWiFi:
        return reachability.connectionRequired() ? "none" : "wifi";
    case VLMReachability::ReachableViaWWAN:
        if (reachability.connectionRequired()) return "none";
        return cellularConnectionType(TelephonyNetworkInfo::shared().currentRadioAccessTechnology());
    }
    // Reached only for a status outside the three enumerators, since the switch has no default.
    return "unknown";
}

// The type is reset to "none" first, so the page hears "none" when no monitor can be made. The
// first classification runs outside the lock, and it is stored before the notifier starts, so
// later changes are compared against it.
void VLMConnection::pluginInitialize() {
    {
        std::lock_guard lock(mutex_);
        connectionType_ = "none";
    }
    internetReach_ = makeInternetReachability();
    if (internetReach_) {
        std::string type = w3cConnectionTypeFor(*internetReach_);
        {
            std::lock_guard lock(mutex_);
            connectionType_ = type;
        }
        internetReach_->startNotifier();
    }
    observe(kNetworkReachabilityChangedNotification, nullptr,
            [this](const Notification& notification) { updateConnectionType(notification); });
    // Pausing stops the notifier. Resuming restarts it and reclassifies, because changes made
    // while it was stopped were never announced.
    observe(AppNotification::DidEnterBackground, nullptr, [this](const Notification&) { onPause(); });
    observe(AppNotification::WillEnterForeground, nullptr, [this](const Notification&) { onResume(); });
}

std::string VLMConnection::connectionType() const {
    std::lock_guard lock(mutex_);
    return connectionType_;
}

std::optional<std::string> VLMConnection::callbackId() const {
    std::lock_guard lock(mutex_);
    return callbackId_;
}

void VLMConnection::send(const std::string& type) {
    auto result = VLMPluginResult::resultWithStatusMessageAsString(OK, type);
    // Keeping the callback lets the same page callback receive every later change.
    result.setKeepCallbackAsBool(true);
    // Before the page asked, there is no callback id: the delegate refuses the answer and logs it.
    sendPluginResult(result, callbackId().value_or(""));
}

void VLMConnection::getConnectionInfo(const VLMInvokedUrlCommand& command) {
    {
        std::lock_guard lock(mutex_);
        // Only the latest caller's id is kept, so later changes go to that caller alone.
        callbackId_ = command.callbackIdOrEmpty();
    }
    send(connectionType());
}

void VLMConnection::updateConnectionType(const Notification& notification) {
    // The pointer form of any_cast gives nullptr when the object holds another type, so foreign
    // notifications and a null monitor pointer are dropped.
    if (auto* reachability = std::any_cast<VLMReachability*>(&notification.object);
        reachability && *reachability)
        updateReachability(*reachability);
}

void VLMConnection::updateReachability(const VLMReachability* reachability) {
    if (!reachability) {
        send(connectionType());
        return;
    }
    std::string type = w3cConnectionTypeFor(*reachability);
    {
        std::lock_guard lock(mutex_);
        // Comparing and storing under one lock keeps two racing updates from both sending the same
        // new type.
        if (type == connectionType_) return;
        connectionType_ = type;
    }
    send(type);
}

void VLMConnection::onPause() {
    if (internetReach_) internetReach_->stopNotifier();
}

void VLMConnection::onResume() {
    if (!internetReach_) return;
    internetReach_->startNotifier();
    // The monitor is passed so that a change made during the pause is sent, but only when it
    // differs from the stored type.
    updateReachability(internetReach_.get());
}

} // namespace tessarin
