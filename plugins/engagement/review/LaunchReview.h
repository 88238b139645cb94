#pragma once
// The rating prompt, with "shown" and "dismissed" told to the page, and the store's write-review page,
// its store id looked up from the bundle id when the page gives none. Main thread: the lookup runs on
// the HTTP client's thread and its outcome comes back here, so `appStoreId` has one owner.

#include "bridge/VLMPlugin.h"
#include "plugins/engagement/review/StoreLinks.h"

#include <optional>
#include <string>

namespace tessarin {

class LaunchReview : public VLMPlugin {
public:
    explicit LaunchReview(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void pluginInitialize() override;

    void rating(const VLMInvokedUrlCommand& command);
    void launch(const VLMInvokedUrlCommand& command);

    const std::optional<std::string>& appStoreId() const { return appStoreId_; }

private:
    // Looks the id up unless known; `then` runs with it when found (errors answer the launch callback).
    void fetchAppIdFromBundleId(std::function<void(const std::string&)> then);
    void openWriteReviewPage(const std::string& storeId, bool answerLaunch);
    void answerRating(const char* text, bool keep);
    StoreLinks links() const;

    std::optional<std::string> ratingRequestCallbackId_;
    std::optional<std::string> launchRequestCallbackId_;
    std::optional<std::string> appStoreId_;
};

} // namespace tessarin
