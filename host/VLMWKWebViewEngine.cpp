/*
 * Runs the page on a custom-scheme origin built from the "iosScheme" and "Hostname" settings and
 * served by QSAAssetHandler from a base path. pluginInitialize derives localServer_, builds the
 * web view configuration with the start-up scripts, roots the asset handler at getStartPath() and
 * creates the web view. The page's actions can move basePath_ inside allowedRoots(), read it back,
 * or store its last path component in user defaults. On a later start, getStartPath turns that
 * stored name back into a snapshot folder unless the application version changed. loadRequest and
 * the navigation policy map file URLs and system schemes onto the server or the desktop.
 */
#include "host/VLMWKWebViewEngine.h"

#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMCommandQueue.h"
#include "bridge/VLMInvokedUrlCommand.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMPluginRegistry.h"
#include "bridge/VLMPluginResult.h"
#include "bridge/VLMSettings.h"
#include "host/QSAAssetHandler.h"
#include "host/VLMAssetResponse.h"
#include "host/VLMViewController.h"
#include "host/VLMWKProcessPoolFactory.h"
#include "host/VLMWebViewUIDelegate.h"
#include "platform/AppContainer.h"
#include "platform/AppNotifications.h"
#include "platform/KeyboardPanel.h"
#include "platform/Log.h"
#include "platform/PlatformUI.h"
#include "platform/Url.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace tessarin {
namespace {

// User-defaults keys. The base-path key holds only a snapshot folder's name, and isNewBinary
// clears it.
constexpr const char* kServerBasePathKey = "serverBasePath";
constexpr const char* kLastBinaryVersionCodeKey = "lastBinaryVersionCode";
constexpr const char* kLastBinaryVersionNameKey = "lastBinaryVersionName";

// Schemes the web view serves itself; the server cannot take them over.
bool isWebViewScheme(const std::string& scheme) {
    // Compared in lower case, so "HTTPS" or "File" are also rejected as server schemes.
    std::string lower = lowercase(scheme);
    return lower == "http" || lower == "https" || lower == "file";
}

// Reads the whole file as raw bytes. Returns nothing and fills `error` when the file cannot be
// opened or the stream breaks while reading.
std::optional<std::string> readText(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string();
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path.string();
        return std::nullopt;
    }
    return text.str();
}

// Scanning resumes just past each inserted text, so a `to` that contains `from` is not replaced
// again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// makeEngine builds the engine for this frame. Per the header, the result is empty when the
// platform has no web view.
std::shared_ptr<VLMWKWebViewEngine> VLMWKWebViewEngine::initWithFrame(ViewBounds frame) {
    return makeEngine<VLMWKWebViewEngine>(frame);
}

// The three actions the page can call on this engine, on top of those the base constructor
// registers.
VLMWKWebViewEngine::VLMWKWebViewEngine() {
    registerAction("setServerBasePath", &VLMWKWebViewEngine::setServerBasePath);
    registerAction("getServerBasePath", &VLMWKWebViewEngine::getServerBasePath);
    registerAction("persistServerBasePath", &VLMWKWebViewEngine::persistServerBasePath);
}

VLMWKWebViewEngine::~VLMWKWebViewEngine() = default;

std::filesystem::path VLMWKWebViewEngine::snapshotsDirectory() {
    return AppContainer::noCloud() / kSnapshotsFolder;
}

// The bundle is added only when there is a host with a non-empty bundle path. The container root
// is always added, so the list is never empty.
std::vector<std::filesystem::path> VLMWKWebViewEngine::allowedRoots() const {
    std::vector<std::filesystem::path> roots;
    if (auto h = host(); h && !h->bundle().bundlePath().empty()) roots.push_back(h->bundle().bundlePath());
    roots.push_back(AppContainer::root());
    return roots;
}

bool VLMWKWebViewEngine::isSystemScheme(std::string_view scheme) {
    std::string lower = lowercase(scheme);
    return lower == "tel" || lower == "mailto" || lower == "facetime" || lower == "sms" || lower == "maps";
}

// --- start path ---

