// The media plugin over real GStreamer pipelines: statuses, source rules, playback of generated files,
// loops and seeks, recordings decoded back, amplitudes, failures, and the stream's ownership.

#include "tests/plugins/media/audio/MediaFixture.h"
#include "tests/support/LoopbackHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <gst/pbutils/pbutils.h>
#include <map>
#include <unistd.h>

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;

// Wraps a state number as the 64-bit integer Value that MEDIA_STATE statuses carry, so the two
// compare equal.
Value state(int number) {
    return Value(static_cast<std::int64_t>(number));
}
// Builds the {code, message} dictionary that MEDIA_ERROR statuses are compared against.
Value error(int code, const std::string& message) {
    return Value(Dict{{"code", Value(static_cast<std::int64_t>(code))}, {"message", Value(message)}});
}

// Sample rate in Hz, channel count, duration in seconds and RMS of the decoded samples. Each field
// stays 0 when the file can't be read.
struct Decoded {
    int rate = 0;
    int channels = 0;
    double seconds = 0;
    double rms = 0;
};

// What a recording holds, read back through GStreamer.
Decoded decodeBack(const fs::path& file) {
    Decoded decoded;
    // The discoverer, with a 10-second timeout, reads duration, rate and channels from the file.
    // Samples for the RMS come separately from the backend's preloaded-sound decoder.
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, nullptr);
    gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, nullptr);
    g_free(uri);
    if (info) {
        // Duration comes in nanoseconds, so 1e9 divided by GST_SECOND gives 1.0 s.
        decoded.seconds = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
        GList* streams = gst_discoverer_info_get_audio_streams(info);
        if (streams) {
            // Only the first audio stream is read.
            auto* audio = GST_DISCOVERER_AUDIO_INFO(streams->data);
            decoded.rate = static_cast<int>(gst_discoverer_audio_info_get_sample_rate(audio));
            decoded.channels = static_cast<int>(gst_discoverer_audio_info_get_channels(audio));
        }
        gst_discoverer_stream_info_list_free(streams);
        gst_discoverer_info_unref(info);
    }
    g_object_unref(discoverer);
    std::string ignored;
    // ignored receives the decoder's error text, which is not checked here.
    if (auto pcm = MediaBackend::current()->preloadedSounds().decode(file, ignored)) {
        double sum = 0;
        for (float sample : pcm->samples)
            sum += static_cast<double>(sample) * sample;
        // RMS is the square root of the mean square. Samples 0.5 and -0.5 give 0.5. An empty
        // buffer gives 0 rather than a division by zero.
        decoded.rms = pcm->samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(pcm->samples.size()));
    }
    return decoded;
}

// media, call, send, waitForStatus, statusesOf, makeTone, www, installBackend and root all come
// from MediaFixture.
class VLMSoundTest : public MediaFixture {};

// Until messageChannel is called, statuses go to the status function. For ids started after it,
// statuses go to the channel instead.
TEST_F(VLMSoundTest, StatusesReachTheStatusFunctionUntilTheChannelOpensWithIdsQuoted) {
    ASSERT_TRUE(makeTone(www("tone.wav"), 0.2));
    // Ids the page may choose, quotes and line breaks included: each comes back exactly.
    for (std::string id :
         {"plain", "with \"quotes\" and 'apostrophes'", "line\nbreak\u2028", "</script>\\"}) {
        SCOPED_TRACE(id);
        media("startPlayingAudio", {Value(id), Value("tone.wav")});
        ASSERT_TRUE(waitForStatus(id, VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_STOPPED)));
        auto seen = statusesOf(id);
        // A full play gives exactly three statuses: duration first, then running, then the stopped
        // status waited for above. The duration is the tone's 0.2 s, within 20 ms.
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].via, "function");
        EXPECT_EQ(seen[0].type, VLMSound::MEDIA_DURATION);
        EXPECT_NEAR(seen[0].value.numberOr(0), 0.2, 0.02);
        EXPECT_EQ(seen[1].value, state(VLMSound::MEDIA_RUNNING));
    }
    // An error passes its dictionary as an object literal.
    media("create", {Value("bad"), Value()});
    ASSERT_TRUE(waitForStatus("bad", VLMSound::MEDIA_ERROR,
                              error(1, "Failed to initialize Media file with path (null)")));
    EXPECT_EQ(statusesOf("bad").front().value, error(1, "invalid media src argument"));

    // After this call the statuses for "after" travel on the channel. Every answer keeps its
    // callback, so the channel stays open for the next status.
    std::string channel = send("Media", "messageChannel", {});
    media("startPlayingAudio", {Value("after"), Value("tone.wav")});
    ASSERT_TRUE(waitForStatus("after", VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_STOPPED)));
    for (auto& status : statusesOf("after"))
        EXPECT_EQ(status.via, "channel");
    for (auto& answer : answersTo(*host, channel)) {
        EXPECT_TRUE(answer.keepCallback);
        EXPECT_EQ(answer.message.find("action")->stringOr(""), "status");
    }
}

