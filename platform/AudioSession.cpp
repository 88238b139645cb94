/*
 * Keeps the audio category, the active flag and two test switches behind one mutex, logging only
 * when the category or active state actually changes. setActive refuses only activation, and only
 * while failActivation holds a reason; failActivation(nullopt) clears it. requestRecordPermission
 * reads its switch under the lock but calls `answer` after releasing it, so the callback may call
 * back into the session.
 */
#include "platform/AudioSession.h"

#include "platform/Log.h"

namespace tessarin {

AudioSession& AudioSession::sharedInstance() {
    // Allocated and never freed, so references stay valid during static destruction at exit.
    static AudioSession* session = new AudioSession;
    return *session;
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

bool AudioSession::setCategory(const std::string& category) {
    std::lock_guard lock(mutex_);
    if (category_ != category) logf("AudioSession: category {}", category);
    category_ = category;
    return true;
}

bool AudioSession::setActive(bool active, std::string* failureReason) {
    std::lock_guard lock(mutex_);
    // Deactivating always succeeds, even while an activation failure is set.
    if (active && activationFailure_) {
        if (failureReason) *failureReason = *activationFailure_;
        logf("AudioSession: activation refused: {}", *activationFailure_);
        return false;
    }
    if (active_ != active) logf("AudioSession: {}", active ? "active" : "inactive");
    active_ = active;
    return true;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void AudioSession::requestRecordPermission(const std::function<void(bool granted)>& answer) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        granted = !permissionDenied_;
    }
    logf("AudioSession: record permission {}", granted ? "granted" : "denied");
    answer(granted);
}

void AudioSession::failActivation(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    activationFailure_ = std::move(reason);
}

void AudioSession::denyRecordPermission(bool deny) {
    std::lock_guard lock(mutex_);
    permissionDenied_ = deny;
}

} // namespace tessarin
