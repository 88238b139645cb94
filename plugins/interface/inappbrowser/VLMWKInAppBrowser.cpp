/*
 * Carries the page's in-app browser commands to one of three places: the host web view, the
 * system's handler for a URL, or a browser screen owned through a view controller. `open` and
 * `continueOpening` build or reuse that controller and clear website data before the first load.
 * The controller then calls back through the navigation delegate methods, which turn loads, holds
 * and script messages into events on the latest `open` callback. `browserExit` ends a browser: it
 * sends "exit", drops the controller on a later run-loop turn and replaces `openGeneration_`, so
 * posted show, hide and open continuations find their weak pointer expired and do nothing.
 * `previousStatusBarStyle_` is both the saved style and the shown flag, where -1 means not shown.
 */
#include "plugins/interface/inappbrowser/VLMWKInAppBrowser.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Url.h"
#include "platform/UrlOpener.h"
#include "values/Json.h"

namespace tessarin {
namespace {

// Set by `pluginInitialize`; the destructor clears it only when it still points at this plugin, so
// destroying an older plugin leaves a newer one registered.
VLMWKInAppBrowser* instance = nullptr;

// The store's web pages open in the desktop's handler for them, never in the browser.
constexpr std::string_view kStoreHosts[] = {"itunes.apple.com", "apps.apple.com"};

// Runs `steps` one after another, each calling its continuation when done.
void clearCookies(WebsiteDataStore& store, bool sessionOnly, std::function<void()> done) {
    // Deletes every cookie, or only session cookies when `sessionOnly` is set, then calls `done`
    // once after the last deletion reports back. Example: three cookies, one session-only, with
    // sessionOnly true give a count of 1, and `done` runs from that single deletion's callback.
    store.allCookies(
        [&store, sessionOnly, done = std::move(done)](std::vector<BrowserCookie> cookies) mutable {
            auto remaining = std::make_shared<std::size_t>(0);
            for (const BrowserCookie& cookie : cookies)
                if (!sessionOnly || cookie.sessionOnly) ++*remaining;
            // With nothing to delete, no deletion callback would ever fire, so `done` runs here or
            // it would never run.
            if (*remaining == 0) {
                done();
                return;
            }
            // The counter and `done` are shared by every deletion callback, because each callback
            // may be the last.
            auto shared = std::make_shared<std::function<void()>>(std::move(done));
            for (const BrowserCookie& cookie : cookies) {
                if (sessionOnly && !cookie.sessionOnly) continue;
                store.deleteCookie(cookie, [remaining, shared] {
                    if (--*remaining == 0) (*shared)();
                });
            }
        });
}

} // namespace

// Each name is the action the page invokes. `show` has a command overload and a bool overload, so
// the cast picks the command one.
VLMWKInAppBrowser::VLMWKInAppBrowser(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("open", &VLMWKInAppBrowser::open);
    registerAction("close", &VLMWKInAppBrowser::close);
    registerAction("show", static_cast<void (VLMWKInAppBrowser::*)(const VLMInvokedUrlCommand&)>(
                               &VLMWKInAppBrowser::show));
    registerAction("hide", &VLMWKInAppBrowser::hide);
    registerAction("loadAfterBeforeload", &VLMWKInAppBrowser::loadAfterBeforeload);
    registerAction("injectScriptCode", &VLMWKInAppBrowser::injectScriptCode);
    registerAction("injectScriptFile", &VLMWKInAppBrowser::injectScriptFile);
    registerAction("injectStyleCode", &VLMWKInAppBrowser::injectStyleCode);
    registerAction("injectStyleFile", &VLMWKInAppBrowser::injectStyleFile);
}

VLMWKInAppBrowser::~VLMWKInAppBrowser() {
    if (instance == this) instance = nullptr;
    // Detaches the plugin so a controller that is still alive cannot call back into a destroyed
    // plugin.
    if (viewController_) viewController_->setNavigationDelegate(nullptr);
}

VLMWKInAppBrowser* VLMWKInAppBrowser::getInstance() {
    return instance;
}

void VLMWKInAppBrowser::pluginInitialize() {
    instance = this;
    // -1 means not shown; `browserShown` and `show` and `hide` all read it.
    previousStatusBarStyle_ = -1;
    beforeload_.clear();
    waitForBeforeload_ = false;
}

void VLMWKInAppBrowser::onReset() {
    closeBrowser();
}

bool VLMWKInAppBrowser::isStoreHost(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    std::string host = lowercase(parsed->host);
    for (std::string_view store : kStoreHosts)
        if (host == store) return true;
    return false;
}

// Load events go to the callback of the latest `open`, with keep-callback set so more can follow.
// Without a callback the event is dropped.
void VLMWKInAppBrowser::sendEvent(Dict event, VLMCommandStatus status) {
    if (!callbackId_) return;
    VLMPluginResult result = VLMPluginResult::resultWithStatusMessageAsDictionary(status, std::move(event));
    result.setKeepCallbackAsBool(true);
    sendPluginResult(result, *callbackId_);
}

// Prefers the screen's own URL. Otherwise it uses the URL last recorded at a document-level
// decision, and otherwise it returns "".
std::string VLMWKInAppBrowser::eventURL() const {
    InAppBrowserScreen* screen = viewController_ ? viewController_->screen() : nullptr;
    if (screen && !screen->url().empty()) return screen->url();
    if (viewController_ && viewController_->currentURL()) return *viewController_->currentURL();
    return "";
}

void VLMWKInAppBrowser::open(const VLMInvokedUrlCommand& command) {
    // Each `open` takes over the event callback, so an earlier `open` receives no further events.
    callbackId_ = command.callbackId();
    Value urlArgument = command.argumentAtIndex(0, Value(), Value::Kind::String);
    if (!urlArgument.isString()) {
        VLMPluginResult result =
            VLMPluginResult::resultWithStatusMessageAsString(ERROR, "incorrect number of arguments");
        result.setKeepCallbackAsBool(true);
        sendPluginResult(result, command);
        return;
    }
    std::string target = command.argumentAtIndex(1, Value("_self"), Value::Kind::String).asString();
    std::string features = command.argumentAtIndex(2, Value(""), Value::Kind::String).asString();

    auto engine = webViewEngine();
    // The argument is resolved against the host page's URL, or against "" when there is no engine.
    // A store host is then forced to "_system" whatever target was asked for.
    std::optional<std::string> url = resolveURL(engine ? engine->URL() : "", urlArgument.asString());
    if (url && isStoreHost(*url)) target = "_system";

    if (!url) {
        // Text that is no URL: the browser reports it as a failed load.
        logf("InAppBrowser: cannot open \"{}\": not a URL", urlArgument.asString());
        sendEvent({{"type", Value("loaderror")},
                   {"url", Value(urlArgument.asString())},
                   {"code", Value(-1000)},
                   {"message", Value("bad URL")}},
                  ERROR);
    } else if (target == "_self") {
        if (engine) engine->loadRequest(*url);
    } else if (target == "_system") {
        openInSystem(*url);
    } else {
        openInInAppBrowser(*url, VLMInAppBrowserOptions::parseOptions(features));
    }
    // Every path that got a string argument answers OK, even after a bad-URL loaderror event has
    // been sent on the same callback.
    VLMPluginResult result = VLMPluginResult::resultWithStatus(OK);
    result.setKeepCallbackAsBool(true);
    sendPluginResult(result, command);
}

void VLMWKInAppBrowser::openInSystem(const std::string& url) {
    // If no opener accepts the URL, it is posted as a notification for other handlers, and the
    // opener is still asked to open it.
    UrlOpener* opener = UrlOpener::current();
    if (opener && opener->canOpenURL(url)) {
        opener->openURL(url);
        return;
    }
    NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLNotification, nullptr, std::any(url));
    if (opener) opener->openURL(url);
}

