/*
 * Reads its settings once in pluginInitialize, then follows the platform's keyboard notifications:
 * will-show records the panel height as bottom padding, will-hide gives it back, and each padding
 * change ends in updateFrame. In native mode updateFrame insets the web view; in body and app-root
 * modes it asks the page to resize an element through Keyboard.fireOnResize. Page actions change
 * the accessory bar, panel style, resize mode and scroll pinning. Events reach the page as
 * evaluated Keyboard.fireOn* script calls through the command delegate, and are dropped when there
 * is none. Two one-shot timers delay the frame update and the hiding event.
 */
#include "plugins/interface/keyboard/VLMQuessaKeyboard.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "platform/DeviceOrientation.h"
#include "platform/KeyboardPanel.h"
#include "platform/Log.h"
#include "platform/StatusBar.h"

#include <any>
#include <fmt/format.h>

namespace tessarin {
namespace {

// A notification whose object is not a KeyboardFrame yields a zero frame, so height and duration
// both read as 0.
KeyboardFrame frameOf(const Notification& notification) {
    if (const auto* frame = std::any_cast<KeyboardFrame>(&notification.object)) return *frame;
    return {};
}

// Matching is exact and case-sensitive; any other text, the empty string included, yields
// `otherwise`.
unsigned modeFromText(const std::string& text, unsigned otherwise) {
    if (text == "quessa") return VLMQuessaKeyboard::kResizeQuessa;
    if (text == "body") return VLMQuessaKeyboard::kResizeBody;
    if (text == "native") return VLMQuessaKeyboard::kResizeNative;
    return otherwise;
}

} // namespace

VLMQuessaKeyboard::VLMQuessaKeyboard(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("hideFormAccessoryBar", &VLMQuessaKeyboard::hideFormAccessoryBar);
    registerAction("hide", &VLMQuessaKeyboard::hide);
    registerAction("setResizeMode", &VLMQuessaKeyboard::setResizeMode);
    registerAction("keyboardStyle", &VLMQuessaKeyboard::keyboardStyle);
    registerAction("disableScroll", &VLMQuessaKeyboard::disableScroll);
}

VLMQuessaKeyboard::~VLMQuessaKeyboard() {
    // The web view is not left shortened by a plugin that is gone.
    KeyboardPanel::shared().setWebViewBottomInset(0);
}

// Null without a host view controller; the key is passed as given, not lowercased.
const Value* VLMQuessaKeyboard::settingForKey(std::string_view key) {
    auto host = viewController();
    return host ? host->settings().velmoraSettingForKey(key) : nullptr;
}

void VLMQuessaKeyboard::pluginInitialize() {
    auto host = viewController();
    // Without a host an empty settings object stands in, so every bool lookup below falls back to
    // its default.
    VLMSettings empty;
    VLMSettings& settings = host ? host->settings() : empty;

    // ScrollEnabled defaults to false, so the page is pinned unless the setting turns scrolling
    // on.
    setDisableScroll(!settings.velmoraBoolSettingForKey("ScrollEnabled", false));
    observe(kStatusBarFrameDidChangeNotification, nullptr, [this](const Notification&) { updateFrame(); });

    keyboardResizes_ = kResizeNative;
    if (settings.velmoraBoolSettingForKey("KeyboardResize", true)) {
        const Value* mode = settingForKey("KeyboardResizeMode");
        // Example: KeyboardResizeMode "body" gives 2; a missing, non-string or unknown value falls
        // back to native (1).
        keyboardResizes_ = modeFromText(mode && mode->isString() ? mode->asString() : "", kResizeNative);
        logf("VLMQuessaKeyboard: resize mode {}", keyboardResizes_);
    } else {
        // KeyboardResize false gives mode 0 whatever KeyboardResizeMode says.
        keyboardResizes_ = kResizeNone;
        logf("VLMQuessaKeyboard: no resize");
    }

    setHideFormAccessoryBar(settings.velmoraBoolSettingForKey("HideKeyboardFormAccessoryBar", true));
    if (const Value* style = settingForKey("KeyboardStyle"); style && style->isString())
        setKeyboardStyle(lowercase(style->asString()));
    // KeyboardAppearanceDark wins over any KeyboardStyle applied just before it.
    if (settings.velmoraBoolSettingForKey("KeyboardAppearanceDark", false)) setKeyboardStyle("dark");

    observe(kKeyboardWillShowNotification, nullptr, [this](const Notification& n) {
        KeyboardFrame frame = frameOf(n);
        onKeyboardWillShow(frame.height, frame.animationDuration);
    });
    observe(kKeyboardDidShowNotification, nullptr,
            [this](const Notification& n) { onKeyboardDidShow(frameOf(n).height); });
    observe(kKeyboardWillHideNotification, nullptr, [this](const Notification&) { onKeyboardWillHide(); });
    observe(kKeyboardDidHideNotification, nullptr, [this](const Notification&) { onKeyboardDidHide(); });
}

// --- actions ---

void VLMQuessaKeyboard::hideFormAccessoryBar(const VLMInvokedUrlCommand& command) {
    // A missing or null argument leaves the setting as it is; a string or other non-bool,
    // non-number value turns hiding off.
    if (OptionalValue value = command.argumentAtIndex(0); value && !value->isNull())
        setHideFormAccessoryBar(value->isNumber() || value->isBool() ? value->boolOr(false) : false);
    // The reply carries the current value whether or not it changed.
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsBool(OK, hideFormAccessoryBar_), command);
}

void VLMQuessaKeyboard::hide(const VLMInvokedUrlCommand&) {
    // Ending the editing takes the focus from the element; the panel follows the focus.
    if (auto delegate = commandDelegate())
        delegate->evalJs("(function(e){if(e&&e!==document.body&&e.blur)e.blur();})(document.activeElement);");
}

