/*
 * Answers the page's accessibility questions from the platform's AccessibilitySettings, sets and
 * follows the text zoom, relays notifications for a screen reader, and keeps an optional listener
 * that gets the full status whenever it changes. Queries and zoom commands are handed to the
 * command delegate's background runner and answered from there; script evaluation and notification
 * posts go through the run loop. The listener's callback id and status observer are shared between
 * threads under mutex_: start installs them, and stopListening, from stop, a reset or destruction,
 * takes them out and sends a last, closing status.
 */
#include "plugins/interface/accessibility/VLMMobileAccessibility.h"

#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "values/Json.h"

#include <cmath>
#include <fmt/format.h>

namespace tessarin {
namespace {

// Puts the text into an assertive live region of the page (made once, out of sight) and answers whether
// the region now holds it.
std::string announcementScript(const std::string& text) {
    // The text is embedded as a JSON literal, so quotes and line breaks in it stay part of the
    // string. Emptying the region before setting it makes a repeat of the same text a change of
    // content too.
    return fmt::format(
        "(function(t){{var r=document.getElementById('vlm-accessibility-announcer');"
        "if(!r){{r=document.createElement('div');r.id='vlm-accessibility-announcer';"
        "r.setAttribute('aria-live','assertive');r.setAttribute('aria-atomic','true');r.setAttribute('role','"
        "alert');"
        "r.style.cssText='position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);"
        "white-space:nowrap;left:-10000px';(document.body||document.documentElement).appendChild(r);}}"
        "r.textContent='';r.textContent=t;return r.textContent===t;}})({})",
        json::toJson(Value(text)));
}

} // namespace

// Each action name matches a method; the thirteen status names are also the keys of
// statusDictionary.
VLMMobileAccessibility::VLMMobileAccessibility(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("isScreenReaderRunning", &VLMMobileAccessibility::isScreenReaderRunning);
    registerAction("isBoldTextEnabled", &VLMMobileAccessibility::isBoldTextEnabled);
    registerAction("isClosedCaptioningEnabled", &VLMMobileAccessibility::isClosedCaptioningEnabled);
    registerAction("isDarkerSystemColorsEnabled", &VLMMobileAccessibility::isDarkerSystemColorsEnabled);
    registerAction("isGrayscaleEnabled", &VLMMobileAccessibility::isGrayscaleEnabled);
    registerAction("isGuidedAccessEnabled", &VLMMobileAccessibility::isGuidedAccessEnabled);
    registerAction("isInvertColorsEnabled", &VLMMobileAccessibility::isInvertColorsEnabled);
    registerAction("isMonoAudioEnabled", &VLMMobileAccessibility::isMonoAudioEnabled);
    registerAction("isReduceMotionEnabled", &VLMMobileAccessibility::isReduceMotionEnabled);
    registerAction("isReduceTransparencyEnabled", &VLMMobileAccessibility::isReduceTransparencyEnabled);
    registerAction("isSpeakScreenEnabled", &VLMMobileAccessibility::isSpeakScreenEnabled);
    registerAction("isSpeakSelectionEnabled", &VLMMobileAccessibility::isSpeakSelectionEnabled);
    registerAction("isSwitchControlRunning", &VLMMobileAccessibility::isSwitchControlRunning);
    registerAction("getTextZoom", &VLMMobileAccessibility::getTextZoom);
    registerAction("setTextZoom", &VLMMobileAccessibility::setTextZoom);
    registerAction("updateTextZoom", &VLMMobileAccessibility::updateTextZoom);
    registerAction("postNotification", &VLMMobileAccessibility::postNotification);
    registerAction("start", &VLMMobileAccessibility::start);
    registerAction("stop", &VLMMobileAccessibility::stop);
}

// Destruction answers any listener one last time, with its callback closed.
VLMMobileAccessibility::~VLMMobileAccessibility() {
    stopListening();
}

void VLMMobileAccessibility::pluginInitialize() {
    // Only the background watch is installed here; the status listener waits for start.
    observeBackground();
}

void VLMMobileAccessibility::onReset() {
    // On reset the listener is closed just as by stop: a last status, then no more.
    stopListening();
}

// Background, then foreground, then the next activation: 0.1 s later the listener hears the settings
// that changed while the application was away. Main thread.
void VLMMobileAccessibility::observeBackground() {
    // lifecycleObservation_ holds one observer at a time: the background one is replaced by the
    // foreground one, which installs the background one again when it fires.
    lifecycleObservation_ = NotificationCenter::defaultCenter().addObserver(
        AppNotification::DidEnterBackground, nullptr, [this](const Notification&) {
            lifecycleObservation_ = NotificationCenter::defaultCenter().addObserver(
                AppNotification::WillEnterForeground, nullptr, [this](const Notification&) {
                    observeBackground();
                    activationObservation_ = NotificationCenter::defaultCenter().addObserver(
                        AppNotification::DidBecomeActive, nullptr, [this](const Notification&) {
                            // The activation observer resets its own token, so only the first
                            // activation after each return starts the timer.
                            activationObservation_.reset();
                            // sendStatus reads and sends nothing when no listener is registered.
                            returnTimer_.start(0.1, [this] { sendStatus(true); });
                        });
                });
        });
}

AccessibilityStatus VLMMobileAccessibility::readStatus() const {
    auto settings = AccessibilitySettings::current();
    // Without current settings a default-constructed status is reported.
    return settings ? settings->status() : AccessibilityStatus{};
}

Dict VLMMobileAccessibility::statusDictionary(const AccessibilityStatus& s) {
    // A status with only grayscale on gives isGrayscaleEnabled true and the other twelve keys
    // false.
    return Dict{
        {"isBoldTextEnabled", s.boldText},
        {"isClosedCaptioningEnabled", s.closedCaptioning},
        {"isDarkerSystemColorsEnabled", s.darkerSystemColors},
        {"isGrayscaleEnabled", s.grayscale},
        {"isGuidedAccessEnabled", s.guidedAccess},
        {"isInvertColorsEnabled", s.invertColors},
        {"isMonoAudioEnabled", s.monoAudio},
        {"isReduceMotionEnabled", s.reduceMotion},
        {"isReduceTransparencyEnabled", s.reduceTransparency},
        {"isSpeakScreenEnabled", s.speakScreen},
        {"isSpeakSelectionEnabled", s.speakSelection},
        {"isSwitchControlRunning", s.switchControl},
        {"isScreenReaderRunning", s.screenReader},
    };
}

void VLMMobileAccessibility::sendStatus(bool keepCallback) {
    std::optional<std::string> id;
    {
        // The id is copied under mutex_ and the answer sent after the lock is released, so sending
        // never happens while holding it.
        std::lock_guard lock(mutex_);
        id = callbackId_;
    }
    if (!id) return;
    auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(OK, statusDictionary(readStatus()));
    // True keeps the listener's callback open for later statuses; stopListening sends false to
    // close it.
    result.setKeepCallbackAsBool(keepCallback);
    sendPluginResult(result, *id);
}

// --- single queries ---

void VLMMobileAccessibility::query(const VLMInvokedUrlCommand& command, Query flag) {
    // Without a command delegate the query is never answered.
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto self = std::static_pointer_cast<VLMMobileAccessibility>(shared_from_this());
    delegate->runInBackground([self, command, flag] {
        // flag is a pointer to a member of AccessibilityStatus: isGrayscaleEnabled passes
        // &AccessibilityStatus::grayscale, so value is readStatus().grayscale and the same member
        // of flags_ is updated.
        bool value = self->readStatus().*flag;
        {
            // flags_ is written under mutex_ because queries run on the background runner and may
            // overlap.
            std::lock_guard lock(self->mutex_);
            self->flags_.*flag = value;
        }
        self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsBool(OK, value), command);
    });
}

