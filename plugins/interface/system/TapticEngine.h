#pragma once
// TapticEngine: haptic feedback through the desktop's feedback daemon (platform/HapticFeedback.h). Each
// action plays one event of the feedback theme (the table in the source); a machine without a daemon or
// a motor stays silent and the page still gets OK, as a phone without a motor does. Options that are
// not dictionaries count as absent. Main thread.

#include "bridge/VLMPlugin.h"

#include <atomic>
#include <string>

namespace tessarin {

class TapticEngine : public VLMPlugin {
public:
    explicit TapticEngine(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void notification(const VLMInvokedUrlCommand& command);
    void selection(const VLMInvokedUrlCommand& command);
    void gestureSelectionStart(const VLMInvokedUrlCommand& command);
    void gestureSelectionChanged(const VLMInvokedUrlCommand& command);
    void gestureSelectionEnd(const VLMInvokedUrlCommand& command);
    void impact(const VLMInvokedUrlCommand& command);
    void weakBoom(const VLMInvokedUrlCommand& command);
    void strongBoom(const VLMInvokedUrlCommand& command);
    void burst(const VLMInvokedUrlCommand& command);

    // The feedback event each kind of feedback plays.
    static std::string eventFor(std::string_view feedback);

private:
    void play(const std::string& feedback);
    void ok(const VLMInvokedUrlCommand& command);

    // The selection generator kept between the gesture actions.
    std::atomic<bool> selectionGenerator_{false};
};

} // namespace tessarin