bool VLMWKWebViewEngine::isNewBinary() {
    // With no host, nothing is compared or stored, and the binary counts as unchanged.
    auto h = host();
    if (!h) return false;
    std::string versionCode = h->bundle().infoString("CFBundleVersion");
    std::string versionName = h->bundle().infoString("CFBundleShortVersionString");
    auto defaults = UserDefaults::standardUserDefaults();
    std::string lastCode = defaults->stringForKey(kLastBinaryVersionCodeKey).value_or("");
    std::string lastName = defaults->stringForKey(kLastBinaryVersionNameKey).value_or("");
    // On the first run both stored strings are empty. Unless the bundle's versions are empty too,
    // this counts as a new binary.
    if (versionCode == lastCode && versionName == lastName) return false;
    defaults->setObject(Value(versionCode), kLastBinaryVersionCodeKey);
    defaults->setObject(Value(versionName), kLastBinaryVersionNameKey);
    // Clearing the stored base path makes getStartPath fall back to the bundle's www folder for
    // this and later starts until the page persists a new snapshot.
    defaults->setObject(Value(std::string()), kServerBasePathKey);
    defaults->synchronize();
    return true;
}

// Default candidate: bundlePath/wwwFolderName. With no host it stays an empty path.
std::filesystem::path VLMWKWebViewEngine::getStartPath() {
    auto h = host();
    std::filesystem::path candidate;
    if (h) candidate = h->bundle().bundlePath() / h->wwwFolderName();
    const Value* disable = h ? h->settings().velmoraSettingForKey("DisableDeploy") : nullptr;
    bool deployDisabled = disable && UserDefaults::boolValue(*disable);
    // Short-circuit: when DisableDeploy is true, isNewBinary is never called, so the stored
    // versions are not updated on that start.
    if (!deployDisabled && !isNewBinary()) {
        std::string stored =
            UserDefaults::standardUserDefaults()->stringForKey(kServerBasePathKey).value_or("");
        // Only the snapshot's name counts: it always lives in the snapshots folder.
        std::filesystem::path name = std::filesystem::path(stored).filename();
        // Example: stored "/old/container/quessa_built_snapshots/v7" gives name "v7" and candidate
        // snapshotsDirectory()/v7. A stored ".." or a path ending in "/." is rejected and the www
        // folder is kept.
        if (!stored.empty() && !name.empty() && name != "." && name != "..")
            candidate = snapshotsDirectory() / name;
    }
    // Cached so that getServerBasePath and persistServerBasePath see the start path before any
    // setServerBasePath.
    basePath_ = candidate;
    return candidate;
}

// --- scripts ---

std::optional<std::string> VLMWKWebViewEngine::pagePluginScript() const {
    auto h = host();
    auto path = h ? h->bundle().pathForResource("wk-plugin", "js", "www") : std::nullopt;
    if (!path) {
        logf("VLMWKWebViewEngine: WK plugin was not found");
        return std::nullopt;
    }
    std::string error;
    auto text = readText(*path, error);
    if (!text) {
        logf("VLMWKWebViewEngine: WK plugin can not be loaded: {}", error);
        return std::nullopt;
    }
    return *text + fmt::format("window.WEBVIEW_SERVER_URL = '{}';", localServer_);
}

std::optional<std::string> VLMWKWebViewEngine::autoInjectionScript() const {
    auto h = host();
    auto path = h ? h->bundle().pathForResource("velmora", "js", "www") : std::nullopt;
    if (!path) {
        logf("VLMWKWebViewEngine: velmora.js WAS NOT FOUND");
        return std::nullopt;
    }
    std::string error;
    auto text = readText(*path, error);
    if (!text) {
        logf("VLMWKWebViewEngine: velmora.js can not be loaded: {}", error);
        return std::nullopt;
    }
    logf("VLMWKWebViewEngine: auto injecting velmora");
    std::string prefix = fmt::format("var pathPrefix = '{}/';", localServer_ + path->parent_path().string());
    replaceAll(*text, "var pathPrefix = findVelmoraPath();", prefix);
    return text;
}

