// Preloaded sounds: the mixer on its own, then the plugin's answers, voices, loops, fades and listeners
// over the real decoder and output.

#include "tests/plugins/media/audio/MediaFixture.h"

#include <fstream>
#include <thread>

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;

// Frame i holds i + 1 in every channel: ramp(3) is frames 1, 2, 3.
std::shared_ptr<PcmSound> ramp(std::size_t frames) {
    auto sound = std::make_shared<PcmSound>();
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < SoundMixer::kChannels; ++c)
            sound->samples.push_back(static_cast<float>(i + 1));
    return sound;
}

// Checks that the mixer adds the voices scaled by volume, wraps looping voices, and reports each
// finished voice once through the run loop.
TEST(SoundMixerTest, MixesPlayingVoicesLoopsAndReportsEachEndOnce) {
    SoundMixer mixer;
    auto a = mixer.addVoice(ramp(3), 1.0f);
    auto b = mixer.addVoice(ramp(2), 0.5f);
    auto looping = mixer.addVoice(ramp(2), 1.0f);
    int aEnded = 0;
    mixer.setFinishedHandler(a, [&] { ++aEnded; });
    mixer.start(a, false);
    mixer.start(b, false);
    mixer.start(looping, true);
    std::vector<float> out(5 * SoundMixer::kChannels);
    // Frame 0 is 1 + 0.5·1 + 1 = 2.5. Frame 2 is 3 + 0 + 1 = 4, with b already done. Frame 3 is
    // only the loop's 2, and frame 4 its 1.
    mixer.mix(out.data(), 5);
    // Frame by frame: a 1,2,3; b 0.5,1; the loop 1,2,1,2,1.
    const float expected[] = {2.5f, 5.0f, 4.0f, 2.0f, 1.0f};
    for (int f = 0; f < 5; ++f)
        EXPECT_FLOAT_EQ(out[f * SoundMixer::kChannels], expected[f]) << f;
    // a and b ran out within the five frames; only the looping voice still plays.
    EXPECT_FALSE(mixer.isPlaying(a));
    EXPECT_TRUE(mixer.isPlaying(looping));
    EXPECT_EQ(mixer.playingCount(), 1u);
    // The finished handler runs through the run loop, not inside mix(), so the test waits for it.
    runloop::runUntil([&] { return aEnded > 0; }, 2);
    // Mixing again after a has ended must not report it a second time, so aEnded stays 1.
    mixer.mix(out.data(), 5);
    runloop::drain();
    EXPECT_EQ(aEnded, 1);
    // A stopped voice is silent and reports nothing; a removed one is gone.
    mixer.stop(looping);
    mixer.mix(out.data(), 5);
    // Every voice is stopped now, so the mix is silence.
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    mixer.removeVoice(b);
    // Three voices minus b leave two.
    EXPECT_EQ(mixer.voiceCount(), 2u);
    // Volumes are clamped: 7 becomes 1, and NaN becomes 0.
    mixer.setVolume(a, 7.0f);
    EXPECT_FLOAT_EQ(mixer.volume(a), 1.0f);
    mixer.setVolume(a, std::nanf(""));
    EXPECT_FLOAT_EQ(mixer.volume(a), 0.0f);
}

// Each test gets a 0.15 s beep and a 2 s tone in the bundle's www folder.
class NativeAudioTest : public MediaFixture {
protected:
    void SetUp() override {
        MediaFixture::SetUp();
        ASSERT_TRUE(makeTone(www("beep.wav"), 0.15));
        ASSERT_TRUE(makeTone(www("long.wav"), 2.0));
    }
    // Returns status and message; a message that is not a string comes back as its JSON (e.g.
    // "null"), and {-1, "no answer"} means the call timed out.
    std::pair<int, std::string> audio(const std::string& action, Array arguments) {
        auto answer = call("NativeAudio", action, std::move(arguments));
        if (!answer) return {-1, "no answer"};
        return {answer->status, answer->message.stringOr(json::toJson(answer->message))};
    }
    // The mixer of the installed backend, which is new for each test because SetUp installs a new
    // backend.
    SoundMixer& mixer() { return MediaBackend::current()->preloadedSounds().mixer(); }
    std::shared_ptr<NativeAudio> plugin() {
        return std::static_pointer_cast<NativeAudio>(host->getCommandInstance("NativeAudio"));
    }
    // One entry per voice of the complex asset, in voice order, true where the mixer plays it.
    std::vector<bool> playing(const std::string& id) {
        std::vector<bool> states;
        for (auto voice : plugin()->complexAsset(id)->voices())
            states.push_back(mixer().isPlaying(voice));
        return states;
    }
};