void VLMMobileAccessibility::isScreenReaderRunning(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::screenReader);
}
void VLMMobileAccessibility::isBoldTextEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::boldText);
}
void VLMMobileAccessibility::isClosedCaptioningEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::closedCaptioning);
}
void VLMMobileAccessibility::isDarkerSystemColorsEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::darkerSystemColors);
}
void VLMMobileAccessibility::isGrayscaleEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::grayscale);
}
void VLMMobileAccessibility::isGuidedAccessEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::guidedAccess);
}
void VLMMobileAccessibility::isInvertColorsEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::invertColors);
}
void VLMMobileAccessibility::isMonoAudioEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::monoAudio);
}
void VLMMobileAccessibility::isReduceMotionEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::reduceMotion);
}
void VLMMobileAccessibility::isReduceTransparencyEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::reduceTransparency);
}
void VLMMobileAccessibility::isSpeakScreenEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::speakScreen);
}
void VLMMobileAccessibility::isSpeakSelectionEnabled(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::speakSelection);
}
void VLMMobileAccessibility::isSwitchControlRunning(const VLMInvokedUrlCommand& c) {
    query(c, &AccessibilityStatus::switchControl);
}

// --- text zoom ---

void VLMMobileAccessibility::mSetTextZoom(double zoom) {
    // The percentage is kept as a scale: 150 becomes 1.5.
    mFontScale_.store(zoom / 100);
    // The {:f} format writes six decimals, so 150 gives the style value 150.000000%.
    if (auto delegate = commandDelegate())
        delegate->evalJs(fmt::format(
            "document.getElementsByTagName('body')[0].style.webkitTextSizeAdjust= '{:f}%'", zoom));
    // WebKitGTK ignores the text size adjustment; the web view's text-only zoom does the work.
    void* view = webView();
    // The view pointer and scale are captured by value, and the notification is posted from the
    // run loop rather than from the background runner that calls this.
    runloop::post([view, scale = zoom / 100] {
        NotificationCenter::defaultCenter().post(AccessibilitySettings::kTextZoomNotification, view, scale);
    });
}

