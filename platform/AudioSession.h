#pragma once
// The process's audio session. Linux has no session to negotiate with other applications, nor a
// microphone permission: this stand-in keeps the category and the active state, grants permission and
// logs each change. Tests make activation or permission fail. Any thread.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tessarin {

class AudioSession {
public:
    static constexpr const char* kPlayback = "AVAudioSessionCategoryPlayback";
    static constexpr const char* kSoloAmbient = "AVAudioSessionCategorySoloAmbient";
    static constexpr const char* kAmbient = "AVAudioSessionCategoryAmbient";
    static constexpr const char* kRecord = "AVAudioSessionCategoryRecord";
    static constexpr const char* kPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";

    static AudioSession& sharedInstance();

    std::string category() const;
    bool setCategory(const std::string& category);
    // False with the failure reason when activation is refused; deactivation always succeeds.
    bool setActive(bool active, std::string* failureReason = nullptr);
    bool isActive() const;
    // Answers on the calling thread.
    void requestRecordPermission(const std::function<void(bool granted)>& answer);

    // Test switches: activation fails with `reason`; permission is refused.
    void failActivation(std::optional<std::string> reason);
    void denyRecordPermission(bool deny);

private:
    mutable std::mutex mutex_;
    std::string category_ = kSoloAmbient;
    bool active_ = false;
    std::optional<std::string> activationFailure_;
    bool permissionDenied_ = false;
};

} // namespace tessarin