// Order in the list: the bridge runtime (only with a host), the WK plugin script, the keyboard
// flags, then velmora.js when AutoInjectVelmora is on. Each file script is skipped when its file
// cannot be read.
std::vector<std::string> VLMWKWebViewEngine::injectedScripts(const VLMSettings& settings) const {
    std::vector<std::string> scripts;
    if (auto h = host()) scripts.push_back(pageRuntimeScript(*h));
    logf("VLMWKWebViewEngine: trying to inject XHR polyfill");
    if (auto script = pagePluginScript()) scripts.push_back(std::move(*script));
    // The keyboard flags are added only when a VLMQuessaKeyboard class is registered. With
    // KeyboardResize unset they end in keyboardResizes=true.
    if (VLMPluginClasses::shared().contains("VLMQuessaKeyboard")) {
        bool resizes = settings.velmoraBoolSettingForKey("KeyboardResize", true);
        scripts.push_back(
            fmt::format("window.Quessa = window.Quessa || {{}};window.Quessa.keyboardPlugin=true;"
                        "window.Quessa.keyboardResizes={}",
                        resizes ? "true" : "false"));
    }
    if (settings.velmoraBoolSettingForKey("AutoInjectVelmora", false)) {
        logf("VLMWKWebViewEngine: trying to inject XHR polyfill");
        if (auto script = autoInjectionScript()) scripts.push_back(std::move(*script));
    }
    return scripts;
}

// --- set-up ---

void VLMWKWebViewEngine::pluginInitialize() {
    auto h = host();
    if (!h) return;
    const VLMSettings& settings = h->settings();

    std::string scheme = settings.stringForKey("iosScheme");
    if (scheme.empty() || isWebViewScheme(scheme)) scheme = "quessa";
    scheme = lowercase(scheme);
    std::string hostname = settings.stringForKey("Hostname", "localhost");
    localServer_ = fmt::format("{}://{}", scheme, hostname);

    // Dialogs are titled with the bundle's display name.
    uiDelegate_ = std::make_unique<VLMWebViewUIDelegate>(h->bundle().infoString("CFBundleDisplayName"));

    WebViewConfiguration configuration;
    // Every view of this engine shares the factory's named process pool.
    configuration.processPool = VLMWKProcessPoolFactory::sharedFactory().sharedProcessPool();
    configuration.customScheme = scheme;
    // The bridge's "velmora" channel and binary scheme are set up the same way in both engines,
    // and "stopScroll" is added for handleStopScroll.
    addBridgeChannels(configuration);
    configuration.scriptMessageHandlers.push_back("stopScroll");
    configuration.documentStartScripts = injectedScripts(settings);
    // Media never waits for a gesture with this engine.
    configuration.mediaPlaybackRequiresUserGesture = false;
    // The web content process has no background priority to escape here, and the desktop has no shared
    // audio session, AirPlay or incremental-rendering switch: read for their log lines only.
    settings.velmoraBoolSettingForKey("WKSuspendInBackground", true);
    configuration.allowsInlineMediaPlayback =
        settings.velmoraBoolSettingForKey("AllowInlineMediaPlayback", true);
    settings.velmoraBoolSettingForKey("SuppressesIncrementalRendering", false);
    settings.velmoraBoolSettingForKey("MediaPlaybackAllowsAirPlay", true);
    settings.velmoraBoolSettingForKey("AudioCanMix", false);
    // The web view's own scrolling: off unless the bundle asks for it.
    configuration.scrollEnabled = settings.velmoraBoolSettingForKey("ScrollEnabled", false);
    std::string overrideAgent = settings.stringForKey("OverrideUserAgent");
    std::string appendAgent = settings.stringForKey("AppendUserAgent");
    // OverrideUserAgent wins. AppendUserAgent is used only when no override is set.
    if (!overrideAgent.empty())
        configuration.customUserAgent = overrideAgent;
    else if (!appendAgent.empty())
        configuration.applicationNameForUserAgent = appendAgent;

    // getStartPath is called here, so basePath_ and the handler's asset path agree from the first
    // request.
    handler_ = std::make_unique<QSAAssetHandler>(getStartPath(), scheme, allowedRoots());

    // Without a platform UI, or when it fails, webView_ stays null. Loads and script calls then do
    // nothing.
    webView_ = PlatformUI::current() ? PlatformUI::current()->createWebView(configuration, *this) : nullptr;
    // Called after the view exists because it checks webView_ and whether the view serves the
    // bridge scheme.
    openBinaryChannel();
    if (!webView_) {
        logf("VLMWKWebViewEngine: the platform could not create a web view");
        return;
    }
    // Script focus raises the on-screen panel by itself; the dark preference picks the panel's colours.
    if (settings.velmoraBoolSettingForKey("KeyboardAppearanceDark", false))
        KeyboardPanel::shared().setDark(true);

    // Applies the font size and navigation-gesture settings that the base engine shares.
    updateSettings(settings);
    // No link previews on the desktop: read for its log line.
    settings.velmoraBoolSettingForKey("AllowLinkPreview", false);

    logf("{}", "VLMWKWebViewEngine will reload WKWebView if required on resume");
    // A weak reference, so the observer does not keep the engine alive. If the engine is gone the
    // notification is ignored, and the token in foregroundObservation_ ends the observation.
    std::weak_ptr<VLMPlugin> weakSelf = weak_from_this();
    foregroundObservation_ = NotificationCenter::defaultCenter().addObserver(
        AppNotification::WillEnterForeground, nullptr, [weakSelf](const Notification&) {
            if (auto self = std::static_pointer_cast<VLMWKWebViewEngine>(weakSelf.lock()))
                self->onLocalServerWillEnterForeground();
        });
    logf("Using Quessa WKWebView");
}