void VLMMobileAccessibility::getTextZoom(const VLMInvokedUrlCommand& command) {
    // Read on the calling thread and rounded to a whole percentage: a scale of 1.125 answers 113.
    double zoom = std::round(mFontScale_.load() * 100);
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto self = shared_from_this();
    delegate->runInBackground([self, command, zoom] {
        self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDouble(OK, zoom), command);
    });
}

void VLMMobileAccessibility::setTextZoom(const VLMInvokedUrlCommand& command) {
    OptionalValue value = command.argumentAtIndex(0);
    // A missing or null zoom gets no answer at all, not even an error.
    if (!value || value->isNull()) return;
    // Strings, infinities, NaN, zero and negatives are refused: "120" as text is an error while
    // 120 is accepted.
    if (!value->isNumber() || !std::isfinite(value->numberOr(0)) || value->numberOr(0) <= 0) {
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                             ERROR, "setTextZoom needs a zoom percentage: a positive finite number"),
                         command);
        return;
    }
    double zoom = value->numberOr(100);
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto self = std::static_pointer_cast<VLMMobileAccessibility>(shared_from_this());
    // The zoom is applied and answered from the background runner; the answer echoes the requested
    // percentage.
    delegate->runInBackground([self, command, zoom] {
        self->mSetTextZoom(zoom);
        self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDouble(OK, zoom), command);
    });
}

void VLMMobileAccessibility::updateTextZoom(const VLMInvokedUrlCommand& command) {
    auto settings = AccessibilitySettings::current();
    // Uses the platform's preferred body size, or kBodyPointSize when no settings are current.
    double points = settings ? settings->preferredBodyPointSize() : AccessibilitySettings::kBodyPointSize;
    // The scale is held in single precision, as the preferred font's size is.
    float scale = static_cast<float>(points * 0.0625);
    // 0.0625 is one sixteenth: 17 points give a scale of 1.0625 and a zoom of round(106.25) = 106.
    double zoom = std::round(static_cast<double>(scale) * 100);
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto self = std::static_pointer_cast<VLMMobileAccessibility>(shared_from_this());
    delegate->runInBackground([self, command, zoom, scale] {
        // mSetTextZoom then stores zoom / 100 over this scale, so in the example the stored scale
        // ends as 1.06.
        self->mFontScale_.store(static_cast<double>(scale));
        self->mSetTextZoom(zoom);
        // Answers only when the command has a callback id; a call without one just applies the
        // zoom.
        if (command.callbackId())
            self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDouble(OK, zoom), command);
    });
}

// --- notifications ---

