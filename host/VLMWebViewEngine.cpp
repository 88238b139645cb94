/*
 * Drives one platform web view for the bridge. In file mode it loads bundle files directly, and in
 * custom-scheme mode it serves them as assetsURL_ through VLMURLSchemeHandler. pluginInitialize
 * picks the mode, has the host store the app scheme, builds the configuration and creates the
 * view. Script messages on "velmora" and POSTs to the bridge scheme become commands in the host's
 * command queue. The bridge scheme also hands binary answers out of the host's outbox and gives
 * each new document a random page token, kept in pageTokens_, that later command entries can name.
 * Navigation callbacks cancel the start-request timer, drop the answers of a left page and load
 * the error URL on failure. Pop-up windows go through the UI delegate.
 */
#include "host/VLMWebViewEngine.h"

#include "bridge/VLMBinaryChannel.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMCommandQueue.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMSettings.h"
#include "host/VLMNavigationPolicy.h"
#include "host/VLMURLSchemeHandler.h"
#include "host/VLMViewController.h"
#include "host/VLMWebViewUIDelegate.h"
#include "host/VelmoraRuntime.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/PlatformUI.h"
#include "platform/Url.h"
#include "values/Json.h"

#include <fmt/format.h>
#include <sys/utsname.h>

namespace tessarin {
namespace {

// Schemes the web view serves itself; a custom scheme of that name would never reach our handler.
bool isHandledByWebView(const std::string& scheme) {
    // Matched without regard to case. Example: scheme "HTTP" matches, so pluginInitialize uses
    // "app" instead.
    static const char* builtIn[] = {"http",  "https", "file", "ftp", "data",
                                    "about", "blob",  "ws",   "wss", "javascript"};
    std::string lower = lowercase(scheme);
    for (const char* s : builtIn)
        if (lower == s) return true;
    return false;
}

// The kernel release string from uname, or "unknown" when uname fails. It is used only in the
// error page.
std::string systemVersion() {
    struct utsname name {};
    if (uname(&name) != 0) return "unknown";
    return name.release;
}

} // namespace

std::shared_ptr<VLMWebViewEngine> VLMWebViewEngine::initWithFrame(ViewBounds frame) {
    return makeEngine<VLMWebViewEngine>(frame);
}

VLMWebViewEngine::VLMWebViewEngine() {
    registerAction("allowsBackForwardNavigationGestures",
                   &VLMWebViewEngine::allowsBackForwardNavigationGestures);
}

VLMWebViewEngine::~VLMWebViewEngine() = default;

// Null when the view controller is not a VLMViewController. Every method that checks the host then
// does nothing or falls back.
std::shared_ptr<VLMViewController> VLMWebViewEngine::host() const {
    return std::dynamic_pointer_cast<VLMViewController>(viewController());
}

std::vector<std::string> VLMWebViewEngine::documentStartScripts() const {
    std::vector<std::string> scripts;
    // Only in custom-scheme mode with an assets URL. The runtime script follows it.
    if (!vlmIsFileScheme_ && assetsURL_)
        scripts.push_back(fmt::format("window.VLM_ASSETS_URL = '{}';", *assetsURL_));
    if (auto h = host()) scripts.push_back(pageRuntimeScript(*h));
    return scripts;
}

// Example: a pluginsMap of {"Console": "VLMLogger"} gives consoleService "Console". When several
// services map to VLMLogger, the last in the map's sorted key order wins.
std::string VLMWebViewEngine::pageRuntimeScript(const VLMViewController& host) {
    // The runtime forwards console lines to the service the bundle maps to the logger plugin, if any.
    Dict config;
    for (const auto& [service, className] : host.pluginsMap())
        if (className == "VLMLogger") config["consoleService"] = service;
    // Where binary arguments and answers travel without base64.
    config["bridgeURL"] = fmt::format("{}://localhost/", kBridgeScheme);
    return "window.__velmoraConfig = " + json::toJson(Value(config)) + ";\n" +
           std::string(velmoraRuntimeScript());
}

WebViewConfiguration VLMWebViewEngine::configurationFromSettings(const VLMSettings& settings) const {
    WebViewConfiguration configuration;
    addBridgeChannels(configuration);
    configuration.allowsInlineMediaPlayback =
        settings.velmoraBoolSettingForKey("AllowInlineMediaPlayback", false);

    // Lower-cased, so "Audio" counts. An unset value is the empty string, which takes the invalid
    // branch, logs, and requires a gesture.
    std::string mediaTypes = lowercase(settings.stringForKey("MediaTypesRequiringUserActionForPlayback"));
    if (mediaTypes == "none") {
        configuration.mediaPlaybackRequiresUserGesture = false;
    } else if (mediaTypes == "audio" || mediaTypes == "video" || mediaTypes == "all") {
        // The web view knows one switch for every kind of media.
        configuration.mediaPlaybackRequiresUserGesture = true;
    } else {
        logf(
            "Invalid \"MediaTypesRequiringUserActionForPlayback\" was detected. Fallback to default value of "
            "\"all\" types.");
        configuration.mediaPlaybackRequiresUserGesture = true;
    }
    // Read for the log lines they give; the web view here has no such settings.
    settings.velmoraBoolSettingForKey("SuppressesIncrementalRendering", false);
    // AllowsAirPlayForMediaPlayback, when present, overrides MediaPlaybackAllowsAirPlay. The
    // result is not applied to the view.
    bool airPlay = settings.velmoraBoolSettingForKey("MediaPlaybackAllowsAirPlay", true);
    if (settings.velmoraSettingForKey("AllowsAirPlayForMediaPlayback"))
        airPlay = settings.velmoraBoolSettingForKey("AllowsAirPlayForMediaPlayback", true);
    (void)airPlay;

    std::string overrideAgent = settings.stringForKey("OverrideUserAgent");
    std::string appendAgent = settings.stringForKey("AppendUserAgent");
    if (!overrideAgent.empty())
        configuration.customUserAgent = overrideAgent;
    else if (!appendAgent.empty())
        configuration.applicationNameForUserAgent = appendAgent;
    // This reads the app scheme that pluginInitialize stores on the host before it builds this
    // configuration. In file mode no custom scheme is registered.
    if (!vlmIsFileScheme_) {
        if (auto h = host(); h && h->appScheme()) configuration.customScheme = *h->appScheme();
    }
    configuration.documentStartScripts = documentStartScripts();
    return configuration;
}

void VLMWebViewEngine::pluginInitialize() {
    auto h = host();
    if (!h) return;
    const VLMSettings& settings = h->settings();

    std::string scheme = settings.stringForKey("scheme");
    vlmIsFileScheme_ = scheme.empty() || lowercase(scheme) == "file";
    if (!vlmIsFileScheme_) {
        if (isHandledByWebView(scheme)) scheme = "app";
        // The host must hold the scheme before configurationFromSettings and the navigation policy
        // read it.
        h->setAppScheme(scheme);
        std::string hostname = settings.stringForKey("hostname", "localhost");
        assetsURL_ = fmt::format("{}://{}", scheme, hostname);
    }

    uiDelegate_ = std::make_unique<VLMWebViewUIDelegate>(h->bundle().infoString("CFBundleDisplayName"));
    // AllowNewWindows defaults to false.
    uiDelegate_->setAllowNewWindows(settings.velmoraBoolSettingForKey("AllowNewWindows", false));

    WebViewConfiguration configuration = configurationFromSettings(settings);
    // Without this handler in file mode, startSchemeTask answers 404 for every custom-scheme
    // request.
    if (!vlmIsFileScheme_) schemeHandler_ = std::make_unique<VLMURLSchemeHandler>(h);

    webView_ = PlatformUI::current() ? PlatformUI::current()->createWebView(configuration, *this) : nullptr;
    // Called after the view is created because it opens the outbox only when a view exists that
    // serves the bridge scheme.
    openBinaryChannel();
    if (!webView_) {
        logf("VLMWebViewEngine: the platform could not create a web view");
        return;
    }
    updateSettings(settings);

    logf("{}", "VLMWebViewEngine will reload WKWebView if required on resume");
    // A weak reference, so the observation does not keep the engine alive, and a notification
    // after the engine is destroyed is ignored.
    std::weak_ptr<VLMPlugin> weakSelf = weak_from_this();
    foregroundObservation_ = NotificationCenter::defaultCenter().addObserver(
        AppNotification::WillEnterForeground, nullptr, [weakSelf](const Notification&) {
            if (auto self = std::static_pointer_cast<VLMWebViewEngine>(weakSelf.lock()))
                self->onAppWillEnterForeground();
        });
    logf("Using WKWebView");
}

// Does nothing before the view exists. A MinimumFontSize that is not set gives 0.
void VLMWebViewEngine::updateSettings(const VLMSettings& settings) {
    if (!webView_) return;
    webView_->setMinimumFontSize(settings.velmoraFloatSettingForKey("MinimumFontSize", 0));
    // No bounce, deceleration rate or link previews exist in this web view; read for their log lines.
    settings.velmoraBoolSettingForKey("DisallowOverscroll", false);
    (void)settings.stringForKey("WKWebViewDecelerationSpeed");
    webView_->setAllowsBackForwardNavigationGestures(
        settings.velmoraBoolSettingForKey("AllowBackForwardNavigationGestures", false));
    settings.velmoraBoolSettingForKey("Allow3DTouchLinkPreview", true);
}

// Applies only when the info has the preferences key and its value is a dictionary. That
// dictionary becomes a VLMSettings of its own.
void VLMWebViewEngine::updateWithInfo(const Dict& info) {
    if (auto it = info.find("kVLMWebViewEngineWebViewPreferences"); it != info.end() && it->second.isDict())
        updateSettings(VLMSettings(it->second.asDict()));
}

void VLMWebViewEngine::allowsBackForwardNavigationGestures(const VLMInvokedUrlCommand& command) {
    OptionalValue arg = command.argumentAtIndex(0);
    // Only a boolean true enables the gestures. A missing, non-boolean or false argument disables
    // them.
    bool allow = arg && arg->isBool() && arg->asBool();
    if (webView_) webView_->setAllowsBackForwardNavigationGestures(allow);
}

// --- loading ---

bool VLMWebViewEngine::canLoadRequest(const std::string& url) const {
    // Non-file URLs are always loadable. A file URL is accepted when there is no view yet, in
    // which case loadRequest returns anyway, or when the view can load file URLs.
    if (!isFileURL(url)) return true;
    return !webView_ || webView_->canLoadFileURLs();
}

void VLMWebViewEngine::loadRequest(const std::string& url) {
    requestTimer_.cancel(); // a new request supersedes the one with a time-out
    if (!webView_) return;
    if (!canLoadRequest(url)) {
        // The error page has an empty base URL. Being an HTML load, it also cancels the timer
        // again.
        loadHTMLString(
            fmt::format("<!doctype html><title>Error</title><div style='font-size:2em'>   <p>The WebView "
                        "engine '{}' is unable to load the request: {}</p>   <p>Most likely the cause of "
                        "the error is that the loading of file urls is not supported in iOS {}.</p></div>",
                        kClassName, url, systemVersion()),
            "");
        return;
    }
    if (isFileURL(url) && vlmIsFileScheme_) {
        auto path = pathFromFileURL(url);
        // File mode grants read access to the file's own folder, or to "/" when the URL gives no
        // path.
        webView_->loadFileURL(url, path ? path->parent_path() : std::filesystem::path("/"));
        return;
    }
    if (isFileURL(url)) {
        // In custom-scheme mode, file URLs are served through the app scheme so the page keeps its
        // origin.
        webView_->loadURL(rewriteFileURLToAppScheme(url));
        return;
    }
    webView_->loadURL(url);
}

// Returns the URL unchanged when there is no host, no file path, no parsable URL or no assets URL,
// as in file mode.
std::string VLMWebViewEngine::rewriteFileURLToAppScheme(const std::string& url) {
    auto h = host();
    auto path = pathFromFileURL(url);
    auto parsed = Url::parse(url);
    if (!h || !path || !parsed || !assetsURL_) return url;

    std::string startPage = h->startPage();
    std::string startPath = startPage.substr(0, startPage.find_first_of("?#"));
    auto startFile = h->commandDelegate()->pathForResource(percentDecode(startPath).value_or(startPath));
    std::string rewritten;
    if (startFile && *startFile == *path) {
        rewritten = fmt::format("{}/{}", *assetsURL_, startPage);
    } else {
        // Files of the www folder keep their place under the scheme; any other file goes through the
        // absolute-file prefix, which the scheme handler serves from the bundle and the container only.
        std::filesystem::path www = h->bundle().bundlePath() / h->wwwFolderName();
        std::filesystem::path relative = path->lexically_relative(www);
        if (!relative.empty() && *relative.begin() != "..")
            rewritten = *assetsURL_ + "/" + percentEncode(relative.generic_string(), kUrlPathAllowed);
        else
            rewritten = *assetsURL_ + std::string(VLMURLSchemeHandler::kAppFilePrefix) + parsed->path;
    }
    auto result = Url::parse(rewritten);
    if (!result) return rewritten;
    if (parsed->query) result->query = parsed->query;
    if (parsed->fragment) result->fragment = parsed->fragment;
    return result->toString();
}

// The timer starts after loadRequest because loadRequest cancels any running timer. A time of zero
// or less, or no view, starts none.
void VLMWebViewEngine::loadRequestWithTimeout(const std::string& url, double seconds) {
    loadRequest(url);
    if (!webView_ || seconds <= 0) return;
    // WebKitGTK puts no time limit on page loads: a start page on a server that never answers would
    // keep the launch view up for good.
    std::weak_ptr<VLMPlugin> weakSelf = weak_from_this();
    // When the timer fires first, the load is stopped and handled like any failure: logged, and
    // the error URL loaded if one is set.
    requestTimer_.start(seconds, [weakSelf] {
        auto self = std::static_pointer_cast<VLMWebViewEngine>(weakSelf.lock());
        if (!self || !self->webView_) return;
        self->webView_->stopLoading();
        self->showLoadFailure(*self->webView_, "The request timed out.");
    });
}

void VLMWebViewEngine::loadHTMLString(const std::string& html, const std::string& baseURL) {
    // An HTML load replaces any timed request, so a late time-out cannot overwrite this page.
    requestTimer_.cancel();
    if (webView_) webView_->loadHTMLString(html, baseURL);
}

void VLMWebViewEngine::evaluateJavaScript(const std::string& script, EvaluationHandler completion) {
    if (!webView_) {
        // Without a view the completion still runs, with no result and the error text "no web
        // view".
        if (completion) completion(std::nullopt, std::string("no web view"));
        return;
    }
    webView_->evaluateJavaScript(script, std::move(completion));
}

void VLMWebViewEngine::evaluateJavaScriptInPage(const void* page, const std::string& script,
                                                EvaluationHandler completion) {
    // A null page or the main view's own page runs in the main view. Other pages must be open
    // windows of the UI delegate.
    if (!page || page == webView_.get()) return evaluateJavaScript(script, std::move(completion));
    WebView* window = uiDelegate_ ? uiDelegate_->window(page) : nullptr;
    if (!window) {
        // A closed window's answers have nowhere to go; the main page must not get them.
        if (completion) completion(std::nullopt, std::string("the window is closed"));
        return;
    }
    window->evaluateJavaScript(script, std::move(completion));
}

std::string VLMWebViewEngine::URL() const {
    return webView_ ? webView_->url() : std::string();
}

// --- web view callbacks ---

void VLMWebViewEngine::didReceiveScriptMessage(WebView& view, const std::string& handlerName, Value body) {
    // Names other than "velmora" go to handlers registered through addUserScript. Unknown names
    // are dropped.
    if (handlerName != "velmora") {
        auto plugin = pluginMessageHandlers_.find(handlerName);
        if (plugin != pluginMessageHandlers_.end()) plugin->second(std::move(body));
        return;
    }
    auto h = host();
    if (!h) return;
    // Text is a batch: the commands the injected runtime gathered in one turn of the page's script.
    if (body.isString()) {
        // A batch is queued under the view's page and run at once. A single non-string message
        // becomes one command, named by senderOf.
        h->commandQueue()->enqueueCommandBatch(std::move(body.asString()), pageOf(view));
        h->commandQueue()->executePending();
        return;
    }
    const void* page = senderOf(view, body);
    auto command = VLMInvokedUrlCommand::commandFromJson(std::move(body), page);
    // A body that does not form a command is dropped without an answer.
    if (command) h->commandQueue()->execute(*command);
}

bool VLMWebViewEngine::addUserScript(const std::string& source, const std::string& handlerName,
                                     ScriptMessageHandler handler) {
    // Refused without a view, with an empty handler, or when the name is already registered. The
    // handler is kept only after the view accepts the name.
    if (!webView_ || !handler || pluginMessageHandlers_.contains(handlerName)) return false;
    // The view refuses the names of its own channels (the bridge's and the engine's).
    if (!webView_->addScriptMessageHandler(handlerName)) return false;
    pluginMessageHandlers_.emplace(handlerName, std::move(handler));
    return webView_->addDocumentStartScript(source);
}

void VLMWebViewEngine::addBridgeChannels(WebViewConfiguration& configuration) {
    configuration.scriptMessageHandlers.push_back("velmora");
    // Both engines call this, so both register the same "velmora" channel and binary scheme.
    configuration.bridgeScheme = kBridgeScheme;
}

void VLMWebViewEngine::openBinaryChannel() {
    auto h = host();
    if (h && webView_ && webView_->servesBridgeScheme()) h->binaryOutbox()->open();
}

void VLMWebViewEngine::startBridgeTask(WebView& view, SchemeRequest request,
                                       std::function<void(SchemeResponse)> respond) {
    SchemeResponse response;
    // Any page of the view may ask: answers need their random ticket, and commands are what the page's
    // script messages may send as well.
    response.headers = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};
    // Captures the response by reference, adds its Content-Type and moves it out. Each path below
    // therefore calls it exactly once and then stops using the response.
    auto finish = [&](int status, std::string mimeType) {
        response.status = status;
        response.mimeType = std::move(mimeType);
        response.headers.emplace_back("Content-Type", response.mimeType);
        respond(std::move(response));
    };
    auto h = host();
    const std::string prefix = fmt::format("{}://localhost/", kBridgeScheme);
    // std::min keeps substr in range when the URL is shorter than the prefix. Such a URL then
    // fails the prefix check below.
    std::string_view path = std::string_view(request.url).substr(std::min(prefix.size(), request.url.size()));
    if (!h || request.url.rfind(prefix, 0) != 0) return finish(404, "text/plain");
    if (request.method == "GET" && path.rfind("answer/", 0) == 0) {
        // Example: ".../answer/abc" takes ticket "abc". The outbox gives the bytes only for this
        // view's page, and a missing or already taken ticket answers 404.
        auto bytes = h->binaryOutbox()->take(path.substr(7), pageOf(view));
        if (!bytes) return finish(404, "text/plain");
        response.bytes = std::move(*bytes);
        return finish(200, "application/octet-stream");
    }
    if (request.method == "GET" && path == "page") {
        // A new document of this view asks for its name; the view's older names go.
        const void* page = pageOf(view);
        // One token per page: the view's earlier tokens are removed before a new random one is
        // stored and returned as the body.
        std::erase_if(pageTokens_, [page](const auto& entry) { return entry.second == page; });
        std::string token = randomToken();
        pageTokens_.emplace(token, page);
        response.body = token;
        return finish(200, "text/plain");
    }
    if (request.method == "POST" && path == "command") {
        // A frame with no entry, or an entry that is not a command, is logged with the reason and
        // answered 400.
        CommandFrame frame = commandEntryFromFrame(request.body);
        auto command = frame.entry
                           ? VLMInvokedUrlCommand::commandFromJson(std::move(*frame.entry), pageOf(view))
                           : std::nullopt;
        if (!command) {
            logf("Bridge: refused a binary command: {}", frame.entry ? "not a command" : frame.error);
            response.body = "malformed command";
            return finish(400, "text/plain");
        }
        // Answered first: the command may run a long time, and the page only waits to keep its order.
        finish(204, "text/plain");
        // The command runs after the 204 has been sent. Its own result goes back through the usual
        // answer path.
        h->commandQueue()->execute(*command);
        return;
    }
    finish(404, "text/plain");
}