TEST_F(VLMSoundTest, SourcesResolveByTheirRulesAndNeverAgainstTheWorkingDirectory) {
    fs::create_directories(AppContainer::documents());
    fs::create_directories(AppContainer::tmp());
    ASSERT_TRUE(makeTone(www("web.wav"), 0.1));
    ASSERT_TRUE(makeTone(AppContainer::documents() / "docs.wav", 0.1));
    ASSERT_TRUE(makeTone(AppContainer::tmp() / "temp.wav", 0.1));
    ASSERT_TRUE(makeTone(root / "absolute.wav", 0.1));
    // A file of the working directory with a relative name must stay unknown.
    fs::path cwd = root / "cwd";
    fs::create_directories(cwd);
    ASSERT_TRUE(makeTone(cwd / "here.wav", 0.1));
    // The working directory moves to cwd, so "here.wav" would be found if relative names were
    // tried against it. The loop uses EXPECT rather than ASSERT, so the restore at the end still
    // runs.
    fs::path previous = fs::current_path();
    fs::current_path(cwd);
    std::string docs = fs::weakly_canonical(AppContainer::documents()).string();

    struct Case {
        std::string source;
        std::string logLine;
        bool plays;
    };
    // Playable cases: a web-folder name, the documents scheme, a tmp file by bare name, an
    // absolute path, and a vlmfile persistent URL that maps into Documents. Unknown cases: the cwd
    // file, a missing documents file and a relative climb into another folder. Each of these ends
    // in the code 1 error naming the source.
    const Case cases[] = {
        {"web.wav", "Found resource 'web.wav' in the web folder.", true},
        {"documents://docs.wav",
         "Will use resource 'documents://docs.wav' from the documents folder with path = " +
             AppContainer::documents().string() + "/docs.wav",
         true},
        {"temp.wav", "Will attempt to use file resource from LocalFileSystem.TEMPORARY directory", true},
        {(root / "absolute.wav").string(),
         "Will attempt to use file resource '" + (root / "absolute.wav").string() + "'", true},
        {"vlmfile://localhost/persistent/docs.wav",
         "Playing audio sample 'vlmfile://localhost/persistent/docs.wav'", true},
        {"here.wav", "Unknown resource 'here.wav'", false},
        {"documents://missing.wav", "Unknown resource 'documents://missing.wav'", false},
        {"../bundle/www/web.wav", "Unknown resource '../bundle/www/web.wav'", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        LogCapture log;
        // Ids source1, source2 and so on keep each case's statuses apart.
        std::string id = "source" + std::to_string(++n);
        media("startPlayingAudio", {Value(id), Value(c.source)});
        if (c.plays) {
            EXPECT_TRUE(waitForStatus(id, VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_RUNNING)));
        } else {
            EXPECT_TRUE(waitForStatus(id, VLMSound::MEDIA_ERROR,
                                      error(1, "Cannot use audio file from resource '" + c.source + "'")));
        }
        // On failure, every captured log line is printed so the missing one can be spotted.
        EXPECT_TRUE(log.contains(c.logLine)) << fmt::format("{}", fmt::join(log.lines(), "\n"));
        media("release", {Value(id)});
    }
    fs::current_path(previous);
    (void)docs;
}

