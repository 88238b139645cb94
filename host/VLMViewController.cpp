/*
 * Hosts the web page. It reads config.xml into plugin, startup and settings tables, creates the
 * host view lazily, picks and creates a web view engine, starts the startup plugins, and loads the
 * start page or an error page. commonInit must run after the object is owned by a shared_ptr,
 * because it hands shared_from_this to the command delegate and weak references to the
 * notification observers. Lifecycle notifications reload a blank page and fire document events
 * through the command delegate, and the page-load notification reveals the web view and fades the
 * launch view. It also keeps the allowed orientation codes and empties the container's tmp folder
 * at termination.
 */
#include "host/VLMViewController.h"

#include "bridge/VLMCommandDelegateImpl.h"
#include "bridge/VLMCommandQueue.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMPlugin.h"
#include "bridge/VLMTimer.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "host/VLMWebViewEngine.h"
#include "platform/AppContainer.h"
#include "platform/AppNotifications.h"
#include "platform/DeviceOrientation.h"
#include "platform/Log.h"
#include "platform/PlatformUI.h"
#include "platform/StatusBar.h"
#include "platform/Url.h"
#include "platform/WebView.h"

#include <algorithm>
#include <fmt/format.h>
#include <pugixml.hpp>

namespace tessarin {
namespace {

// The engine registered under this name is the last fallback in newVelmoraViewWithFrame.
constexpr const char* kDefaultEngine = "VLMWebViewEngine";
// showLaunchScreen raises any shorter fade duration to this value.
constexpr double kMinimumFadeMilliseconds = 250;

// "page.html?x=1#top" gives "page.html"; text with neither mark comes back whole.
std::string_view beforeQueryOrFragment(std::string_view text) {
    auto cut = text.find_first_of("?#");
    return cut == std::string_view::npos ? text : text.substr(0, cut);
}

// Walks the parsed XML depth-first and replays it like an event-driven parser. For each element it
// calls start with the name and attributes, then visits the children, then calls end. Text,
// comment and other non-element nodes are skipped. When an attribute name repeats, the first value
// is kept, because emplace does not overwrite.
void replay(const pugi::xml_node& node,
            const std::function<void(std::string_view, const std::map<std::string, std::string>&)>& start,
            const std::function<void(std::string_view)>& end) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        std::map<std::string, std::string> attributes;
        for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute())
            attributes.emplace(a.name(), a.value());
        start(child.name(), attributes);
        replay(child, start, end);
        end(child.name());
    }
}

// A web view that shows nothing, or shows the blank page, counts as having lost its page.
bool isUrlEmpty(const std::string& url) {
    return url.empty() || url == "about:blank";
}

} // namespace

// The table is allocated once and never freed, so it stays usable even while statics are being
// destroyed. More engines can be added by name through the returned reference.
std::map<std::string, VLMEngineFactory, std::less<>>& VLMViewController::engineClasses() {
    static auto* classes = new std::map<std::string, VLMEngineFactory, std::less<>>{
        {kDefaultEngine, [](ViewBounds frame) { return VLMWebViewEngine::initWithFrame(frame); }},
    };
    return *classes;
}

// Only stores the bundle and the plugin classes. The rest of set-up waits for commonInit, which
// needs the object to be shared already.
VLMViewController::VLMViewController(const Bundle& bundle, const VLMPluginClasses& classes)
    : bundle_(bundle)
    , registry_(classes) {}

void VLMViewController::commonInit() {
    // Repeat calls do nothing.
    if (initialized_) return;
    std::weak_ptr<VLMViewController> weakSelf = weak_from_this();
    // The queue holds only a weak reference back to the controller, while the delegate gets a
    // strong one.
    commandQueue_ = std::make_shared<VLMCommandQueue>(weakSelf);
    commandDelegate_ = std::make_shared<VLMCommandDelegateImpl>(shared_from_this());

    auto& center = NotificationCenter::defaultCenter();
    // Each observer captures a weak reference, so a notification that arrives after the controller
    // is gone does nothing.
    auto on = [&](const char* name, void (VLMViewController::*handler)()) {
        observations_.push_back(center.addObserver(name, nullptr, [weakSelf, handler](const Notification&) {
            if (auto self = weakSelf.lock()) ((*self).*handler)();
        }));
    };
    on(AppNotification::WillTerminate, &VLMViewController::onAppWillTerminate);
    on(AppNotification::WillResignActive, &VLMViewController::onAppWillResignActive);
    on(AppNotification::DidBecomeActive, &VLMViewController::onAppDidBecomeActive);
    on(AppNotification::WillEnterForeground, &VLMViewController::onAppWillEnterForeground);
    on(AppNotification::DidEnterBackground, &VLMViewController::onAppDidEnterBackground);
    on(VLMPageDidLoadNotification, &VLMViewController::onWebViewPageDidLoad);

    // A missing or unusable orientation list results in portrait only; see
    // parseInterfaceOrientations.
    auto orientations = bundle_.infoDictionary().find("UISupportedInterfaceOrientations");
    supportedOrientations_ = parseInterfaceOrientations(
        orientations == bundle_.infoDictionary().end() ? nullptr : &orientations->second);

    logf("Velmora native platform version {} is starting.", fmt::format("{}.{}.{}", 6, 2, 0));
    auto exits = bundle_.infoDictionary().find("UIApplicationExitsOnSuspend");
    // A missing key or a non-boolean value counts as false, which is logged as "App: YES".
    bool exitsOnSuspend = exits != bundle_.infoDictionary().end() && exits->second.boolOr(false);
    logf("Multi-tasking -> Device: {}, App: {}", "YES", exitsOnSuspend ? "NO" : "YES");
    initialized_ = true;
}

