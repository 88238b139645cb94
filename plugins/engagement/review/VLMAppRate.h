#pragma once
// The application's version and title, and the rating prompt or the store's product page. The reads
// run on a background thread; the prompt and the page open on the main thread.

#include "bridge/VLMPlugin.h"

namespace tessarin {

class VLMAppRate : public VLMPlugin {
public:
    explicit VLMAppRate(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void getAppVersion(const VLMInvokedUrlCommand& command);
    void getAppTitle(const VLMInvokedUrlCommand& command);
    // Sends no answer.
    void launchiOSReview(const VLMInvokedUrlCommand& command);

private:
    void answerInfoString(const VLMInvokedUrlCommand& command, const char* key);
};

class VLMMarket : public VLMPlugin {
public:
    explicit VLMMarket(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void open(const VLMInvokedUrlCommand& command);
};

} // namespace tessarin