void VLMMobileAccessibility::postNotification(const VLMInvokedUrlCommand& command) {
    int code = static_cast<int>(command.argumentAtIndex(0, Value(0)).intOr(0));
    std::string text;
    // The text is read only when a second argument exists: a string is used as it is and any other
    // value as its JSON text, so 5 becomes "5".
    if (command.arguments().size() >= 2) {
        Value second = command.argumentAtIndex(1, Value(""));
        text = second.isString() ? second.asString() : json::toJson(second);
    }
    bool known =
        code == kScreenChanged || code == kLayoutChanged || code == kAnnouncement || code == kPageScrolled;
    // An unknown code, or no screen reader running, answers a bare error with no message.
    if (!known || !readStatus().screenReader) {
        sendPluginResult(VLMPluginResult::resultWithStatus(ERROR), command);
        return;
    }
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto self = std::static_pointer_cast<VLMMobileAccessibility>(shared_from_this());
    delegate->runInBackground([self, command, code, text] {
        // Announcements are answered later by announce, and only when the command has a callback
        // id; without one nothing is answered.
        if (code == kAnnouncement) {
            if (command.callbackId()) self->announce(text, *command.callbackId());
            return;
        }
        // The other codes are only logged here and answered as successful with the text.
        logf("VLMMobileAccessibility: notification {} posted", code);
        self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(
                                   OK, Dict{{"stringValue", text}, {"wasSuccessful", "true"}}),
                               command);
    });
}

void VLMMobileAccessibility::announce(std::string text, std::string callbackId) {
    // Held weakly, so a plugin gone before the script runs or finishes answers nothing.
    std::weak_ptr<VLMPlugin> weak = shared_from_this();
    // The script is started from the run loop, not from the background runner that called this.
    runloop::post([weak, text = std::move(text), callbackId = std::move(callbackId)] {
        auto self = weak.lock();
        auto engine = self ? self->webViewEngine() : nullptr;
        if (!engine) return;
        engine->evaluateJavaScript(
            announcementScript(text),
            [weak, text, callbackId](OptionalValue value, std::optional<std::string> error) {
                auto self = weak.lock();
                if (!self) return;
                // An evaluation error, no value or any non-boolean result counts as not held; the
                // answer's status is OK either way.
                bool held = !error && value && value->isBool() && value->asBool();
                self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(
                                           OK, Dict{{"stringValue", text}, {"wasSuccessful", held}}),
                                       callbackId);
            });
    });
}

// --- listener ---

void VLMMobileAccessibility::start(const VLMInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto self = std::static_pointer_cast<VLMMobileAccessibility>(shared_from_this());
    delegate->runInBackground([self, command] {
        {
            std::lock_guard lock(self->mutex_);
            // A second start takes over: its callback id replaces the earlier one, which gets no
            // further statuses.
            self->callbackId_ = command.callbackId();
            // The observer holds the plugin weakly, so it does not keep the plugin alive.
            std::weak_ptr<VLMMobileAccessibility> weak = self;
            self->statusObservation_ = NotificationCenter::defaultCenter().addObserver(
                AccessibilitySettings::kDidChangeNotification, nullptr, [weak](const Notification&) {
                    if (auto plugin = weak.lock()) plugin->sendStatus(true);
                });
        }
        // The first status answers start at once, with the callback kept open for the changes that
        // follow.
        auto result =
            VLMPluginResult::resultWithStatusMessageAsDictionary(OK, statusDictionary(self->readStatus()));
        result.setKeepCallbackAsBool(true);
        self->sendPluginResult(result, command);
    });
}

// The stop command itself gets no answer; the listener's callback receives the closing status
// instead.
void VLMMobileAccessibility::stop(const VLMInvokedUrlCommand&) {
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto self = std::static_pointer_cast<VLMMobileAccessibility>(shared_from_this());
    delegate->runInBackground([self] { self->stopListening(); });
}

void VLMMobileAccessibility::stopListening() {
    std::optional<std::string> id;
    ObserverToken observation;
    {
        std::lock_guard lock(mutex_);
        // Moving out of an optional leaves it engaged, so the reset below is what makes sendStatus
        // find no listener.
        id = std::move(callbackId_);
        callbackId_.reset();
        observation = std::move(statusObservation_);
    }
    // The observer is released and the last status sent only after the lock is dropped, so neither
    // runs while mutex_ is held; an observer call ends in sendStatus, which takes the same mutex.
    observation.reset();
    // With no listener registered nothing is sent, so a second call from stop, reset or
    // destruction sends nothing more.
    if (!id) return;
    auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(OK, statusDictionary(readStatus()));
    result.setKeepCallbackAsBool(false);
    sendPluginResult(result, *id);
}

} // namespace tessarin
