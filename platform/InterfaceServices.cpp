// The installed clipboard, feedback and accessibility services.
#include "platform/AccessibilitySettings.h"
#include "platform/Clipboard.h"
#include "platform/HapticFeedback.h"

#include <mutex>

namespace tessarin {
namespace {
// Clipboard and feedback are read and replaced without a lock. current() hands out a raw pointer
// whose object is owned here.
std::shared_ptr<Clipboard> clipboard;
std::shared_ptr<HapticFeedback> feedback;
// Only the accessibility settings are guarded. Their current() returns a shared pointer, so a
// caller keeps its settings alive even if install replaces them in the meantime.
std::mutex accessibilityMutex;
std::shared_ptr<AccessibilitySettings> accessibility;
} // namespace

Clipboard* Clipboard::current() {
    return clipboard.get();
}
void Clipboard::install(std::shared_ptr<Clipboard> installed) {
    clipboard = std::move(installed);
}

HapticFeedback* HapticFeedback::current() {
    return feedback.get();
}
void HapticFeedback::install(std::shared_ptr<HapticFeedback> installed) {
    feedback = std::move(installed);
}

std::shared_ptr<AccessibilitySettings> AccessibilitySettings::current() {
    std::lock_guard lock(accessibilityMutex);
    return accessibility;
}
void AccessibilitySettings::install(std::shared_ptr<AccessibilitySettings> installed) {
    std::lock_guard lock(accessibilityMutex);
    accessibility = std::move(installed);
}

} // namespace tessarin