// Observers are removed first so no notification reaches a half-destroyed object. The queue and
// plugins are disposed before the engine blanks its page and its web view leaves the view.
VLMViewController::~VLMViewController() {
    observations_.clear();
    splashTimer_.cancel();
    if (commandQueue_) commandQueue_->dispose();
    registry_.disposeAll();
    if (webViewEngine_) {
        webViewEngine_->loadHTMLString("about:blank", "");
        if (view_) {
            if (auto* web = static_cast<WebView*>(webViewEngine_->engineWebView()))
                view_->removeWebView(*web);
        }
    }
    webViewEngine_.reset();
}

std::shared_ptr<VLMPlugin> VLMViewController::getCommandInstance(std::string_view serviceName) {
    return registry_.getCommandInstance(serviceName, shared_from_this());
}

std::shared_ptr<VLMCommandDelegate> VLMViewController::commandDelegate() const {
    return commandDelegate_;
}

void VLMViewController::registerPlugin(const std::shared_ptr<VLMPlugin>& plugin,
                                       const std::string& className) {
    registry_.registerPlugin(plugin, className, shared_from_this());
}

// --- configuration ---

std::optional<std::filesystem::path> VLMViewController::configFilePath() const {
    // Looks for config.xml at the top of the bundle's resources.
    return bundle_.pathForResource("config", "xml", "");
}

// A missing config file is logged and returns false; otherwise the parser's own result is
// returned.
bool VLMViewController::parseSettingsWithParser(VLMConfigParser& parser) {
    auto path = configFilePath();
    if (!path) {
        logf("Failed to initialize XML parser.");
        return false;
    }
    return parser.parseFile(*path);
}

bool VLMViewController::parseSettingsWithParser(
    const std::function<void(std::string_view, const std::map<std::string, std::string>&)>& startElement,
    const std::function<void(std::string_view)>& endElement) {
    auto path = configFilePath();
    pugi::xml_document document;
    // A load error is tolerated as long as part of the document parsed. Only a missing file, or a
    // failed load that leaves the document empty, counts as failure.
    if (!path || (!document.load_file(path->c_str()) && document.empty())) {
        logf("Failed to initialize XML parser.");
        return false;
    }
    replay(document, startElement, endElement);
    return true;
}

// The parse result is not checked. A missing config leaves the parser's defaults, and the www
// folder and start page still fall back to "www" and "index.html". A start page set before this
// call wins over config.xml. Existing plugin instances are cleared so they are created again
// against the new table.
void VLMViewController::loadSettings() {
    VLMConfigParser parser;
    parseSettingsWithParser(parser);
    registry_.pluginsMap = std::move(parser.pluginsDict);
    startupPluginNames_ = std::move(parser.startupPluginNames);
    settings_ = VLMSettings(std::move(parser.settings));
    if (wwwFolderName_.empty()) wwwFolderName_ = "www";
    if (parser.startPage && startPage_.empty()) startPage_ = *parser.startPage;
    if (startPage_.empty()) startPage_ = "index.html";
    registry_.pluginObjects.clear();
}

// --- view set-up ---