TEST_F(NativeAudioTest, AnswersNameTheirIdOrPath) {
    // A file outside www given by absolute path: preloadSimple accepts it, preloadComplex refuses
    // it.
    fs::path absolute = root / "outside.wav";
    ASSERT_TRUE(makeTone(absolute, 0.1));
    // A file with a .wav name but no audio in it, which cannot be decoded.
    std::ofstream(www("text.wav")) << "not audio";
    using A = std::pair<int, std::string>;
    struct Case {
        std::string action;
        Array arguments;
        A expected;
    };
    // The cases run in order and share state: "s" loads once and is then refused as a duplicate,
    // and "c" is unloaded and then missing. Zero voices, the text file and a path leaving www are
    // all refused.
    const Case cases[] = {
        {"loop", {Value("none")}, {ERROR, "(NATIVE AUDIO) Asset reference does not exist. (none)"}},
        {"preloadSimple", {Value("s"), Value("beep.wav")}, {OK, "(NATIVE AUDIO) Asset loaded. (s)"}},
        {"preloadSimple",
         {Value("s"), Value("beep.wav")},
         {ERROR, "(NATIVE AUDIO) Asset reference already exists. (s)"}},
        {"preloadSimple",
         {Value("abs"), Value(absolute.string())},
         {OK, "(NATIVE AUDIO) Asset loaded. (abs)"}},
        {"preloadComplex",
         {Value("absc"), Value(absolute.string())},
         {ERROR, "(NATIVE AUDIO) Asset not found. (" + absolute.string() + ")"}},
        {"preloadComplex",
         {Value("c"), Value("beep.wav"), Value(0.5), Value(3), Value()},
         {OK, "(NATIVE AUDIO) Asset loaded. (c)"}},
        {"preloadComplex",
         {Value("zero"), Value("beep.wav"), Value(1.0), Value(0)},
         {ERROR, "(NATIVE AUDIO) Asset not found. (beep.wav)"}},
        {"preloadComplex",
         {Value("text"), Value("text.wav")},
         {ERROR, "(NATIVE AUDIO) Asset not found. (text.wav)"}},
        {"preloadSimple",
         {Value("cwd"), Value("../outside.wav")},
         {ERROR, "(NATIVE AUDIO) Asset not found. (../outside.wav)"}},
        {"play", {Value("s")}, {OK, "(NATIVE AUDIO) Play (s)"}},
        {"stop",
         {Value("s")},
         {ERROR, "(NATIVE AUDIO) Action restricted to assets loaded using preloadComplex(). (s)"}},
        {"loop",
         {Value("s")},
         {ERROR, "(NATIVE AUDIO) Action restricted to assets loaded using preloadComplex(). (s)"}},
        {"setVolumeForComplexAsset",
         {Value("s"), Value(0.5)},
         {ERROR, "(NATIVE AUDIO) Action restricted to assets loaded using preloadComplex(). (s)"}},
        {"setVolumeForComplexAsset", {Value("c")}, {ERROR, "(NATIVE AUDIO) Volume cannot be empty. (c)"}},
        {"setVolumeForComplexAsset",
         {Value("c"), Value(1.5)},
         {ERROR, "(NATIVE AUDIO) Volume is declared as float between 0.0 - 1.0 (c)"}},
        {"setVolumeForComplexAsset",
         {Value("c"), Value("loud")},
         {ERROR, "(NATIVE AUDIO) Volume is declared as float between 0.0 - 1.0 (c)"}},
        {"setVolumeForComplexAsset", {Value("c"), Value(0.25)}, {OK, "(NATIVE AUDIO) Volume changed. (c)"}},
        {"play", {Value("c")}, {OK, "(NATIVE AUDIO) Play (c)"}},
        {"loop", {Value("c")}, {OK, "(NATIVE AUDIO) Loop. (c)"}},
        {"stop", {Value("c")}, {OK, "(NATIVE AUDIO) Stop (c)"}},
        {"addCompleteListener",
         {Value("ghost")},
         {ERROR, "(NATIVE AUDIO) Asset reference does not exist. (ghost)"}},
        {"unload", {Value("c")}, {OK, "(NATIVE AUDIO) Asset unloaded. (c)"}},
        {"unload", {Value("c")}, {ERROR, "(NATIVE AUDIO) Asset reference does not exist. (c)"}},
        {"play", {Value("c")}, {ERROR, "(NATIVE AUDIO) Asset reference does not exist. (c)"}},
        {"setOptions", {Value()}, {OK, "null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + json::toJson(Value(c.arguments)));
        EXPECT_EQ(audio(c.action, c.arguments), c.expected);
    }
    // A refused preload leaves no asset behind under its id.
    EXPECT_EQ(plugin()->complexAsset("zero"), nullptr);
}

// The fifth preload argument is the fade delay in seconds.
TEST_F(NativeAudioTest, VoicesPlayInTurnAndLoopStopsTheOthers) {
    ASSERT_EQ(
        audio("preloadComplex", {Value("c"), Value("long.wav"), Value(1.0), Value(3), Value(0.02)}).first,
        OK);
    auto asset = plugin()->complexAsset("c");
    EXPECT_DOUBLE_EQ(asset->fadeDelay(), 0.02);
    using V = std::vector<bool>;
    // Three voices, none playing until asked.
    EXPECT_EQ(playing("c"), (V{false, false, false}));
    audio("play", {Value("c")});
    audio("play", {Value("c")});
    // Each play starts the next voice in turn.
    EXPECT_EQ(playing("c"), (V{true, true, false}));
    audio("play", {Value("c")});
    audio("play", {Value("c")}); // the fourth restarts voice 0
    EXPECT_EQ(playing("c"), (V{true, true, true}));
    audio("loop", {Value("c")}); // stops all, loops voice 1
    EXPECT_EQ(playing("c"), (V{false, true, false}));
    audio("stop", {Value("c")});
    EXPECT_EQ(playing("c"), (V{false, false, false}));
    // A preload with a null fade delay steps every 0.08 s; a million voices are cut to the maximum.
    audio("preloadComplex", {Value("d"), Value("beep.wav"), Value(1.0), Value(1e6), Value()});
    EXPECT_DOUBLE_EQ(plugin()->complexAsset("d")->fadeDelay(), 0.08);
    // The voice count is capped at kMaximumVoices.
    EXPECT_EQ(plugin()->complexAsset("d")->voiceCount(),
              static_cast<std::size_t>(NativeAudio::kMaximumVoices));
}

// A listener is answered once, with the id and keepCallback false, so a second play of the same
// asset adds no answer.
TEST_F(NativeAudioTest, ListenersAreAnsweredOnceForSimpleAndComplexAssets) {
    audio("preloadSimple", {Value("s"), Value("beep.wav")});
    audio("preloadComplex", {Value("c"), Value("beep.wav"), Value(1.0), Value(2)});
    for (std::string id : {"s", "c"}) {
        SCOPED_TRACE(id);
        std::string listener = send("NativeAudio", "addCompleteListener", {Value(id)});
        // Lets the listener's registration finish on the worker pool before play is sent.
        WorkerPool::shared().waitIdle();
        audio("play", {Value(id)});
        ASSERT_TRUE(runloop::runUntil([&] { return !answersTo(*host, listener).empty(); }, 5));
        audio("play", {Value(id)});
        // Gives the second play time to end and to send any extra answer.
        runFor(0.4);
        auto answers = answersTo(*host, listener);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, OK);
        EXPECT_EQ(answers[0].message, Value(Dict{{"id", Value(id)}}));
        EXPECT_FALSE(answers[0].keepCallback);
    }
}

TEST_F(NativeAudioTest, FadesEndWhenTheirVoiceEndsOrAnotherActionComes) {
    // With fadeMusic on, play fades in and stop fades out, stepping every fade delay.
    audio("setOptions", {Value(Dict{{"fadeMusic", Value(true)}})});
    ASSERT_TRUE(plugin()->fadeMusic());
    audio("preloadComplex", {Value("m"), Value("long.wav"), Value(0.5), Value(1), Value(0.01)});
    audio("preloadComplex", {Value("short"), Value("beep.wav"), Value(1.0), Value(1), Value(0.05)});
    auto voice = plugin()->complexAsset("m")->voices()[0];
    // A fade-in raises its voice to the asset's volume, then stops stepping.
    audio("play", {Value("m")});
    // The fade-in rises to the asset's volume of 0.5.
    ASSERT_TRUE(runloop::runUntil([&] { return mixer().volume(voice) >= 0.5f; }, 5));
    runFor(0.1);
    // A tenth of a second later the volume is unchanged, so the stepping has ended.
    EXPECT_FLOAT_EQ(mixer().volume(voice), 0.5f);
    // A fade-out lowers every voice, then stops them at the asset's volume.
    audio("stop", {Value("m")});
    ASSERT_TRUE(runloop::runUntil([&] { return !mixer().isPlaying(voice); }, 5));
    // After a fade-out the voice is stopped with its volume set back to the asset's.
    EXPECT_FLOAT_EQ(mixer().volume(voice), 0.5f);
    // A stop during a fade-in ends it: the voice stays stopped.
    audio("play", {Value("m")});
    // Fading is turned off before the stop, so the stop cuts the voice while its fade-in is still
    // running.
    audio("setOptions", {Value(Dict{{"fadeMusic", Value(false)}})});
    audio("stop", {Value("m")});
    runFor(0.2);
    EXPECT_FALSE(mixer().isPlaying(voice));
    // A sound shorter than its fade ends once; it is not started again.
    audio("setOptions", {Value(Dict{{"fadeMusic", Value(true)}})});
    // The 0.15 s beep with a 0.05 s fade delay must end by itself and answer its listener once.
    std::string listener = send("NativeAudio", "addCompleteListener", {Value("short")});
    WorkerPool::shared().waitIdle();
    audio("play", {Value("short")});
    runFor(1.5);
    EXPECT_FALSE(mixer().isPlaying(plugin()->complexAsset("short")->voices()[0]));
    EXPECT_EQ(answersTo(*host, listener).size(), 1u);
    // A fade step after unload finds no voices.
    audio("play", {Value("m")});
    audio("unload", {Value("m")});
    runFor(0.1);
}

// Eight preloads of the same id are sent without waiting for any answer.
TEST_F(NativeAudioTest, PreloadsOfOneIdRacingEachOtherLoadItOnce) {
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i)
        ids.push_back(
            send("NativeAudio", "preloadComplex", {Value("race"), Value("beep.wav"), Value(1.0), Value(2)}));
    ASSERT_TRUE(runloop::runUntil(
        [&] {
            for (auto& id : ids)
                if (answersTo(*host, id).empty()) return false;
            return true;
        },
        10));
    int loaded = 0;
    for (auto& id : ids)
        loaded += answersTo(*host, id)[0].status == OK;
    EXPECT_EQ(loaded, 1);
    // Only the winner's two voices reached the mixer.
    EXPECT_EQ(mixer().voiceCount(), 2u);
}

} // namespace
} // namespace tessarin::testing