// Each container is generated, played to its end and timed.
TEST_F(VLMSoundTest, GeneratedFilesOfEachFormatPlayToTheirEnd) {
    for (std::string name : {"tone.wav", "tone.ogg", "tone.mp3", "tone.m4a"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(makeTone(www(name), 0.3));
        // Timing starts before the call, so took covers the whole play. A 0.3 s tone must take at
        // least 0.25 s.
        auto started = std::chrono::steady_clock::now();
        media("startPlayingAudio", {Value(name), Value(name)});
        ASSERT_TRUE(waitForStatus(name, VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_STOPPED)));
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        auto seen = statusesOf(name);
        ASSERT_GE(seen.size(), 3u);
        // The reported duration must be within 60 ms of 0.3 s for every format.
        EXPECT_NEAR(seen[0].value.numberOr(0), 0.3, 0.06);
        EXPECT_GE(took, 0.25); // played in real time, not skipped
    }
}

TEST_F(VLMSoundTest, LoopsRepeatTheFileAndSeeksPastTheEndStopIt) {
    ASSERT_TRUE(makeTone(www("short.wav"), 0.2));
    // Three plays take two laps (0.4 s) longer than one. One play first, unmeasured: the first pipeline of
    // the process pays for loading the decoders, which would hide the laps in a slow (sanitizer) build.
    std::map<int, double> took;
    // The loops=0 run is the warm-up. std::max sends 1 for it, so it plays once, like loops=1, but
    // its time is never asserted.
    for (int loops : {0, 1, 3}) {
        SCOPED_TRACE(loops);
        std::string id = "loops" + std::to_string(loops);
        auto started = std::chrono::steady_clock::now();
        media("startPlayingAudio",
              {Value(id), Value("short.wav"),
               Value(Dict{{"numberOfLoops", Value(static_cast<std::int64_t>(std::max(loops, 1)))}})});
        ASSERT_TRUE(waitForStatus(id, VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_STOPPED)));
        took[loops] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // With a 0.2 s file, one play takes at least 0.15 s. Three plays must add at least 0.3 s over
    // one, against the 0.4 s of two laps. The upper bound of 0.75 s applies only when kSlowdown is
    // 1.
    EXPECT_GE(took[1], 0.15);
    EXPECT_GE(took[3] - took[1], 0.3);
    if (kSlowdown == 1) {
        EXPECT_LT(took[3] - took[1], 0.75);
    }

    ASSERT_TRUE(makeTone(www("long.wav"), 2.0));
    media("startPlayingAudio", {Value("seek"), Value("long.wav")});
    ASSERT_TRUE(waitForStatus("seek", VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_RUNNING)));
    // Positions are sent in milliseconds: 500 comes back as a position status of 0.5 s.
    media("seekToAudio", {Value("seek"), Value(500)});
    ASSERT_TRUE(waitForStatus("seek", VLMSound::MEDIA_POSITION, Value(0.5)));
    auto position = call("Media", "getCurrentPositionAudio", {Value("seek")});
    ASSERT_TRUE(position);
    EXPECT_GE(position->message.numberOr(-1), 0.45);
    media("pausePlayingAudio", {Value("seek")});
    // While paused, getCurrentPositionAudio answers -1.
    EXPECT_EQ(call("Media", "getCurrentPositionAudio", {Value("seek")})->message.numberOr(0), -1.0);
    // Negative and huge positions: the start, and the end (stopped and rewound, no position).
    media("seekToAudio", {Value("seek"), Value(-1e300)});
    ASSERT_TRUE(waitForStatus("seek", VLMSound::MEDIA_POSITION, Value(0.0)));
    media("seekToAudio", {Value("seek"), Value(1e300)});
    ASSERT_TRUE(waitForStatus("seek", VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_STOPPED)));
    // Volume and rate of wrong kinds or out of range are kept within what GStreamer takes.
    for (Value bad : {Value("loud"), Value(-5), Value(1e9), Value(Array{})}) {
        media("setVolume", {Value("seek"), bad});
        media("setRate", {Value("seek"), bad});
    }
    media("startPlayingAudio", {Value("seek"), Value("long.wav")});
    // Within 10 s the last status must be running, replacing the earlier stopped one.
    ASSERT_TRUE(runloop::runUntil(
        [&] { return statusesOf("seek").back().value == state(VLMSound::MEDIA_RUNNING); }, 10));
}