const void* VLMWebViewEngine::pageNamedBy(const Value& entry, const void* fallback) const {
    // Only a five-element entry whose last element is a string counts as a token. An unknown token
    // or any other shape returns the fallback page.
    if (entry.isArray() && entry.asArray().size() == 5 && entry.asArray()[4].isString())
        if (auto found = pageTokens_.find(entry.asArray()[4].asString()); found != pageTokens_.end())
            return found->second;
    return fallback;
}

void VLMWebViewEngine::forgetPage(const WebView& view) {
    auto h = host();
    if (!h) return;
    // Both the outbox's unclaimed bytes and the answer routes are cleared for this page only.
    h->binaryOutbox()->clear(pageOf(view));
    h->answerRoutes()->forgetPage(pageOf(view));
}

void VLMWebViewEngine::didStartProvisionalNavigation(WebView& view) {
    // Answers the old page never collected go with it; other windows keep theirs.
    forgetPage(view);
    // The view is the notification's sender, so observers can tell which page was reset.
    NotificationCenter::defaultCenter().post(VLMPluginResetNotification, &view);
}

void VLMWebViewEngine::didCommitNavigation(WebView& view) {
    // Only the main view's load owns the start-request timer. A commit ends the wait, even if the
    // page has not finished loading.
    if (&view == webView_.get()) requestTimer_.cancel();
}