// Steps run in this order: all website data first when cleardata is set, then cookies, all of them
// for clearcache or only session cookies for clearsessioncache, and then `next`. With no browser
// UI there is nothing to clear, so `next` runs at once.
void VLMWKInAppBrowser::clearThen(const VLMInAppBrowserOptions& options, std::function<void()> next) {
    InAppBrowserUI* ui = InAppBrowserUI::current();
    if (!ui) {
        next();
        return;
    }
    WebsiteDataStore& store = ui->dataStore();
    auto afterCookies = [&store, options, next = std::move(next)]() mutable {
        // clearcache takes precedence, so clearsessioncache matters only when clearcache is off.
        if (options.clearcache)
            clearCookies(store, false, std::move(next));
        else if (options.clearsessioncache)
            clearCookies(store, true, std::move(next));
        else
            next();
    };
    if (options.cleardata) {
        store.removeAllData([afterCookies = std::move(afterCookies)]() mutable {
            logf("Removed all WKWebView data");
            afterCookies();
        });
    } else {
        afterCookies();
    }
}

void VLMWKInAppBrowser::openInInAppBrowser(const std::string& url, const VLMInAppBrowserOptions& options) {
    // The first request must not carry what is being cleared: the load waits for the clearing.
    std::weak_ptr<int> generation = openGeneration_;
    clearThen(options, [this, generation, url, options] {
        if (generation.expired()) return;
        continueOpening(url, options);
    });
}