TEST_F(VLMSoundTest, RecordingsDecodeBackAtTheirFormat) {
    fs::create_directories(AppContainer::documents());
    struct Case {
        std::string target;
        fs::path file;
        bool pcm;
    };
    const Case cases[] = {
        {"take.wav", AppContainer::tmp() / "take.wav", true},
        {"documents://take.m4a", AppContainer::documents() / "take.m4a", false},
        {"documents://TAKE2.WAV", AppContainer::documents() / "TAKE2.WAV", true},
    };
    fs::create_directories(AppContainer::tmp());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        media("startRecordingAudio", {Value(c.target), Value(c.target)});
        ASSERT_TRUE(waitForStatus(c.target, VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_RUNNING)));
        // Records one second from the fixture's source, then stops. The file must decode as 44100
        // Hz mono, about 1 s long, with RMS above 0.05, so it holds more than silence.
        runFor(1.0);
        media("stopRecordingAudio", {Value(c.target)});
        ASSERT_TRUE(waitForStatus(c.target, VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_STOPPED)));
        std::ifstream in(c.file, std::ios::binary);
        // magic starts zeroed, so a missing or short file reads as not RIFF.
        char magic[4] = {};
        in.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4) == "RIFF", c.pcm);
        Decoded decoded = decodeBack(c.file);
        EXPECT_EQ(decoded.rate, 44100);
        EXPECT_EQ(decoded.channels, 1);
        EXPECT_NEAR(decoded.seconds, 1.0, 0.2);
        EXPECT_GT(decoded.rms, 0.05);
    }
}

TEST_F(VLMSoundTest, AmplitudeFollowsTheInputsLevel) {
    struct Case {
        std::string source;
        double amplitude;
    };
    // RMS of a sine is its peak less 3 dB: -9.03 dB at half scale, -3.01 dB at full scale.
    const Case cases[] = {
        {"audiotestsrc is-live=true wave=silence", 0.0},
        {"audiotestsrc is-live=true volume=0.5", VLMSound::amplitudeForPower(-9.03f)},
        {"audiotestsrc is-live=true volume=1.0", VLMSound::amplitudeForPower(-3.01f)},
    };
    fs::create_directories(AppContainer::tmp());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Swaps the capture source for this pipeline description before recording.
        installBackend(c.source);
        media("startRecordingAudio", {Value("level"), Value("level.wav")});
        ASSERT_TRUE(waitForStatus("level", VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_RUNNING)));
        // Waiting is scaled by kSlowdown, so the level has time to settle in slow builds.
        runFor(0.3 * kSlowdown);
        auto answer = call("Media", "getCurrentAmplitudeAudio", {Value("level")});
        ASSERT_TRUE(answer);
        EXPECT_NEAR(answer->message.numberOr(-1), c.amplitude, 0.02);
        media("release", {Value("level")});
        host->engine->scripts.clear();
    }
    // The conversion's edges.
    EXPECT_EQ(VLMSound::amplitudeForPower(-160), 0);
    EXPECT_EQ(VLMSound::amplitudeForPower(-60.5f), 0);
    EXPECT_EQ(VLMSound::amplitudeForPower(0), 1);
    EXPECT_EQ(VLMSound::amplitudeForPower(6), 1);
    // An id that was never created answers an amplitude of 0.
    EXPECT_EQ(call("Media", "getCurrentAmplitudeAudio", {Value("nobody")})->message.numberOr(-1), 0.0);
}