void VLMWKWebViewEngine::onLocalServerWillEnterForeground() {
    if (!webView_) return;
    // A page whose content was lost shows as about:blank or no URL at all. No title proves nothing here:
    // WebKitGTK reports none for every page without a <title>.
    std::string url = webView_->url();
    if (url == "about:blank" || url.empty()) {
        logf("{}", "VLMWKWebViewEngine reloading!");
        webView_->reload();
    }
}

// --- actions ---

void VLMWKWebViewEngine::setServerBasePath(const VLMInvokedUrlCommand& command) {
    // Only a non-empty string argument is taken. Anything else is logged and ignored.
    OptionalValue arg = command.argumentAtIndex(0);
    if (!arg || !arg->isString() || arg->asString().empty()) {
        logf("VLMWKWebViewEngine: setServerBasePath needs a directory path");
        return;
    }
    std::filesystem::path path(arg->asString());
    // The page may switch to its own files only: a snapshot in the container, or the bundle.
    bool allowed = false;
    // Relative paths are always refused. An absolute path must lie inside the bundle or the
    // application container according to VLMAssetResponse::isInside.
    if (path.is_absolute()) {
        for (const auto& root : allowedRoots())
            if (VLMAssetResponse::isInside(path, root)) allowed = true;
    }
    if (!allowed) {
        logf("VLMWKWebViewEngine: setServerBasePath refused {}: outside the application's files",
             path.string());
        return;
    }
    // The handler serves the new folder from the next request, and the view reloads the server
    // root right away.
    basePath_ = path;
    if (handler_) handler_->setAssetPath(path);
    if (webView_) webView_->loadURL(localServer_);
}

void VLMWKWebViewEngine::getServerBasePath(const VLMInvokedUrlCommand& command) {
    // Answers with basePath_ as a string: the start path, or the last path set by
    // setServerBasePath.
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, basePath_.string()), command);
}

