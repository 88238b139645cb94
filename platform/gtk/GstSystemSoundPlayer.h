#pragma once
// Interface sounds through GStreamer: one playbin per sound, audio only. The audio sink is the one
// autoaudiosink picks (probed once per process); where no sound device can be opened (a CI machine) a
// clocked fakesink stands in, so a sound still takes its time and still ends. Every sound logs how it
// ended and where it went. Main thread.

#include "platform/SystemSoundPlayer.h"

#include <list>
#include <memory>

namespace tessarin {

class GstSystemSoundPlayer : public SystemSoundPlayer {
public:
    GstSystemSoundPlayer();
    // Stops the sounds still playing; their completions do not run.
    ~GstSystemSoundPlayer() override;

    void play(const std::filesystem::path& file, std::function<void(bool played)> done) override;

    // A sound still playing after this long is stopped and reported as not played.
    void setMaximumDuration(double seconds) { maximumSeconds_ = seconds; }
    std::size_t playingCount() const { return playing_.size(); }

private:
    struct Playing;
    void finish(Playing* playing, bool played, const std::string& why);

    std::list<std::unique_ptr<Playing>> playing_;
    double maximumSeconds_ = 10;
};

} // namespace tessarin
