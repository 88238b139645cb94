#pragma once
// Holds URL opens and continued user activities that arrive before the page has started the
// attribution kit, and hands them over on the first "bridge is set" after they arrived. One shared
// instance. Main thread.

#include "platform/NotificationCenter.h"
#include "values/Value.h"

#include <optional>
#include <string>

namespace tessarin {

class AppsFlyerAttribution {
public:
    static constexpr const char* kBridgeIsSet = "bridge is set";

    static AppsFlyerAttribution& shared();
    static void resetForTesting();

    void handleOpenUrl(const std::string& url, const Dict& options);
    void handleOpenUrl(const std::string& url, const std::string& sourceApplication, const Value& annotation);
    void continueUserActivity(const std::string& webpageUrl);
    void receiveBridgeReadyNotification();

    bool isBridgeReady = false;

private:
    AppsFlyerAttribution();

    std::optional<std::string> url_;
    std::optional<Dict> options_;
    std::optional<std::string> sourceApplication_;
    std::optional<Value> annotation_;
    std::optional<std::string> userActivity_;
    ObserverToken observation_;
};

} // namespace tessarin
