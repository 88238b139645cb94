// Background play, preload and listen racing stop, unload, release and reset from the main thread: run
// under the thread sanitizer (scripts/test --sanitize thread).

#include "tests/plugins/media/audio/MediaFixture.h"

#include <atomic>
#include <thread>

namespace tessarin::testing {
namespace {

class MediaStressTest : public MediaFixture {};

// Thirty rounds reuse three ids (r0, r1, r2), so each round's commands land on assets that earlier
// rounds have left loading, playing or unloaded.
TEST_F(MediaStressTest, BackgroundWorkRacesTheMainThreadsStopsAndResets) {
    ASSERT_TRUE(makeTone(www("beep.wav"), 0.05));
    auto sound = std::static_pointer_cast<VLMSound>(host->getCommandInstance("Media"));
    auto audio = std::static_pointer_cast<NativeAudio>(host->getCommandInstance("NativeAudio"));
    for (int round = 0; round < 30; ++round) {
        std::string id = "r" + std::to_string(round % 3);
        send("NativeAudio", "preloadComplex", {Value(id), Value("beep.wav"), Value(1.0), Value(2)});
        send("NativeAudio", "addCompleteListener", {Value(id)});
        send("NativeAudio", "play", {Value(id)});
        send("NativeAudio", "loop", {Value(id)});
        send("Media", "startPlayingAudio", {Value(id), Value("beep.wav")});
        send("Media", "getCurrentPositionAudio", {Value(id)});
        // Draining between the two batches lets main-thread answers run while preload and play
        // work may still be running in the background.
        runloop::drain();
        send("NativeAudio", "stop", {Value(id)});
        send("NativeAudio", "unload", {Value(id)});
        send("Media", "stopPlayingAudio", {Value(id)});
        // Release comes every odd round, a reset every seventh round and a memory warning every
        // fifth, so these main-thread calls meet different mixes of background work.
        if (round % 2) send("Media", "release", {Value(id)});
        if (round % 7 == 0) sound->onReset();
        if (round % 5 == 0) sound->onMemoryWarning();
        runloop::drain();
    }
    // Waiting for the workers, then running the loop for a while, lets late work post its results
    // before the final reset; the reset must leave no media.
    WorkerPool::shared().waitIdle();
    runFor(0.3);
    sound->onReset();
    EXPECT_EQ(sound->mediaCount(), 0u);
}

} // namespace
} // namespace tessarin::testing
