#pragma once
// Short interface sounds (a beep): each call plays one sound file to its end. The shell installs a
// GStreamer player; tests install a scripted one. Main thread.

#include <filesystem>
#include <functional>
#include <memory>

namespace tessarin {

class SystemSoundPlayer {
public:
    virtual ~SystemSoundPlayer() = default;
    // Plays `file` once. `done` runs on the main thread on a later turn when the sound has ended, with
    // false when it could not be played; it runs exactly once either way.
    virtual void play(const std::filesystem::path& file, std::function<void(bool played)> done) = 0;

    // The player in use, or nullptr when none is installed.
    static SystemSoundPlayer* current();
    static void install(std::shared_ptr<SystemSoundPlayer> player);
};

} // namespace tessarin