HostView& VLMViewController::view() {
    // The view is created on first access, and viewDidLoad runs inside that first call, so the
    // whole start-up sequence follows the first request for the view. It throws when no platform
    // interface is installed.
    if (!view_) {
        PlatformUI* ui = PlatformUI::current();
        if (!ui) throw std::logic_error("VLMViewController: no platform interface installed");
        view_ = ui->createHostView();
        std::weak_ptr<VLMViewController> weakSelf = weak_from_this();
        // Builds a handler for each view event that calls the given member function only while the
        // controller is still alive.
        auto forward = [weakSelf](void (VLMViewController::*event)()) {
            return [weakSelf, event] {
                if (auto self = weakSelf.lock()) ((*self).*event)();
            };
        };
        HostViewEvents events;
        events.willAppear = forward(&VLMViewController::viewWillAppear);
        events.didAppear = forward(&VLMViewController::viewDidAppear);
        events.willDisappear = forward(&VLMViewController::viewWillDisappear);
        events.didDisappear = forward(&VLMViewController::viewDidDisappear);
        events.willLayoutSubviews = forward(&VLMViewController::viewWillLayoutSubviews);
        events.didLayoutSubviews = forward(&VLMViewController::viewDidLayoutSubviews);
        events.willTransitionToSize = [weakSelf](ViewBounds size) {
            if (auto self = weakSelf.lock()) self->viewWillTransitionToSize(size);
        };
        view_->setEvents(std::move(events));
        viewDidLoad();
    }
    return *view_;
}

void VLMViewController::viewDidLoad() {
    loadSettings();

    const Value* backup = settings_.velmoraSettingForKey("BackupWebStorage");
    // A missing or non-string value becomes "cloud".
    settings_.setVelmoraSetting(backup && backup->isString() ? *backup : Value("cloud"), "BackupWebStorage");

    // Order matters here. Settings load first because the engine choice, the plugins and the start
    // page all read them, and the engine must exist before the start page loads.
    if (!launchViewCreated_) createLaunchView();
    if (!webViewEngine_) createEngineView();
    createStartupPlugins();
    loadStartPage();

    Rgba background = bundle_.namedColor("BackgroundColor").value_or(Rgba::white());
    view_->setBackgroundColor(background);
    if (webViewEngine_) {
        if (auto* web = static_cast<WebView*>(webViewEngine_->engineWebView()))
            web->setBackgroundColor(background);
    }
}

void VLMViewController::createLaunchView() {
    // The launch view starts fully transparent; showLaunchScreen changes its alpha later.
    view_->animateLaunchViewAlpha(0, 0);
    // The launch screen's name picks a picture in the bundle: <name>.png beside Info.plist.
    std::string storyboard = bundle_.infoString("UILaunchStoryboardName");
    if (!storyboard.empty()) {
        if (auto image = bundle_.pathForResource(storyboard, "png", "")) view_->setLaunchImage(*image);
    }
    launchViewCreated_ = true;
}

void VLMViewController::createEngineView() {
    // The web view stays hidden until onWebViewPageDidLoad, so the launch view is seen instead of
    // a blank page.
    void* web = newVelmoraViewWithFrame(view_->bounds());
    if (!web) return;
    auto* webView = static_cast<WebView*>(web);
    webView->setHidden(true);
    view_->addWebView(*webView);
}

void* VLMViewController::newVelmoraViewWithFrame(ViewBounds frame) {
    // Fallback chain: first the requested engine, dropped if it cannot load the app URL; then the
    // configured default; then the built-in engine when the default names something else. For
    // example, an unknown requested name with the built-in as default gives the built-in engine.
    std::string defaultName = settings_.stringForKey("VelmoraDefaultWebViewEngine", kDefaultEngine);
    std::string requested = settings_.stringForKey("VelmoraWebViewEngine", defaultName);
    auto& classes = engineClasses();

    std::shared_ptr<VLMWebViewEngineProtocol> engine;
    if (auto it = classes.find(requested); it != classes.end()) {
        engine = it->second(frame);
        if (engine && !engine->canLoadRequest(appUrl().value_or(""))) engine.reset();
    }
    if (!engine) {
        if (auto it = classes.find(defaultName); it != classes.end()) engine = it->second(frame);
    }
    if (!engine && defaultName != kDefaultEngine) engine = classes.at(kDefaultEngine)(frame);
    if (!engine) return nullptr;
    webViewEngine_ = engine;
    // An engine that is also a plugin is registered under the requested name, even when a fallback
    // engine was created instead.
    if (auto plugin = std::dynamic_pointer_cast<VLMPlugin>(engine)) registerPlugin(plugin, requested);
    return engine->engineWebView();
}

void VLMViewController::createStartupPlugins() {
    if (startupPluginNames_.empty()) return;
    // Each startup plugin is timed on its own, and all of them together; getCommandInstance
    // creates a plugin that does not exist yet.
    VLMTimer::start("TotalPluginStartup");
    for (const std::string& name : startupPluginNames_) {
        VLMTimer::start(name);
        getCommandInstance(name);
        VLMTimer::stop(name);
    }
    VLMTimer::stop("TotalPluginStartup");
}