void VLMWKInAppBrowser::continueOpening(const std::string& url, const VLMInAppBrowserOptions& options) {
    // An existing controller is reused. Options applied in its constructor, such as colours,
    // toolbar position and presentation, stay as the first `open` set them; later opens change
    // only what follows.
    if (!viewController_) {
        auto host = viewController();
        std::string displayName = host ? host->bundle().infoString("CFBundleDisplayName") : std::string();
        VLMSettings settings = host ? host->settings() : VLMSettings();
        viewController_ = std::make_unique<VLMWKInAppBrowserViewController>(options, settings, displayName);
        viewController_->setNavigationDelegate(this);
    }
    viewController_->showLocationBar(options.location);
    viewController_->showToolBar(options.toolbar, options.toolbarposition);
    if (options.closebuttoncaption || options.closebuttoncolor) {
        std::size_t index = 0;
        // This is the close button's slot in `browserToolbarItems`: 0 for right-to-left, 1 for
        // left-to-right with hidden navigation ({space, close}), and 4 for left-to-right with
        // navigation ({back, space, forward, space, close}).
        if (options.lefttoright) index = options.hidenavigationbuttons ? 1 : 4;
        viewController_->setCloseButtonTitle(options.closebuttoncaption, options.closebuttoncolor, index);
    }
    beforeload_ = options.beforeload;
    // With beforeload on, the first top-level navigation is held until `loadAfterBeforeload`.
    waitForBeforeload_ = !beforeload_.empty();
    viewController_->navigateTo(url);
    // A hidden browser loads without being presented and keeps the not-shown marker -1.
    if (!options.hidden) show(true);
}

void VLMWKInAppBrowser::show(const VLMInvokedUrlCommand&) {
    show(true);
}

void VLMWKInAppBrowser::show(bool animated) {
    if (!viewController_) {
        logf("Tried to show IAB after it was closed.");
        return;
    }
    if (previousStatusBarStyle_ != -1) {
        logf("Tried to show IAB while already shown");
        return;
    }
    // The current style is saved before presenting, because `hide` and `browserExit` restore it.
    // Presenting waits for the next run-loop turn and is skipped if the browser has exited by
    // then.
    previousStatusBarStyle_ = static_cast<int>(statusbar::style());
    std::weak_ptr<int> generation = openGeneration_;
    runloop::post([this, generation, animated] {
        if (generation.expired() || !viewController_) return;
        statusbar::setStyle(viewController_->preferredStatusBarStyle());
        viewController_->present(animated);
    });
}

void VLMWKInAppBrowser::hide(const VLMInvokedUrlCommand&) {
    if (!viewController_) {
        logf("Tried to hide IAB after it was closed.");
        return;
    }
    if (previousStatusBarStyle_ == -1) {
        logf("Tried to hide IAB while already hidden");
        return;
    }
    // The style saved at show comes back, as it does at exit.
    statusbar::setStyle(static_cast<StatusBarStyle>(previousStatusBarStyle_));
    // `dismissWithoutExit` does not set the controller's exiting flag, so this dismissal does not
    // itself end the browser.
    previousStatusBarStyle_ = -1;
    std::weak_ptr<int> generation = openGeneration_;
    runloop::post([this, generation] {
        if (generation.expired() || !viewController_) return;
        viewController_->dismissWithoutExit(true);
    });
}

void VLMWKInAppBrowser::close(const VLMInvokedUrlCommand&) {
    closeBrowser();
}

void VLMWKInAppBrowser::closeBrowser() {
    if (!viewController_) {
        logf("IAB.close() called but it was already closed.");
        return;
    }
    // The controller posts its teardown; the exit event comes later through `browserExit`.
    viewController_->close();
}