void VLMWebViewEngine::didFinishNavigation(WebView& view) {
    if (&view == webView_.get()) requestTimer_.cancel();
    // Every view posts page-loaded, windows included, with the view as sender.
    NotificationCenter::defaultCenter().post(VLMPageDidLoadNotification, &view);
}

void VLMWebViewEngine::didFailNavigation(WebView& view, const std::string& errorDescription, bool cancelled) {
    if (&view == webView_.get()) requestTimer_.cancel();
    // A load that was merely superseded or refused by the navigation policy is no failure of the page.
    if (cancelled) {
        logf("Failed to load webpage with error: {}", errorDescription);
        return;
    }
    showLoadFailure(view, errorDescription);
}

// The failure is always logged. Without an error URL nothing else happens.
void VLMWebViewEngine::showLoadFailure(WebView& view, const std::string& errorDescription) {
    std::string message = fmt::format("Failed to load webpage with error: {}", errorDescription);
    logLine(message);
    auto h = host();
    auto error = h ? h->errorURL() : std::nullopt;
    if (!error) return;
    // Any query or fragment of the error URL is dropped. Example: "error.html#top" becomes
    // "error.html?error=Failed%20to%20load...", with the message percent-encoded.
    std::string base = error->substr(0, error->find_first_of("?#"));
    std::string url = fmt::format("{}?error={}", base, percentEncode(message, kUrlFragmentAllowed));
    logLine(url);
    // Loaded the way the engine loads any request: a file of the bundle goes through the application
    // scheme in custom-scheme mode, and gets read access to its folder in file mode.
    if (&view == webView_.get()) {
        loadRequest(url);
        return;
    }
    // A window loads the same URL itself, with the same file-to-app-scheme rewrite in
    // custom-scheme mode.
    view.loadURL(isFileURL(url) && !vlmIsFileScheme_ ? rewriteFileURLToAppScheme(url) : url);
}