TEST_F(VLMSoundTest, RecordingFailuresAreReportedAndLeaveNoFile) {
    fs::create_directories(AppContainer::tmp());
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string target;
        Value expected;
    };
    // Cases: a refused extension, a climb out of Documents, denied microphone permission, a failed
    // session activation, a fakesrc backend that can't start, and an unknown element. For the
    // unknown element any error text passes, since expected is null.
    const Case cases[] = {
        {"extension", [] {}, "take.mp3", error(1, "Could not record audio at 'take.mp3'")},
        {"outside", [] {}, "documents://../../escape.wav",
         error(1, "Could not record audio at 'documents://../../escape.wav'")},
        {"permission", [] { AudioSession::sharedInstance().denyRecordPermission(true); }, "p.wav",
         error(1, "Error creating audio session, microphone permission denied.")},
        {"session", [] { AudioSession::sharedInstance().failActivation("busy"); }, "s.wav",
         error(1, "Unable to record audio: busy")},
        {"no device", [this] { installBackend("fakesrc"); }, "d.wav",
         error(1, "Failed to start recording using AVAudioRecorder")},
        {"bad source", [this] { installBackend("no-such-element"); }, "e.wav", Value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // arrange changes the session or backend for this case only. The three resets after the
        // checks restore permission, activation and the fixture's source before the next case.
        c.arrange();
        media("startRecordingAudio", {Value(c.name), Value(c.target)});
        ASSERT_TRUE(waitForStatus(c.name, VLMSound::MEDIA_ERROR));
        if (!c.expected.isNull()) {
            EXPECT_EQ(statusesOf(c.name).back().value, c.expected);
        }
        // No file may be left under tmp for the target, and the climbed-to escape.wav must not
        // appear at root.
        EXPECT_FALSE(fs::exists(AppContainer::tmp() / c.target));
        EXPECT_FALSE(fs::exists(root / "escape.wav"));
        AudioSession::sharedInstance().denyRecordPermission(false);
        AudioSession::sharedInstance().failActivation(std::nullopt);
        installBackend(kTestSource);
    }
}

