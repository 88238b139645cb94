/*
 * Plays a short demo beep and unplayable files through GstSystemSoundPlayer. It checks that every
 * completion arrives later on the run loop with true or false, that play leaves a log line each
 * time, and that nothing remains playing afterwards. Destroying the player while sounds are
 * pending must run no completion.
 */
#include "platform/gtk/GstSystemSoundPlayer.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <filesystem>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

namespace fs = std::filesystem;

// The monotonic clock's microseconds converted to seconds.
double now() {
    return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

TEST(GstSystemSoundPlayerTest, PlaysTheSoundToItsEndEachTime) {
    GstSystemSoundPlayer player;
    LogCapture log;
    std::vector<bool> results;
    double started = now();
    // Three in a row, each started by the end of the one before (as the beep does).
    std::function<void(bool)> next = [&](bool played) {
        results.push_back(played);
        if (results.size() < 3) player.play(DEMO_BEEP, next);
    };
    player.play(DEMO_BEEP, next);
    ASSERT_TRUE(runloop::runUntil([&] { return results.size() == 3; }, 30));
    EXPECT_EQ(results, (std::vector<bool>{true, true, true}));
    // The beep lasts 0.12 s; without a sound device the stand-in sink still runs on the clock.
    EXPECT_GE(now() - started, 0.3);
    EXPECT_EQ(log.count("GstSystemSoundPlayer: played " + std::string(DEMO_BEEP)), 3u);
    EXPECT_EQ(player.playingCount(), 0u);
}

TEST(GstSystemSoundPlayerTest, FilesThatCannotBePlayedStillComplete) {
    char pattern[] = "/tmp/gstsound-XXXXXX";
    // mkdtemp replaces the XXXXXX in the pattern itself and returns it.
    fs::path dir = mkdtemp(pattern);
    std::ofstream(dir / "noise.wav") << "this is not a sound";
    GstSystemSoundPlayer player;
    LogCapture log;
    // A missing file, non-audio content and a directory must each fail.
    for (const fs::path& file : {dir / "missing.wav", dir / "noise.wav", dir}) {
        SCOPED_TRACE(file.string());
        std::optional<bool> result;
        player.play(file, [&](bool played) { result = played; });
        EXPECT_FALSE(result) << "completion ran inline";
        ASSERT_TRUE(runloop::runUntil([&] { return result.has_value(); }, 30));
        EXPECT_FALSE(*result);
        EXPECT_TRUE(log.contains("GstSystemSoundPlayer: could not play " + file.string()));
    }
    fs::remove_all(dir);
}

TEST(GstSystemSoundPlayerTest, APlayerGoneMidSoundCallsNothing) {
    bool called = false;
    {
        GstSystemSoundPlayer player;
        player.play(DEMO_BEEP, [&](bool) { called = true; });
        player.play("/nonexistent/beep.wav", [&](bool) { called = true; });
    }
    // Runs the loop for 0.3 s so that any late completion would have its chance to fire.
    runloop::runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tessarin