void VLMWebViewEngine::webContentProcessDidTerminate(WebView& view) {
    logf("VLMWebViewEngine: web content process terminated; reloading");
    // Reloads the view whose content process ended, whether the main view or a window.
    view.reload();
}

std::optional<bool> VLMWebViewEngine::pluginsAllowNavigation(const NavigationAction& action) const {
    auto h = host();
    if (!h) return std::nullopt;
    bool anyAsked = false;
    // Iterates over a copy of the plugin map, so plugins registered during a call do not change
    // this loop.
    auto plugins = h->pluginObjects();
    for (const auto& [name, plugin] : plugins) {
        auto* policy = dynamic_cast<VLMNavigationPolicy*>(plugin.get());
        if (!policy) continue;
        anyAsked = true;
        // For a main-frame load, or when there is no view, the main document URL is the target
        // itself. Otherwise it is the view's current URL.
        VLMURLRequest request{action.url, action.mainFrame || !webView_ ? action.url : webView_->url()};
        // The first refusal decides. When no plugin takes part the answer is empty, and when all
        // of them allow it the answer is true.
        if (!policy->shouldOverrideLoadWithRequest(request, action.type)) return false;
    }
    if (!anyAsked) return std::nullopt;
    return true;
}

bool VLMWebViewEngine::decidePolicyForNavigationAction(WebView&, const NavigationAction& action) {
    auto h = host();
    if (auto answer = pluginsAllowNavigation(action)) return *answer;
    if (isFileURL(action.url)) return true;
    // The engine's own content: the application scheme and pages it writes itself.
    auto parsed = Url::parse(action.url);
    if (parsed && (parsed->scheme == "about" || parsed->scheme == "data")) return true;
    // The app scheme is compared in lower case, so a scheme set as "MyApp" matches "myapp" URLs.
    if (parsed && h && h->appScheme() && parsed->scheme == lowercase(*h->appScheme())) return true;
    // Anything else is posted as a request to open the URL outside and is not loaded.
    NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLNotification, nullptr, action.url);
    return false;
}