TEST_F(VLMSoundTest, RecordingsNotStoppedAreCompletedWhenTheirObjectGoes) {
    fs::create_directories(AppContainer::tmp());
    struct Case {
        std::string name;
        bool paused;
        std::function<void()> end;
    };
    // A recording ends without stopRecordingAudio by release (running or paused), reset, a memory
    // warning or app termination.
    const Case cases[] = {
        {"release", false, [this] { media("release", {Value("release")}); }},
        {"released-paused", true, [this] { media("release", {Value("released-paused")}); }},
        {"reset", true, [this] { sound()->onReset(); }},
        {"memory", true, [this] { sound()->onMemoryWarning(); }},
        {"quit", false, [this] { sound()->onAppTerminate(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target = c.name + ".wav";
        media("startRecordingAudio", {Value(c.name), Value(target)});
        ASSERT_TRUE(waitForStatus(c.name, VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_RUNNING)));
        runFor(0.5);
        if (c.paused) media("pauseRecordingAudio", {Value(c.name)});
        c.end();
        // Drains pending loop work, so the completion runs before the file is read back.
        runloop::drain();
        Decoded decoded = decodeBack(AppContainer::tmp() / target);
        EXPECT_EQ(decoded.rate, 44100);
        // About 0.5 s either way: the paused cases paused only after the 0.5 s run.
        EXPECT_NEAR(decoded.seconds, 0.5, 0.2);
    }
}

// ---- Streams from a loopback server ----

std::string contentsOf(const fs::path& file) {
    // Reads the whole file as raw bytes, so the server can hand them out unchanged.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A server with a one-second tone, one that holds its answer (never ready) and one that never ends.
struct MediaServer {
    // Each file is made once and read into its handler's capture. Later changes on disk do not
    // change what is served.
    explicit MediaServer(const fs::path& folder) {
        makeTone(folder / "served.wav", 1.0);
        makeTone(folder / "endless.mp3", 0.5);
        server.on("/tone.wav", [tone = contentsOf(folder / "served.wav")](const LoopbackRequest&) {
            return LoopbackReply::with(200, tone, "audio/x-wav");
        });
        // /hold never gets an answer, so a stream on it never becomes ready.
        server.on("/hold", [](const LoopbackRequest&) { return LoopbackReply::stalled(); });
        // MP3 frames stand alone: the file repeated is one stream without end (and without a length).
        server.on("/endless.mp3", [mp3 = contentsOf(folder / "endless.mp3")](const LoopbackRequest&) {
            // endlessBody keeps sending chunk, so the MP3 arrives as one stream with no length.
            LoopbackReply reply = LoopbackReply::endlessBody();
            reply.contentType = "audio/mpeg";
            reply.chunk = mp3;
            return reply;
        });
    }
    // Full URL for a path on this server.
    std::string url(const std::string& path) const { return server.origin() + path; }
    LoopbackHttpServer server;
};

// "stream" is created first, then "file" plays beside it. Each must see only its own statuses.
TEST_F(VLMSoundTest, TheStreamBelongsToTheIdThatCreatedIt) {
    ASSERT_TRUE(makeTone(www("file.wav"), 0.3));
    MediaServer server(root);

    ASSERT_EQ(call("Media", "create", {Value("stream"), Value(server.url("/tone.wav"))})->status, OK);
    // A file played beside the stream plays the file, and its release leaves the stream alone.
    media("startPlayingAudio", {Value("file"), Value("file.wav")});
    ASSERT_TRUE(waitForStatus("file", VLMSound::MEDIA_DURATION));
    EXPECT_NEAR(statusesOf("file").front().value.numberOr(0), 0.3, 0.05);
    ASSERT_TRUE(waitForStatus("file", VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_STOPPED)));
    media("release", {Value("file")});
    // Stopping the released "file" must not touch the stream either.
    media("stopPlayingAudio", {Value("file")});
    EXPECT_TRUE(statusesOf("stream").empty());
    std::size_t fileStatuses = statusesOf("file").size();

    media("startPlayingAudio", {Value("stream"), Value(server.url("/tone.wav"))});
    ASSERT_TRUE(waitForStatus("stream", VLMSound::MEDIA_DURATION));
    EXPECT_NEAR(statusesOf("stream").front().value.numberOr(0), 1.0, 0.05);
    ASSERT_TRUE(waitForStatus("stream", VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_STOPPED)));
    runFor(0.2);
    // fileStatuses was counted before the stream played; no status from the stream may reach
    // "file".
    EXPECT_EQ(statusesOf("file").size(), fileStatuses); // the stream's end went to its own id

    // A server that holds its answer: the stream is not ready for stop or seek.
    ASSERT_EQ(call("Media", "create", {Value("held"), Value(server.url("/hold"))})->status, OK);
    // On the held stream, stop answers with code 0 and seek with code 1. runUntil waits up to 5 s
    // for exactly those two statuses.
    media("stopPlayingAudio", {Value("held")});
    media("seekToAudio", {Value("held"), Value(100)});
    ASSERT_TRUE(runloop::runUntil([&] { return statusesOf("held").size() == 2; }, 5));
    auto seen = statusesOf("held");
    EXPECT_EQ(
        seen[0].value,
        error(0, "Cannot service stop request until the avPlayer is in 'AVPlayerStatusReadyToPlay' state."));
    EXPECT_EQ(seen[1].value,
              error(1, "AVPlayerItem cannot service a seek request with a completion handler until its "
                       "status is AVPlayerItemStatusReadyToPlay."));
    // A source that resolves to nothing registers the object without a stream.
    EXPECT_EQ(call("Media", "create", {Value("nothing"), Value("missing.wav")})->status, OK);
    media("release", {Value("held")});
    media("release", {Value("stream")});
}

TEST_F(VLMSoundTest, AStreamWithoutEndHasNoDurationAndANewStreamReplacesTheOld) {
    MediaServer server(root);
    LogCapture log;
    ASSERT_EQ(call("Media", "create", {Value("radio"), Value(server.url("/endless.mp3"))})->status, OK);
    media("startPlayingAudio", {Value("radio"), Value(server.url("/endless.mp3"))});
    ASSERT_TRUE(waitForStatus("radio", VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_RUNNING)));
    // A stream without end reports a duration of -1.
    EXPECT_EQ(statusesOf("radio").front().value.numberOr(0), -1);
    EXPECT_TRUE(log.contains("Duration is infifnite, setting it to -1"));
    auto position = call("Media", "getCurrentPositionAudio", {Value("radio")});
    // The position stays readable while the endless stream plays.
    EXPECT_GE(position->message.numberOr(-1), 0.0);
    // A second stream replaces the first; the first id has none any more.
    ASSERT_EQ(call("Media", "create", {Value("other"), Value(server.url("/tone.wav"))})->status, OK);
    // Creating "other" replaced the radio stream, so pausing "radio" must add no status.
    std::size_t before = statusesOf("radio").size();
    media("pausePlayingAudio", {Value("radio")});
    runFor(0.2);
    EXPECT_EQ(statusesOf("radio").size(), before);
    media("release", {Value("radio")});
    media("release", {Value("other")});
}