void VLMWKInAppBrowser::loadAfterBeforeload(const VLMInvokedUrlCommand& command) {
    if (beforeload_.empty())
        logf("unexpected loadAfterBeforeload called without feature beforeload=get|post");
    if (!viewController_) {
        logf("Tried to invoke loadAfterBeforeload on IAB after it was closed.");
        return;
    }
    Value url = command.argumentAtIndex(0, Value(), Value::Kind::String);
    if (!url.isString()) {
        logf("loadAfterBeforeload called with nil argument, ignoring.");
        return;
    }
    // Clearing the wait lets the next held navigation through; `decidePolicyForNavigationAction`
    // then sets it again for the one after.
    waitForBeforeload_ = false;
    viewController_->navigateTo(url.asString());
}

void VLMWKInAppBrowser::inject(const VLMInvokedUrlCommand& command, iab::Injection kind) {
    std::string source = command.argumentAtIndex(0, Value(""), Value::Kind::String).asString();
    std::optional<std::string> wrapper = iab::wrapperFor(kind, command.callbackId());
    // Only an injection that has a wrapper and a real callback id is recorded, so that its answer
    // from the page is accepted exactly once.
    if (wrapper && command.callbackId() && *command.callbackId() != "INVALID" &&
        (kind != iab::Injection::ScriptCode || wrapper))
        pendingInjections_.insert(*command.callbackId());
    injectDeferredObject(source, wrapper);
}

void VLMWKInAppBrowser::injectScriptCode(const VLMInvokedUrlCommand& command) {
    inject(command, iab::Injection::ScriptCode);
}

void VLMWKInAppBrowser::injectScriptFile(const VLMInvokedUrlCommand& command) {
    inject(command, iab::Injection::ScriptFile);
}

void VLMWKInAppBrowser::injectStyleCode(const VLMInvokedUrlCommand& command) {
    inject(command, iab::Injection::StyleCode);
}

void VLMWKInAppBrowser::injectStyleFile(const VLMInvokedUrlCommand& command) {
    inject(command, iab::Injection::StyleFile);
}

void VLMWKInAppBrowser::injectDeferredObject(const std::string& source,
                                             const std::optional<std::string>& wrapper) {
    InAppBrowserScreen* screen = viewController_ ? viewController_->screen() : nullptr;
    if (!screen) {
        logf("InAppBrowser: nothing to inject into: the browser is closed");
        return;
    }
    // Builds a completion that logs the evaluation's result: nothing for an absent or null value,
    // the text itself for a string, and JSON for any other value.
    auto logResult = [](std::string script) {
        return [script = std::move(script)](OptionalValue value, std::optional<std::string> error) {
            // A script ending in a promise (postMessage's) has a value the platform cannot hand over.
            if (error) {
                if (*error != "Unsupported result type")
                    logf("evaluateJavaScript error : {} : {}", *error, script);
                return;
            }
            if (!value || value->isNull()) return;
            std::string text = value->isString() ? value->asString() : json::toJson(*value);
            if (!text.empty()) logf("{}", text);
        };
    };
    // The bridge function, then the injection, in one evaluation: each evaluation is a trip to the web
    // process, and the second would wait for the first anyway.
    std::string script = iab::bridgeScript() + ";\n" + iab::wrappedSource(wrapper, source);
    screen->evaluateJavaScript(script, logResult(script));
}

bool VLMWKInAppBrowser::decidePolicyForNavigationAction(const BrowserNavigation& navigation) {
    const std::string& url = navigation.url;
    // Top-level means the main frame loading its own document, so subframe and subresource
    // requests are never held.
    const bool topLevel = navigation.mainFrame && url == navigation.mainDocumentURL;
    bool held = false;
    // A POST beforeload holds nothing: it reports a loaderror and the navigation carries on.
    if (beforeload_ == "post") {
        logf("beforeload doesn't yet support POST requests");
        sendEvent({{"type", Value("loaderror")},
                   {"url", Value(url)},
                   {"code", Value("-1")},
                   {"message", Value("beforeload doesn't yet support POST requests")}},
                  ERROR);
    } else {
        held = topLevel && (beforeload_ == "yes" || (beforeload_ == "get" && navigation.method == "GET"));
    }
    if (held && waitForBeforeload_) {
        sendEvent({{"type", Value("beforeload")}, {"url", Value(url)}});
        return false;
    }
    auto parsed = Url::parse(url);
    // App-store scheme links stop the current load and go to the system.
    if (parsed && (parsed->scheme == "itms-appss" || parsed->scheme == "itms-apps")) {
        if (auto* screen = viewController_ ? viewController_->screen() : nullptr) screen->stopLoading();
        openInSystem(url);
        return false;
    }
    // A new window's request reports its start once, as the load it becomes here.
    if (callbackId_ && topLevel && !navigation.newWindow)
        sendEvent({{"type", Value("loadstart")}, {"url", Value(url)}});
    if (held) waitForBeforeload_ = true;
    // The new-window request is cancelled and loaded in the same screen, where it gets its own
    // decision and loadstart.
    if (navigation.newWindow) {
        // A link asking for a new window opens here.
        if (viewController_) viewController_->navigateTo(url);
        return false;
    }
    return true;
}