void VLMViewController::loadStartPage() {
    if (!webViewEngine_) return;
    // No app URL means the start page could not be resolved to a file.
    if (auto url = appUrl()) {
        webViewEngine_->loadRequestWithTimeout(*url, startRequestTimeout_);
        return;
    }
    std::string text = fmt::format("ERROR: Start Page at '{}/{}' was not found.", wwwFolderName_, startPage_);
    logLine(text);
    if (auto error = errorURL()) {
        std::string base(beforeQueryOrFragment(*error));
        // The error page gets the message as "?error=…", percent-encoded, which replaces the
        // page's own query and fragment.
        std::string url = fmt::format("{}?error={}", base, percentEncode(text, kUrlPathAllowed));
        logLine(url);
        webViewEngine_->loadRequest(url);
        return;
    }
    // Without an error page, the message is shown as a bare HTML page.
    webViewEngine_->loadHTMLString(fmt::format("<html><body> {} </body></html>", text), "");
}

// --- start and error pages ---

std::optional<std::string> VLMViewController::appUrl() {
    if (startPage_.find("://") != std::string::npos) return startPage_;
    if (wwwFolderName_.find("://") != std::string::npos)
        return fmt::format("{}/{}", wwwFolderName_, startPage_);
    std::string_view page = startPage_;
    std::string_view pathPart = beforeQueryOrFragment(page);
    // Only the path part is decoded and looked up as a resource. The original query and fragment
    // are appended unchanged to the file URL, so "index.html?x=1" becomes that file's URL plus
    // "?x=1". An undecodable path or a missing resource gives nothing.
    auto decoded = percentDecode(pathPart);
    if (!decoded) return std::nullopt;
    auto path = commandDelegate_->pathForResource(*decoded);
    if (!path) return std::nullopt;
    return fileURLFromPath(*path) + std::string(page.substr(pathPart.size()));
}

std::optional<std::string> VLMViewController::errorURL() {
    // Unlike appUrl, the setting's query and fragment are dropped when it names a local file.
    std::string setting = settings_.stringForKey("ErrorUrl");
    if (setting.empty()) return std::nullopt;
    if (setting.find("://") != std::string::npos) return setting;
    auto decoded = percentDecode(beforeQueryOrFragment(setting));
    if (!decoded) return std::nullopt;
    auto path = commandDelegate_->pathForResource(*decoded);
    if (!path) return std::nullopt;
    return fileURLFromPath(*path);
}

// --- launch view ---

void VLMViewController::showLaunchScreen(bool visible) {
    // The setting is in milliseconds and floored at 250, while the animation takes seconds, so
    // 1000 becomes 1.0 s.
    double duration = std::max(settings_.velmoraFloatSettingForKey("FadeSplashScreenDuration", 250),
                               kMinimumFadeMilliseconds);
    if (view_) view_->animateLaunchViewAlpha(visible ? 1.0 : 0.0, duration / 1000.0);
}

void VLMViewController::onWebViewPageDidLoad() {
    if (webViewEngine_) {
        if (auto* web = static_cast<WebView*>(webViewEngine_->engineWebView())) web->setHidden(false);
    }
    // With auto-hide off, the launch view stays until something hides it explicitly.
    if (!settings_.velmoraBoolSettingForKey("AutoHideSplashScreen", true)) return;
    // The delay is in milliseconds and the timer takes seconds. The weak capture keeps a pending
    // timer from keeping the controller alive.
    double delay = settings_.velmoraFloatSettingForKey("SplashScreenDelay", 0);
    if (delay == 0) {
        showLaunchScreen(false);
        return;
    }
    std::weak_ptr<VLMViewController> weakSelf = weak_from_this();
    splashTimer_.start(delay / 1000.0, [weakSelf] {
        if (auto self = weakSelf.lock()) self->showLaunchScreen(false);
    });
}

// --- view events ---

void VLMViewController::viewWillAppear() {
    NotificationCenter::defaultCenter().post(VLMViewWillAppearNotification);
}
void VLMViewController::viewDidAppear() {
    NotificationCenter::defaultCenter().post(VLMViewDidAppearNotification);
}
void VLMViewController::viewWillDisappear() {
    NotificationCenter::defaultCenter().post(VLMViewWillDisappearNotification);
}
void VLMViewController::viewDidDisappear() {
    NotificationCenter::defaultCenter().post(VLMViewDidDisappearNotification);
}
void VLMViewController::viewWillLayoutSubviews() {
    NotificationCenter::defaultCenter().post(VLMViewWillLayoutSubviewsNotification);
}
void VLMViewController::viewDidLayoutSubviews() {
    NotificationCenter::defaultCenter().post(VLMViewDidLayoutSubviewsNotification);
}
void VLMViewController::viewWillTransitionToSize(ViewBounds size) {
    NotificationCenter::defaultCenter().post(VLMViewWillTransitionToSizeNotification, nullptr,
                                             ViewSize{size.width, size.height});
}