TEST_F(VLMSoundTest, TheSessionStaysActiveOnlyWhenThePreferenceSaysSo) {
    ASSERT_TRUE(makeTone(www("tone.wav"), 0.1));
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        // Deactivating before each host means isActive reflects only what the new host did at
        // start.
        AudioSession::sharedInstance().setActive(false);
        // Builds a new host with the keep-active preference set to keep.
        makeHostWith([&](TestHost& h) {
            h.preferences.setVelmoraSetting(Value(keep), "KeepAVAudioSessionAlwaysActive");
        });
        EXPECT_EQ(AudioSession::sharedInstance().isActive(), keep);
        media("startPlayingAudio", {Value("t"), Value("tone.wav")});
        ASSERT_TRUE(waitForStatus("t", VLMSound::MEDIA_STATE, state(VLMSound::MEDIA_STOPPED)));
        EXPECT_EQ(AudioSession::sharedInstance().isActive(), keep);
    }
    // Activation refused at start is logged; playing then fails with code 4.
    AudioSession::sharedInstance().failActivation("held by another");
    // With activation failing, a new host with the preference on logs the refusal at start.
    // Playing then fails with code 4 and an empty message.
    LogCapture log;
    makeHostWith(
        [](TestHost& h) { h.preferences.setVelmoraSetting(Value(true), "KeepAVAudioSessionAlwaysActive"); });
    EXPECT_TRUE(log.contains("Unable to activate session: held by another"));
    media("startPlayingAudio", {Value("t"), Value("tone.wav")});
    ASSERT_TRUE(waitForStatus("t", VLMSound::MEDIA_ERROR, error(4, "")));
    EXPECT_TRUE(log.contains("Unable to play audio: held by another"));
}

TEST_F(VLMSoundTest, BadInputGetsAClearAnswerAndNoCrash) {
    ASSERT_TRUE(makeTone(www("tone.wav"), 0.1));
    // An empty file, a text file and a file cut to the first 30 bytes of a valid tone must each
    // end in error code 4.
    std::ofstream(www("empty.wav"));
    std::ofstream(www("text.wav")) << "this is not audio";
    {
        std::ofstream truncated(www("cut.wav"), std::ios::binary);
        std::ifstream whole(www("tone.wav"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(whole)), {});
        truncated << bytes.substr(0, 30);
    }
    for (std::string name : {"empty.wav", "text.wav", "cut.wav"}) {
        SCOPED_TRACE(name);
        media("startPlayingAudio", {Value(name), Value(name)});
        ASSERT_TRUE(waitForStatus(name, VLMSound::MEDIA_ERROR, error(4, "")));
    }
    // Ids and sources of wrong kinds, huge ids, thousands of ids.
    for (Value id : {Value(), Value(42), Value(Array{Value(1)}), Value(std::string(100000, 'x'))})
        for (Value source : {Value(), Value(7), Value(Dict{}), Value(""), Value("tone.wav")}) {
            // 4 ids times 5 sources makes 20 rounds of create, pause, stop, seek and release, one
            // id being 100000 characters. Only a crash or a hang fails here.
            media("create", {id, source});
            media("pausePlayingAudio", {id});
            media("stopPlayingAudio", {id});
            media("seekToAudio", {id, source});
            media("release", {id});
        }
    // At least 2000, since objects registered by the loop above may still be there. onReset must
    // then remove every one.
    for (int i = 0; i < 2000; ++i)
        media("create", {Value("many" + std::to_string(i)), Value("tone.wav")});
    runloop::drain();
    EXPECT_GE(sound()->mediaCount(), 2000u);
    sound()->onReset();
    EXPECT_EQ(sound()->mediaCount(), 0u);
}

} // namespace
} // namespace tessarin::testing