void VLMWKInAppBrowser::didStartProvisionalNavigation() {
    logf("didStartProvisionalNavigation");
}

void VLMWKInAppBrowser::didFinishNavigation() {
    if (callbackId_) sendEvent({{"type", Value("loadstop")}, {"url", Value(eventURL())}});
}

void VLMWKInAppBrowser::didFailNavigation(const BrowserLoadError& error) {
    // With no callback there is nobody to tell.
    if (!callbackId_) return;
    // The URL that failed: the view's own URL is still the previous page's after a failed start.
    sendEvent({{"type", Value("loaderror")},
               {"url", Value(error.url.empty() ? eventURL() : error.url)},
               {"code", Value(static_cast<long long>(error.code))},
               {"message", Value(error.message)}},
              ERROR);
}

void VLMWKInAppBrowser::didReceiveScriptMessage(const Value& body) {
    // An object message is an injection's answer: "id" names the callback, and "d" is either
    // absent or null for no result, or JSON text that must decode to an array.
    if (body.isDict()) {
        const Dict& message = body.asDict();
        auto id = message.find("id");
        if (id == message.end() || !id->second.isString() ||
            !pendingInjections_.count(id->second.asString())) {
            // Only an injection's own answer, once: the browsed page reaches no other callback.
            logf("InAppBrowser: dropped a message for callback id {}",
                 id == message.end() ? std::string("(none)") : json::toJson(id->second));
            return;
        }
        std::string callbackId = id->second.asString();
        pendingInjections_.erase(callbackId);
        auto data = message.find("d");
        if (data == message.end() || data->second.isNull()) {
            // No data answers OK with an empty array.
            sendPluginResult(VLMPluginResult::resultWithStatusMessageAsArray(OK, {}), callbackId);
            return;
        }
        auto decoded = data->second.isString() ? json::parse(data->second.asString()) : json::ParseResult{};
        if (!decoded.value || !decoded.value->isArray()) {
            // Data that is not text, or not a JSON array, answers JSON_ERROR, and the id is
            // already spent.
            sendPluginResult(VLMPluginResult::resultWithStatus(JSON_ERROR), callbackId);
            return;
        }
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsArray(OK, decoded.value->asArray()),
                         callbackId);
        return;
    }
    // Text messages are the page's own messages; they need the open callback and must parse as
    // JSON, and unparsable text is dropped without a log.
    if (!callbackId_ || !body.isString()) {
        if (!body.isString()) logf("InAppBrowser: ignored a message that is neither an object nor text");
        return;
    }
    auto decoded = json::parse(body.asString());
    if (!decoded.value) return;
    sendEvent({{"type", Value("message")}, {"data", std::move(*decoded.value)}});
}

void VLMWKInAppBrowser::browserExit() {
    logf("InAppBrowser: browser closed");
    if (callbackId_) {
        // This is the one result on the callback not sent with keep-callback set by this code. The
        // id is then reset, so later load events are dropped.
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, {{"type", Value("exit")}}),
                         *callbackId_);
        callbackId_.reset();
    }
    // Answers still pending for this browser are refused from now on.
    pendingInjections_.clear();
    if (viewController_) {
        if (auto* screen = viewController_->screen()) screen->stopLoading();
        // The screen may be reporting this very moment: it goes on the next turn.
        runloop::post(
            [doomed = std::shared_ptr<VLMWKInAppBrowserViewController>(std::move(viewController_))] {});
    }
    // A new generation expires the weak pointers held by posted show, hide and open continuations.
    openGeneration_ = std::make_shared<int>(0);
    // The style is restored only if the browser was shown, so a hidden browser leaves the status
    // bar as it is.
    if (previousStatusBarStyle_ != -1)
        statusbar::setStyle(static_cast<StatusBarStyle>(previousStatusBarStyle_));
    previousStatusBarStyle_ = -1;
}

} // namespace tessarin
