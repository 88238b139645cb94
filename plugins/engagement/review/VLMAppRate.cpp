/*
 * Serves two plugin classes. VLMAppRate answers version and title reads from the bundle's info
 * dictionary, sending the answer from a background thread, and either shows the shared review
 * prompt or opens the store's product page. VLMMarket opens a product page for a given id. Pages
 * open through a post to the main run loop, so the caller never waits for the browser.
 */
#include "plugins/engagement/review/VLMAppRate.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"
#include "plugins/engagement/review/StoreLinks.h"

namespace tessarin {

namespace {

// An id argument as text: text as it is, whole numbers written out; nothing otherwise.
std::optional<std::string> idText(const OptionalValue& value) {
    // Text passes even when empty, and integers are written out. A double counts only when it
    // compares equal to intOr(0) converted back to double.
    if (!value) return std::nullopt;
    if (value->isString()) return value->asString();
    if (value->isInt()) return std::to_string(value->asInt());
    if (value->isDouble() && value->asDouble() == static_cast<double>(value->intOr(0)))
        return std::to_string(value->intOr(0));
    return std::nullopt;
}

void openOnMainThread(std::string url) {
    runloop::post([url = std::move(url)] {
        if (UrlOpener* opener = UrlOpener::current()) opener->openURL(url);
    });
}

} // namespace

VLMAppRate::VLMAppRate(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("getAppVersion", &VLMAppRate::getAppVersion);
    registerAction("getAppTitle", &VLMAppRate::getAppTitle);
    registerAction("launchiOSReview", &VLMAppRate::launchiOSReview);
}

void VLMAppRate::answerInfoString(const VLMInvokedUrlCommand& command, const char* key) {
    auto host = viewController();
    auto delegate = commandDelegate();
    // Without a host or a command delegate, no answer is sent at all.
    if (!host || !delegate) return;
    // The bundle is read-only once loaded, so the background may read it.
    std::optional<std::string> text;
    const Dict& info = host->bundle().infoDictionary();
    if (auto it = info.find(key); it != info.end() && it->second.isString()) text = it->second.asString();
    auto self = shared_from_this();
    // Only the copied text crosses threads; the shared pointer keeps the plugin alive until the
    // answer is sent.
    delegate->runInBackground([self, command, text] {
        self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, text), command);
    });
}

void VLMAppRate::getAppVersion(const VLMInvokedUrlCommand& command) {
    answerInfoString(command, "CFBundleShortVersionString");
}

void VLMAppRate::getAppTitle(const VLMInvokedUrlCommand& command) {
    answerInfoString(command, "CFBundleDisplayName");
}

void VLMAppRate::launchiOSReview(const VLMInvokedUrlCommand& command) {
    OptionalValue inApp = command.argumentAtIndex(1);
    // A true second argument shows the in-app prompt with no callbacks; under the prompt's limit
    // it may show nothing.
    if (inApp && inApp->boolOr(false)) {
        auto host = viewController();
        const Bundle& bundle = host ? host->bundle() : Bundle::mainBundle();
        ReviewPrompt::request(
            bundle.infoString("CFBundleDisplayName", bundle.infoString("CFBundleName", "this app")), {},
            [](int) {});
        return;
    }
    // A missing or unusable id becomes empty, giving an address ending in "/app/id"; 123 gives one
    // ending in "/app/id123".
    std::string storeId = idText(command.argumentAtIndex(0)).value_or("");
    auto delegate = commandDelegate();
    StoreLinks links = delegate ? StoreLinks::from(delegate->settings()) : StoreLinks{};
    // The store's product page is a web page on Linux: it opens in the browser.
    openOnMainThread(links.appPage("id" + storeId));
}

VLMMarket::VLMMarket(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("open", &VLMMarket::open);
}

void VLMMarket::open(const VLMInvokedUrlCommand& command) {
    auto appId = idText(command.argumentAtIndex(0));
    // An empty text id is refused like a missing one.
    if (!appId || appId->empty()) {
        sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Invalid application id: null was found"),
            command);
        return;
    }
    auto delegate = commandDelegate();
    StoreLinks links = delegate ? StoreLinks::from(delegate->settings()) : StoreLinks{};
    openOnMainThread(links.appPage(*appId));
    // OK is sent as soon as the open is posted, before the page opens.
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

} // namespace tessarin
