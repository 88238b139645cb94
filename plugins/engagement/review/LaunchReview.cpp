/*
 * Answers two page actions. "rating" shows the shared review prompt and reports "requested",
 * "shown" and "dismissed" on one kept callback. "launch" opens the store's write-review page,
 * using the id the page gives or one looked up by bundle id; the first id found is cached in
 * appStoreId_. pluginInitialize clears all state and starts that lookup early. Every asynchronous
 * completion holds only a weak pointer and does nothing once the plugin is gone.
 */
#include "plugins/engagement/review/LaunchReview.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "platform/Bundle.h"
#include "platform/DialogPresenter.h"
#include "platform/Log.h"
#include "platform/UrlOpener.h"

namespace tessarin {

LaunchReview::LaunchReview(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("rating", &LaunchReview::rating);
    registerAction("launch", &LaunchReview::launch);
}

// Store hosts come from the preferences when a command delegate exists, otherwise from the
// built-in defaults.
StoreLinks LaunchReview::links() const {
    auto delegate = commandDelegate();
    return delegate ? StoreLinks::from(delegate->settings()) : StoreLinks{};
}

void LaunchReview::pluginInitialize() {
    ratingRequestCallbackId_.reset();
    launchRequestCallbackId_.reset();
    appStoreId_.reset();
    fetchAppIdFromBundleId({}); // no launch callback yet, so a failure stays silent
}

void LaunchReview::fetchAppIdFromBundleId(std::function<void(const std::string&)> then) {
    // A cached id answers at once without a request, so lookups stop once one has succeeded.
    if (appStoreId_) {
        if (then) then(*appStoreId_);
        return;
    }
    auto host = viewController();
    std::string bundleId = host ? host->bundle().bundleIdentifier() : Bundle::mainBundle().bundleIdentifier();
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    lookUpStoreId(links(), bundleId, [weak, then = std::move(then)](StoreIdLookup outcome) {
        auto self = std::static_pointer_cast<LaunchReview>(weak.lock());
        if (!self) return;
        // The first id found wins; a later lookup never replaces it.
        if (outcome.storeId && !self->appStoreId_) self->appStoreId_ = outcome.storeId;
        if (self->appStoreId_) {
            if (then) then(*self->appStoreId_);
        } else if (self->launchRequestCallbackId_) {
            self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, outcome.error),
                                   *self->launchRequestCallbackId_);
        }
    });
}

void LaunchReview::openWriteReviewPage(const std::string& storeId, bool answerLaunch) {
    if (UrlOpener* opener = UrlOpener::current()) opener->openURL(links().writeReviewPage(storeId));
    // answerLaunch is false on the prompt path, so a star rating never answers an earlier launch
    // command.
    if (answerLaunch && launchRequestCallbackId_)
        sendPluginResult(VLMPluginResult::resultWithStatus(OK), *launchRequestCallbackId_);
}

void LaunchReview::launch(const VLMInvokedUrlCommand& command) {
    launchRequestCallbackId_ = command.callbackId();
    OptionalValue id = command.argumentAtIndex(0);
    std::optional<std::string> given;
    // Accepted ids are non-empty text or a number above zero, e.g. "12345" or 12345; anything else
    // falls back to the lookup.
    if (id && id->isString() && !id->asString().empty()) given = id->asString();
    if (id && id->isNumber() && id->numberOr(0) > 0) given = std::to_string(id->intOr(0));
    if (given) return openWriteReviewPage(*given, true);
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    fetchAppIdFromBundleId([weak](const std::string& storeId) {
        if (auto self = std::static_pointer_cast<LaunchReview>(weak.lock()))
            self->openWriteReviewPage(storeId, true);
    });
}

// keep true leaves the callback open for later answers. false closes it; the id is copied first so
// it can still be sent after the reset.
void LaunchReview::answerRating(const char* text, bool keep) {
    if (!ratingRequestCallbackId_) return;
    VLMPluginResult result = VLMPluginResult::resultWithStatusMessageAsString(OK, text);
    result.setKeepCallbackAsBool(keep);
    std::string callbackId = *ratingRequestCallbackId_;
    if (!keep) ratingRequestCallbackId_.reset(); // nothing reaches the page after "dismissed"
    sendPluginResult(result, callbackId);
}

void LaunchReview::rating(const VLMInvokedUrlCommand& command) {
    if (!DialogPresenter::current()) {
        sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Rating dialog requires iOS 10.3+"),
            command);
        return;
    }
    // Each rating replaces the stored callback, so later answers go to the newest rating command.
    ratingRequestCallbackId_ = command.callbackId();
    answerRating("requested", true);
    auto host = viewController();
    const Bundle& bundle = host ? host->bundle() : Bundle::mainBundle();
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<LaunchReview>(weak.lock()); };
    // The return value is ignored: when the prompt limit is reached neither callback runs, and the
    // page gets only "requested".
    ReviewPrompt::request(
        bundle.infoString("CFBundleDisplayName", bundle.infoString("CFBundleName", "this app")),
        [self] {
            if (auto plugin = self()) plugin->answerRating("shown", true);
        },
        [self](int stars) {
            auto plugin = self();
            if (!plugin) return;
            plugin->answerRating("dismissed", false);
            // Any star count above zero also opens the write-review page, looking the id up first
            // if needed.
            if (stars > 0)
                plugin->fetchAppIdFromBundleId([self](const std::string& storeId) {
                    if (auto again = self()) again->openWriteReviewPage(storeId, false);
                });
        });
}

} // namespace tessarin
