#pragma once
// Haptic feedback through the feedback daemon on the session bus (org.sigxcpu.Feedback, TriggerFeedback).
// Calls are asynchronous; without a bus or a daemon the call fails and `done` hears false. Main thread.

#include "platform/HapticFeedback.h"

namespace tessarin {

class DBusHapticFeedback : public HapticFeedback {
public:
    // `applicationId`: who asks, as the daemon logs it.
    explicit DBusHapticFeedback(std::string applicationId);
    void trigger(const std::string& event, std::function<void(bool played)> done) override;

private:
    std::string applicationId_;
};

} // namespace tessarin
