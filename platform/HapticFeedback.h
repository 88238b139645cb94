#pragma once
// Haptic feedback: the shell asks the desktop's feedback daemon to play an event of the feedback theme
// (names of its event naming spec, "button-pressed", "phone-failure", ...). The shell installs the D-Bus
// one; tests install a recording one. Without one nothing is played. Main thread.

#include <functional>
#include <memory>
#include <string>

namespace tessarin {

class HapticFeedback {
public:
    virtual ~HapticFeedback() = default;
    // Plays `event`; `done` learns whether a feedback device took it. A machine without one is no failure
    // for the page (a phone without a motor stays silent too), so callers only log it.
    virtual void trigger(const std::string& event, std::function<void(bool played)> done) = 0;

    static HapticFeedback* current();
    static void install(std::shared_ptr<HapticFeedback> feedback);
};

} // namespace tessarin