void VLMWebViewEngine::startSchemeTask(WebView&, const std::string& url,
                                       std::function<void(SchemeResponse)> respond) {
    if (schemeHandler_) {
        schemeHandler_->startSchemeTask(url, std::move(respond));
        return;
    }
    // Without a scheme handler, as in file mode, every request gets an empty 404 that is not
    // cached.
    SchemeResponse missing;
    missing.status = 404;
    missing.mimeType = "text/html";
    missing.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-cache"}};
    respond(std::move(missing));
}

void VLMWebViewEngine::runScriptDialog(WebView&, ScriptDialog dialog,
                                       std::function<void(ScriptDialogAnswer)> done) {
    if (!uiDelegate_) {
        // Without a UI delegate the dialog gets a default answer at once.
        done({});
        return;
    }
    uiDelegate_->runScriptDialog(dialog, std::move(done));
}

WebView* VLMWebViewEngine::createWebView(WebView& opener, const NavigationAction& action) {
    if (!uiDelegate_) return nullptr;
    auto h = host();
    // view() creates the view on first use, so the host view is passed only when it is already
    // loaded.
    HostView* hostView = h && h->isViewLoaded() ? &h->view() : nullptr;
    return uiDelegate_->createWebView(opener, action, *this, hostView);
}

void VLMWebViewEngine::webViewDidClose(WebView& view) {
    if (!uiDelegate_) return;
    // Only windows the delegate knows lose their answers, routes and page tokens. The close
    // request still goes to the delegate.
    if (uiDelegate_->window(&view)) {
        forgetPage(view);
        std::erase_if(pageTokens_, [&view](const auto& entry) { return entry.second == &view; });
    }
    auto h = host();
    uiDelegate_->closeWebView(view, h && h->isViewLoaded() ? &h->view() : nullptr);
}

void VLMWebViewEngine::onAppWillEnterForeground() {
    if (!webView_) return;
    // A page whose content was lost shows as about:blank or no URL at all.
    std::string url = webView_->url();
    // The same check as the local-server engine: an empty URL or about:blank is taken as lost
    // content and reloaded.
    if (url == "about:blank" || url.empty()) {
        logf("{}", "VLMWebViewEngine reloading!");
        webView_->reload();
    }
}

} // namespace tessarin
