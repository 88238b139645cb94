/*
 * Maps each haptic action to a feedback name, looks up that name's theme event in a fixed table,
 * and asks the platform feedback service to play it, logging whether it played. Every action
 * answers OK whether or not anything played. The one exception is a selection change sent without
 * an active gesture. The gesture actions share one atomic flag: start sets it, end clears it, and
 * changed plays only while it is set.
 */
#include "plugins/interface/system/TapticEngine.h"

#include "platform/HapticFeedback.h"
#include "platform/Log.h"

namespace tessarin {
namespace {

// The phone's feedback kinds and the event of the feedback theme's naming spec each plays: notifications
// by their meaning, selections as a key's release, impacts as a key's press, and the three fixed
// patterns (peek, pop, a triple "no") by their strength.
struct FeedbackEvent {
    std::string_view feedback;
    std::string_view event;
};
constexpr FeedbackEvent kFeedbackEvents[] = {
    {"notification.success", "message-new-instant"},
    {"notification.warning", "battery-caution"},
    {"notification.error", "phone-failure"},
    {"selection", "button-released"},
    {"impact.light", "button-pressed"},
    {"impact.medium", "button-pressed"},
    {"impact.heavy", "button-pressed"},
    {"impact.soft", "button-pressed"},
    {"impact.rigid", "button-pressed"},
    {"weakBoom", "button-pressed"},
    {"strongBoom", "window-close"},
    {"burst", "phone-failure"},
};

// Key `key` of the options dictionary at index 0 as text; options that are not a dictionary are absent.
std::string option(const VLMInvokedUrlCommand& command, std::string_view key) {
    OptionalValue options = command.argumentAtIndex(0);
    if (!options || !options->isDict()) return {};
    const Value* value = options->find(key);
    // A key that is missing or is not text reads as an empty string, which the callers treat the
    // same as an unknown value.
    return value && value->isString() ? value->asString() : std::string();
}

} // namespace

// Scans the table in order; a feedback name that is not in it gives an empty event.
std::string TapticEngine::eventFor(std::string_view feedback) {
    for (const auto& entry : kFeedbackEvents)
        if (entry.feedback == feedback) return std::string(entry.event);
    return {};
}

TapticEngine::TapticEngine(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("notification", &TapticEngine::notification);
    registerAction("selection", &TapticEngine::selection);
    registerAction("gestureSelectionStart", &TapticEngine::gestureSelectionStart);
    registerAction("gestureSelectionChanged", &TapticEngine::gestureSelectionChanged);
    registerAction("gestureSelectionEnd", &TapticEngine::gestureSelectionEnd);
    registerAction("impact", &TapticEngine::impact);
    registerAction("weakBoom", &TapticEngine::weakBoom);
    registerAction("strongBoom", &TapticEngine::strongBoom);
    registerAction("burst", &TapticEngine::burst);
}

// With no feedback service the event is only logged. Otherwise the outcome arrives later in the
// trigger callback, which holds its own copies of both names for the log line.
void TapticEngine::play(const std::string& feedback) {
    std::string event = eventFor(feedback);
    HapticFeedback* haptics = HapticFeedback::current();
    if (!haptics) {
        logf("TapticEngine: {} ({}): no feedback service", feedback, event);
        return;
    }
    haptics->trigger(event, [feedback, event](bool played) {
        logf("TapticEngine: {} ({}) {}", feedback, event,
             played ? "played" : "not played: no feedback device");
    });
}

void TapticEngine::ok(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

// Only "warning" and "error" are recognised. An absent, non-text or unknown type plays the success
// feedback.
void TapticEngine::notification(const VLMInvokedUrlCommand& command) {
    std::string type = option(command, "type");
    play(type == "warning" ? "notification.warning"
         : type == "error" ? "notification.error"
                           : "notification.success");
    ok(command);
}

void TapticEngine::selection(const VLMInvokedUrlCommand& command) {
    play("selection");
    ok(command);
}

void TapticEngine::gestureSelectionStart(const VLMInvokedUrlCommand& command) {
    // Preparing wakes the motor on a phone; the daemon needs no warning.
    selectionGenerator_.store(true);
    ok(command);
}

void TapticEngine::gestureSelectionChanged(const VLMInvokedUrlCommand& command) {
    // Before any gestureSelectionStart, or after gestureSelectionEnd, the change is refused with
    // ERROR and nothing plays.
    if (!selectionGenerator_.load()) {
        sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Invoke gestureSelectionStart first"),
            command);
        return;
    }
    play("selection");
    ok(command);
}

void TapticEngine::gestureSelectionEnd(const VLMInvokedUrlCommand& command) {
    selectionGenerator_.store(false);
    ok(command);
}

void TapticEngine::impact(const VLMInvokedUrlCommand& command) {
    std::string style = option(command, "style");
    // Absent and unknown styles fall back to medium: "heavy" plays impact.heavy and "bogus" plays
    // impact.medium. Both of those map to the button-pressed event.
    bool known = style == "light" || style == "heavy" || style == "soft" || style == "rigid";
    play("impact." + (known ? style : std::string("medium")));
    ok(command);
}

void TapticEngine::weakBoom(const VLMInvokedUrlCommand& command) {
    play("weakBoom");
    ok(command);
}

void TapticEngine::strongBoom(const VLMInvokedUrlCommand& command) {
    play("strongBoom");
    ok(command);
}

void TapticEngine::burst(const VLMInvokedUrlCommand& command) {
    play("burst");
    ok(command);
}

} // namespace tessarin
