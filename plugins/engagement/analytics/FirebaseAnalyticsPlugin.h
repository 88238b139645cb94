#pragma once
// The page's analytics actions, each forwarded to one call of the analytics kit and answered OK without
// message. Arguments that cannot make a call (a name that is not text, parameters that are no dictionary)
// are logged and the call is skipped; null parameters mean none. Main thread.

#include "bridge/VLMPlugin.h"

namespace tessarin {

class AnalyticsKit;

class FirebaseAnalyticsPlugin : public VLMPlugin {
public:
    explicit FirebaseAnalyticsPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void pluginInitialize() override;

    // Answers once the event is on disk (or dropped).
    void logEvent(const VLMInvokedUrlCommand& command);
    void setUserId(const VLMInvokedUrlCommand& command);
    void setUserProperty(const VLMInvokedUrlCommand& command);
    void setEnabled(const VLMInvokedUrlCommand& command);
    void setCurrentScreen(const VLMInvokedUrlCommand& command);
    void resetAnalyticsData(const VLMInvokedUrlCommand& command);
    void setDefaultEventParameters(const VLMInvokedUrlCommand& command);

private:
    AnalyticsKit* kit();
    void answerOK(const VLMInvokedUrlCommand& command);
    void queueEvent(const VLMInvokedUrlCommand& command, const std::string& name, const Dict& parameters);
};

} // namespace tessarin