// --- orientation ---

std::vector<int> VLMViewController::parseInterfaceOrientations(const Value* orientations) {
    // Unknown names and non-string items are skipped. A list that yields no codes falls back to
    // portrait, so the result is never empty.
    std::vector<int> codes;
    if (orientations && orientations->isArray()) {
        for (const Value& item : orientations->asArray()) {
            if (!item.isString()) continue;
            const std::string& name = item.asString();
            if (name == "UIInterfaceOrientationPortrait")
                codes.push_back(kPortrait);
            else if (name == "UIInterfaceOrientationPortraitUpsideDown")
                codes.push_back(kPortraitUpsideDown);
            else if (name == "UIInterfaceOrientationLandscapeLeft")
                codes.push_back(kLandscapeLeft);
            else if (name == "UIInterfaceOrientationLandscapeRight")
                codes.push_back(kLandscapeRight);
        }
    }
    if (codes.empty()) codes.push_back(kPortrait);
    return codes;
}

unsigned VLMViewController::supportedInterfaceOrientations() const {
    unsigned mask = 0;
    // Each code from 1 to 4 sets bit (1 << code), so all four give 2+4+8+16 = 30. Codes outside
    // that range are ignored.
    for (int code : supportedOrientations_)
        if (code >= 1 && code <= 4) mask |= 1u << code;
    return mask;
}

bool VLMViewController::setSupportedOrientations(std::vector<int> codes) {
    // An empty list is refused and leaves the current set in place.
    if (codes.empty()) return false;
    supportedOrientations_ = std::move(codes);
    // The bundle's list describes a phone's screen; a desktop window keeps whatever aspect the user gives
    // it until the page restricts it here.
    DeviceOrientation::shared().setAllowed(supportedOrientations_);
    return true;
}

bool VLMViewController::setNeedsStatusBarAppearanceUpdate() {
    StatusBar::shared().setHidden(prefersStatusBarHidden());
    StatusBar::shared().setStyle(preferredStatusBarStyle());
    return true;
}

bool VLMViewController::supportsOrientation(int code) const {
    return std::find(supportedOrientations_.begin(), supportedOrientations_.end(), code) !=
           supportedOrientations_.end();
}

// --- lifecycle ---

bool VLMViewController::checkAndReinitViewUrl() {
    // Returns true only when an engine exists and its page is empty or about:blank; the start page
    // is then reloaded if it resolves. Each lifecycle handler calls this first, so the document
    // event that follows reaches a loaded page.
    if (!webViewEngine_) return false;
    if (!isUrlEmpty(webViewEngine_->URL())) return false;
    if (auto url = appUrl(); url && !url->empty())
        webViewEngine_->loadRequestWithTimeout(*url, startRequestTimeout_);
    return true;
}

void VLMViewController::onAppWillResignActive() {
    checkAndReinitViewUrl();
    commandDelegate_->evalJs("velmora.fireDocumentEvent('resign');", false);
}

void VLMViewController::onAppWillEnterForeground() {
    checkAndReinitViewUrl();
    commandDelegate_->evalJs("velmora.fireDocumentEvent('resume');", true);
}

void VLMViewController::onAppDidBecomeActive() {
    checkAndReinitViewUrl();
    commandDelegate_->evalJs("velmora.fireDocumentEvent('active');", true);
}

void VLMViewController::onAppDidEnterBackground() {
    checkAndReinitViewUrl();
    commandDelegate_->evalJs("velmora.fireDocumentEvent('pause', null, true);", false);
}

void VLMViewController::onAppWillTerminate() {
    // The application container's tmp/, never the system's.
    std::filesystem::path tmp = AppContainer::tmp();
    std::error_code ec;
    // A missing tmp folder simply ends the clean-up. Entries are collected first so removing them
    // does not disturb the directory iteration. A listing error ends the list early, and each
    // failed removal is logged and skipped.
    if (!std::filesystem::is_directory(tmp, ec)) return;
    std::vector<std::filesystem::path> entries;
    for (auto it = std::filesystem::directory_iterator(tmp, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        std::error_code removeError;
        std::filesystem::remove_all(entry, removeError);
        if (removeError) logf("Failed to delete: {} (error: {})", entry.string(), removeError.message());
    }
}

} // namespace tessarin