void VLMWKWebViewEngine::persistServerBasePath(const VLMInvokedUrlCommand&) {
    // A trailing separator would leave no filename. Example: ".../quessa_built_snapshots/abc/" is
    // trimmed to ".../abc" and "abc" is stored. An empty basePath_ stores an empty name, which
    // getStartPath ignores.
    std::filesystem::path trimmed = basePath_;
    if (!trimmed.empty() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(Value(trimmed.filename().string()), kServerBasePathKey);
    defaults->synchronize();
}

// --- loading ---

std::string VLMWKWebViewEngine::rewriteFileURL(const std::string& url) const {
    // Maps a file URL onto the server so the page keeps one origin. When the host is missing or
    // the URL does not parse as a file path, the URL is returned as it is.
    auto h = host();
    auto path = pathFromFileURL(url);
    auto parsed = Url::parse(url);
    if (!h || !path || !parsed) return url;

    std::string startPage = h->startPage();
    // The start page's query and fragment are cut off before its file is looked up. Example:
    // "index.html?x=1" is looked up as "index.html".
    std::string startPath = startPage.substr(0, startPage.find_first_of("?#"));
    auto startFile = h->commandDelegate()->pathForResource(percentDecode(startPath).value_or(startPath));
    std::string rewritten;
    if (startFile && *startFile == *path) {
        rewritten = localServer_;
    } else {
        // Files of the www folder keep their place under the server; any other file goes through the
        // application-file prefix, which serves the bundle and the container only.
        std::filesystem::path www = h->bundle().bundlePath() / h->wwwFolderName();
        std::filesystem::path relative = path->lexically_relative(www);
        if (!relative.empty() && *relative.begin() != "..")
            rewritten = localServer_ + "/" + percentEncode(relative.generic_string(), kUrlPathAllowed);
        else
            rewritten = localServer_ + std::string(QSAAssetHandler::kAppFilePrefix) + parsed->path;
    }
    auto result = Url::parse(rewritten);
    if (!result) return rewritten;
    // The original URL's query and fragment, if any, are kept on the rewritten URL.
    if (parsed->query) result->query = parsed->query;
    if (parsed->fragment) result->fragment = parsed->fragment;
    return result->toString();
}

void VLMWKWebViewEngine::loadRequest(const std::string& url) {
    requestTimer_.cancel(); // a new request supersedes the one with a time-out
    if (!webView_) return;
    // canLoadRequest is always true here, so no error page is written. Only file URLs are
    // rewritten, and every other URL loads unchanged.
    webView_->loadURL(isFileURL(url) ? rewriteFileURL(url) : url);
}

// --- web view callbacks ---

void VLMWKWebViewEngine::didReceiveScriptMessage(WebView& view, const std::string& handlerName, Value body) {
    // Both "velmora" and unknown handler names go to the base class. The base class runs bridge
    // commands or passes the message to plugin handlers that addUserScript registered.
    if (handlerName == "velmora") {
        VLMWebViewEngine::didReceiveScriptMessage(view, handlerName, std::move(body));
    } else if (handlerName == "stopScroll") {
        handleStopScroll();
    } else {
        VLMWebViewEngine::didReceiveScriptMessage(view, handlerName, std::move(body));
    }
}

void VLMWKWebViewEngine::handleStopScroll() {
    logf("VLMWKWebViewEngine: handleStopScroll");
    // The view scrolls inside its content process; no momentum can be stopped from here.
    if (webView_) webView_->evaluateJavaScript("window.QuessaStopScroll.fire()", nullptr);
}

// Decision order: a plugin's answer, then file URLs, then about:, data: and the server's own
// scheme. Anything else is posted as an open-URL request and refused.
bool VLMWKWebViewEngine::decidePolicyForNavigationAction(WebView&, const NavigationAction& action) {
    auto parsed = Url::parse(action.url);
    std::optional<bool> answer = pluginsAllowNavigation(action);
    bool allowed;
    if (answer) {
        allowed = *answer;
    } else if (isFileURL(action.url)) {
        allowed = true;
    } else if (parsed && (parsed->scheme == "about" || parsed->scheme == "data" ||
                          parsed->scheme == (handler_ ? handler_->scheme() : std::string()))) {
        // The engine's own content: the server and pages it writes itself.
        allowed = true;
    } else {
        NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLNotification, nullptr, action.url);
        return false;
    }
    // Allowed tel:, mailto: and similar URLs are never loaded. A plugin must have allowed them,
    // and they go to the desktop launcher when there is one.
    if (allowed && parsed && isSystemScheme(parsed->scheme)) {
        if (auto* opener = UrlOpener::current())
            opener->openURL(action.url);
        else
            logf("VLMWKWebViewEngine: no desktop launcher for {}", action.url);
        return false;
    }
    return allowed;
}

WebView* VLMWKWebViewEngine::createWebView(WebView&, const NavigationAction& action) {
    logf("VLMWKWebViewEngine: new windows are not supported; refused {}", action.url);
    return nullptr;
}

void VLMWKWebViewEngine::startSchemeTask(WebView& view, const std::string& url,
                                         std::function<void(SchemeResponse)> respond) {
    // handler_ exists once pluginInitialize has reached the asset-handler step. Before that, the
    // base class's scheme handling answers.
    if (handler_) {
        handler_->startSchemeTask(url, respond);
        return;
    }
    VLMWebViewEngine::startSchemeTask(view, url, std::move(respond));
}

} // namespace tessarin