void VLMQuessaKeyboard::setResizeMode(const VLMInvokedUrlCommand& command) {
    Value mode = command.argumentAtIndex(0, Value(), Value::Kind::String);
    // Unlike at initialization, a missing or unknown mode here falls back to none (0), not native.
    keyboardResizes_ = modeFromText(mode.isString() ? mode.asString() : "", kResizeNone);
}

void VLMQuessaKeyboard::keyboardStyle(const VLMInvokedUrlCommand& command) {
    Value style = command.argumentAtIndex(0, Value(), Value::Kind::String);
    // A missing or non-string argument resets the style to "light".
    setKeyboardStyle(style.isString() ? lowercase(style.asString()) : "light");
}

void VLMQuessaKeyboard::disableScroll(const VLMInvokedUrlCommand& command) {
    OptionalValue value = command.argumentAtIndex(0);
    // A missing or null argument leaves scrolling as it is.
    if (!value || value->isNull()) return;
    setDisableScroll(value->boolOr(false));
}

// --- keyboard events ---

void VLMQuessaKeyboard::onKeyboardWillShow(double height, double duration) {
    // A show that follows a will-hide quickly cancels the pending fireOnHiding, so the page does
    // not hear "hiding" after "showing".
    hidingTimer_.cancel();
    // The padding lands after the animation plus 0.2 s; a 0.25 s animation gives a 0.45 s delay.
    setKeyboardHeight(static_cast<int>(height), duration + 0.2);
    // The stored style is re-applied to the panel on every show.
    setKeyboardStyle(keyboardStyle_);
    if (auto delegate = commandDelegate())
        delegate->evalJs(fmt::format("Keyboard.fireOnShowing({});", static_cast<int>(height)));
}

void VLMQuessaKeyboard::onKeyboardDidShow(double height) {
    if (auto delegate = commandDelegate())
        delegate->evalJs(fmt::format("Keyboard.fireOnShow({});", static_cast<int>(height)));
}

void VLMQuessaKeyboard::onKeyboardWillHide() {
    // Whatever the mode now is, the height the keyboard took is given back.
    setPaddingBottom(0, 0.01);
    // A later will-hide replaces the pending one instead of orphaning it.
    hidingTimer_.start(0, [this] { fireOnHiding(); });
}

void VLMQuessaKeyboard::onKeyboardDidHide() {
    if (auto delegate = commandDelegate()) delegate->evalJs("Keyboard.fireOnHide();");
}

void VLMQuessaKeyboard::fireOnHiding() {
    if (auto delegate = commandDelegate()) delegate->evalJs("Keyboard.fireOnHiding();");
}

// --- frame ---

void VLMQuessaKeyboard::setKeyboardHeight(int height, double delay) {
    // In mode 0 the height is never recorded, so no frame update follows a show.
    if (keyboardResizes_ != kResizeNone) setPaddingBottom(height, delay);
}

void VLMQuessaKeyboard::setPaddingBottom(int padding, double delay) {
    // An unchanged padding returns before touching the timer, so a pending update for that same
    // value still runs.
    if (padding == paddingBottom_) return;
    paddingBottom_ = padding;
    // A newer padding cancels any pending update, so only the latest value is applied.
    frameTimer_.cancel();
    if (delay > 0)
        frameTimer_.start(delay, [this] { updateFrame(); });
    else
        updateFrame();
}

void VLMQuessaKeyboard::updateFrame() {
    logf("VLMQuessaKeyboard: updating frame");
    // Only mode 1 shortens the web view; every other mode leaves it at full height, so a mode change
    // while the keyboard is up cannot leave it shortened.
    KeyboardPanel::shared().setWebViewBottomInset(keyboardResizes_ == kResizeNative ? paddingBottom_ : 0);
    if (keyboardResizes_ == kResizeBody || keyboardResizes_ == kResizeQuessa) {
        // Example: padding 300 with a status bar frame 40 tall gives 320; any other bar height
        // adds nothing.
        int padding = paddingBottom_ + (StatusBar::shared().frameHeight() == 40 ? 20 : 0);
        int windowHeight = static_cast<int>(DeviceOrientation::shared().windowHeight());
        // The element is passed as script text, so the page receives the element itself, not its
        // name.
        const char* element =
            keyboardResizes_ == kResizeBody ? "document.body" : "document.querySelector('qsa-app')";
        if (auto delegate = commandDelegate())
            delegate->evalJs(
                fmt::format("Keyboard.fireOnResize({}, {}, {});", padding, windowHeight, element));
    }
}

// --- settings ---

void VLMQuessaKeyboard::setKeyboardStyle(const std::string& style) {
    // Any style other than "dark", empty included, sets the light panel; the text is stored as
    // given.
    KeyboardPanel::shared().setDark(style == "dark");
    keyboardStyle_ = style;
}

void VLMQuessaKeyboard::setHideFormAccessoryBar(bool hide) {
    // Unchanged values are skipped, so the panel is only told about real changes.
    if (hide == hideFormAccessoryBar_) return;
    hideFormAccessoryBar_ = hide;
    KeyboardPanel::shared().setAccessoryBarHidden(hide);
}

void VLMQuessaKeyboard::setDisableScroll(bool disable) {
    if (disable == disableScroll_) return;
    disableScroll_ = disable;
    // Posts the pin-scroll notification carrying the web view and the flag; listeners of that
    // notification do the pinning.
    NotificationCenter::defaultCenter().post(KeyboardPanel::kPinScrollNotification, webView(), disable);
}

} // namespace tessarin
