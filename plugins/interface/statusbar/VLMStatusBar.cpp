/*
 * Keeps the platform status bar, a coloured strip behind it and the web view's top offset in step
 * with page actions and settings. pluginInitialize reads the Info dictionary's
 * view-controller-based flag, which routes style and visibility changes either through the host
 * view controller or straight to StatusBar. It starts with the bar overlaying the web view,
 * applies the colour and style settings, and subscribes to visibility, frame, appear and tap
 * notifications. The _ready action stores the callback id that later carries visibility changes
 * and tap events with keepCallback set, until onReset drops it. showStrip shows the strip only
 * when it is in the hierarchy and not hidden.
 */
#include "plugins/interface/statusbar/VLMStatusBar.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMSettings.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/StatusBar.h"

namespace tessarin {
namespace {

// Case-insensitive; the two black names map to light content, and unknown text gives nullopt, so
// setStatusBarStyle changes nothing.
std::optional<int> styleFromText(const std::string& text) {
    std::string lower = lowercase(text);
    if (lower == "default") return StatusBar::kStyleDefault;
    if (lower == "lightcontent" || lower == "blacktranslucent" || lower == "blackopaque")
        return StatusBar::kStyleLightContent;
    return std::nullopt;
}

} // namespace

VLMStatusBar::VLMStatusBar(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("_ready", &VLMStatusBar::_ready);
    registerAction("overlaysWebView", &VLMStatusBar::overlaysWebView);
    registerAction("styleDefault", &VLMStatusBar::styleDefault);
    registerAction("styleLightContent", &VLMStatusBar::styleLightContent);
    registerAction("styleBlackTranslucent", &VLMStatusBar::styleBlackTranslucent);
    registerAction("styleBlackOpaque", &VLMStatusBar::styleBlackOpaque);
    registerAction("backgroundColorByName", &VLMStatusBar::backgroundColorByName);
    registerAction("backgroundColorByHexString", &VLMStatusBar::backgroundColorByHexString);
    registerAction("hide", &VLMStatusBar::hide);
    registerAction("show", &VLMStatusBar::show);
}

VLMStatusBar::~VLMStatusBar() {
    // The strip exists while the plugin lives.
    StatusBar::shared().reset();
}

// Keys are lowercased before lookup, so "StatusBarStyle" is looked up as "statusbarstyle".
const Value* VLMStatusBar::settingForKey(std::string_view key) {
    auto host = viewController();
    return host ? host->settings().velmoraSettingForKey(lowercase(key)) : nullptr;
}

void VLMStatusBar::pluginInitialize() {
    StatusBar& bar = StatusBar::shared();
    if (auto host = viewController()) {
        const Dict& info = host->bundle().infoDictionary();
        auto it = info.find("UIViewControllerBasedStatusBarAppearance");
        // A missing key or a value boolOr cannot read counts as true; without a host the flag is
        // left as it was.
        uiviewControllerBasedStatusBarAppearance_ = it == info.end() || it->second.boolOr(true);
    }

    // Seeded with the current state so the observer below reports only real visibility changes.
    lastHidden_ = bar.hidden();
    observe(StatusBar::kDidChangeNotification, nullptr, [this](const Notification&) {
        bool hidden = StatusBar::shared().hidden();
        if (hidden == lastHidden_) return;
        lastHidden_ = hidden;
        updateIsVisible(!hidden);
    });
    observe(kStatusBarFrameDidChangeNotification, nullptr,
            [this](const Notification&) { frameChangeTimer_.start(0.1, [this] { resizeWebView(); }); });
    observe(VLMViewWillAppearNotification, nullptr, [this](const Notification&) { resizeWebView(); });
    observe(StatusBar::kTappedNotification, nullptr, [this](const Notification&) { fireTappedEvent(); });

    // Set directly, not through the setter, so no strip update happens here; the resizeWebView at
    // the end applies a top of 0.
    statusBarOverlaysWebView_ = true;
    initializeStatusBarBackgroundView();
    bar.setPresent(true);

    // An invalid colour is logged and leaves the stored strip colour unchanged.
    if (const Value* color = settingForKey("StatusBarBackgroundColor"); color && color->isString())
        _backgroundColorByHexString(color->asString());
    if (const Value* style = settingForKey("StatusBarStyle"); style && style->isString())
        setStatusBarStyle(style->asString());

    if (auto host = viewController())
        defaultScrollToTop_ = host->settings().velmoraBoolSettingForKey("StatusBarDefaultScrollToTop", false);
    // Records the bar's present visibility rather than assuming it is shown.
    statusBarVisible_ = !bar.hidden();
    resizeWebView();
}

void VLMStatusBar::onReset() {
    // After a reset no events reach the page until it calls _ready again.
    eventsCallbackId_.reset();
}

// --- events ---

void VLMStatusBar::updateIsVisible(bool visible) {
    // Nothing is sent before the page has called _ready.
    if (!eventsCallbackId_) return;
    auto result = VLMPluginResult::resultWithStatusMessageAsBool(OK, visible);
    result.setKeepCallbackAsBool(true);
    sendPluginResult(result, *eventsCallbackId_);
}

void VLMStatusBar::fireTappedEvent() {
    if (eventsCallbackId_) {
        auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(OK, Dict{{"type", "tap"}});
        result.setKeepCallbackAsBool(true);
        sendPluginResult(result, *eventsCallbackId_);
    }
    // Scrolling to the top happens whether or not a callback is registered.
    if (defaultScrollToTop_)
        if (auto delegate = commandDelegate()) delegate->evalJs("window.scrollTo(0, 0);");
}

// --- actions ---

void VLMStatusBar::_ready(const VLMInvokedUrlCommand& command) {
    // The stored callback immediately receives the current visibility.
    eventsCallbackId_ = command.callbackId();
    updateIsVisible(!StatusBar::shared().hidden());
    // Only an explicit non-null setting applies; the extra resize covers an unchanged value, where
    // the setter returns early without resizing.
    if (const Value* overlays = settingForKey("StatusBarOverlaysWebView"); overlays && !overlays->isNull()) {
        setStatusBarOverlaysWebView(overlays->boolOr(false));
        if (statusBarOverlaysWebView_) resizeWebView();
    }
}

void VLMStatusBar::overlaysWebView(const VLMInvokedUrlCommand& command) {
    // Booleans and numbers count by their value; anything else overlays.
    OptionalValue raw = command.argumentAtIndex(0);
    // Example: false or 0 stops the overlay; a string, null or missing argument overlays.
    bool overlays = raw && (raw->isBool() || raw->isNumber()) ? raw->boolOr(true) : true;
    setStatusBarOverlaysWebView(overlays);
}

void VLMStatusBar::styleDefault(const VLMInvokedUrlCommand&) {
    setStyleForStatusBar(StatusBar::kStyleDefault);
}
void VLMStatusBar::styleLightContent(const VLMInvokedUrlCommand&) {
    setStyleForStatusBar(StatusBar::kStyleLightContent);
}
// Both black styles map to light content, the same as styleLightContent.
void VLMStatusBar::styleBlackTranslucent(const VLMInvokedUrlCommand&) {
    setStyleForStatusBar(StatusBar::kStyleLightContent);
}
void VLMStatusBar::styleBlackOpaque(const VLMInvokedUrlCommand&) {
    setStyleForStatusBar(StatusBar::kStyleLightContent);
}

void VLMStatusBar::backgroundColorByName(const VLMInvokedUrlCommand& command) {
    // Missing argument means "black"; an unknown name is logged and nothing changes.
    Value name = command.argumentAtIndex(0, Value("black"), Value::Kind::String);
    auto color = classicNamedColor(name.asString());
    if (!color) {
        logf("VLMStatusBar: no colour named \"{}\"", name.asString());
        return;
    }
    // Kept as the strip colour, so a strip rebuilt later keeps it.
    statusBarBackgroundColor_ = *color;
    StatusBar::shared().setStripColor(*color);
}

void VLMStatusBar::backgroundColorByHexString(const VLMInvokedUrlCommand& command) {
    Value text = command.argumentAtIndex(0, Value("#000000"), Value::Kind::String);
    _backgroundColorByHexString(text.asString());
}

void VLMStatusBar::hide(const VLMInvokedUrlCommand&) {
    // The wish is recorded even when the bar is already hidden and nothing else happens.
    statusBarVisible_ = false;
    if (StatusBar::shared().hidden()) return;
    hideStatusBar();
    // Taking the strip out of the hierarchy and marking it hidden makes showStrip hide it.
    stripInHierarchy_ = false;
    resizeWebView();
    stripHidden_ = true;
    showStrip();
}

void VLMStatusBar::show(const VLMInvokedUrlCommand&) {
    statusBarVisible_ = true;
    if (StatusBar::shared().hidden()) {
        showStatusBar();
        resizeWebView();
        // The strip re-enters the hierarchy only when the bar does not overlay the web view.
        if (!statusBarOverlaysWebView_) stripInHierarchy_ = true;
        stripHidden_ = false;
        showStrip();
    }
}

// --- internals ---

void VLMStatusBar::showStrip() {
    StatusBar::shared().setStripShown(stripInHierarchy_ && !stripHidden_);
}

void VLMStatusBar::initializeStatusBarBackgroundView() {
    StatusBar::shared().setStripColor(statusBarBackgroundColor_);
}

void VLMStatusBar::setStatusBarOverlaysWebView(bool overlays) {
    // An unchanged value returns at once, without a resize or strip update.
    if (overlays == statusBarOverlaysWebView_) return;
    statusBarOverlaysWebView_ = overlays;
    resizeWebView();
    if (overlays) {
        stripInHierarchy_ = false;
    } else {
        // The stored colour is re-applied before the strip joins, so it shows the last chosen
        // colour.
        initializeStatusBarBackgroundView();
        stripInHierarchy_ = true;
    }
    showStrip();
}

void VLMStatusBar::resizeWebView() {
    // Example: not overlaying with a 20-tall bar frame puts the web view's top at 20.
    StatusBar& bar = StatusBar::shared();
    // The desktop has no safe-area inset at the top, so an overlaid page starts at 0.
    bar.setWebViewTop(statusBarOverlaysWebView_ ? 0 : bar.frameHeight());
}

void VLMStatusBar::refreshStatusBarAppearance() {
    if (auto host = viewController()) host->setNeedsStatusBarAppearanceUpdate();
}

void VLMStatusBar::setStyleForStatusBar(int style) {
    // View-controller-based: the host records the style and an appearance update is requested;
    // otherwise StatusBar takes it directly.
    if (uiviewControllerBasedStatusBarAppearance_) {
        if (auto host = viewController()) host->sb_setStatusBarStyle(style);
        refreshStatusBarAppearance();
    } else {
        StatusBar::shared().setStyle(style);
    }
}

void VLMStatusBar::setStatusBarStyle(const std::string& style) {
    if (auto value = styleFromText(style)) setStyleForStatusBar(*value);
}

void VLMStatusBar::_backgroundColorByHexString(const std::string& text) {
    // Only "#" and six hexadecimal digits name a colour; anything else changes nothing.
    auto color = parseHexColor(text);
    if (!color) {
        logf("VLMStatusBar: \"{}\" is no colour (\"#\" and six hexadecimal digits)", text);
        return;
    }
    statusBarBackgroundColor_ = *color;
    StatusBar::shared().setStripColor(*color);
}

// Routed the same way as styles: through the host and an appearance update, or straight to
// StatusBar.
void VLMStatusBar::hideStatusBar() {
    if (uiviewControllerBasedStatusBarAppearance_) {
        if (auto host = viewController()) host->sb_setHideStatusBar(true);
        refreshStatusBarAppearance();
    } else {
        StatusBar::shared().setHidden(true);
    }
}

void VLMStatusBar::showStatusBar() {
    if (uiviewControllerBasedStatusBarAppearance_) {
        if (auto host = viewController()) host->sb_setHideStatusBar(false);
        refreshStatusBarAppearance();
    } else {
        StatusBar::shared().setHidden(false);
    }
}

} // namespace tessarin
