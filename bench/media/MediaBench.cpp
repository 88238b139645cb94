// Preloaded sounds, measured in one run against bare GStreamer:
//  - latency: NativeAudio `play` (the native call) to the first rendered buffer carrying the sound (a clocked
//    fakesink's handoff), against an appsrc ! audioconvert ! fakesink already playing whose next 10 ms block
//    carries the same PCM; and playbin from scratch on a file;
//  - voices: CPU seconds per second of audio (unsynced sink) at 1, 8, 32, 64 looping voices, against
//    audiomixer fed the same PCM by as many appsrc; and resident memory growth per minute of audio.
// Usage: media_bench [rounds]

#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"
#include "platform/gtk/GstMedia.h"
#include "plugins/media/audio/NativeAudio.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace tessarin;
using Clock = std::chrono::steady_clock;

namespace {

// kBlock is a hundredth of the rate, 10 ms: at 44100 Hz, 441 frames, 882 floats, 3528 bytes. The
// caps strings below spell out 44100 Hz stereo F32LE directly, not from these constants.
constexpr int kRate = SoundMixer::kSampleRate;
constexpr int kChannels = SoundMixer::kChannels;
constexpr std::size_t kBlock = kRate / 100;

// Interleaved 440 Hz samples, the same value on every channel; the frame count is seconds times
// kRate, truncated.
std::vector<float> sine(double seconds, float amplitude = 0.5f) {
    std::vector<float> samples;
    auto frames = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < kChannels; ++c)
            samples.push_back(amplitude * static_cast<float>(std::sin(2 * M_PI * 440 * i / kRate)));
    return samples;
}

// Process-wide user plus system CPU, so GStreamer's streaming threads count too.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// VmRSS is given in kB: "VmRSS:   51200 kB" parses as 51200 and returns 50 MiB. Without that line,
// 0.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

// Waits for the first handoff whose buffer holds a sample above silence.
struct SoundProbe {
    std::mutex mutex;
    std::condition_variable heard;
    bool armed = false;
    Clock::time_point at;

    // Runs on the sink's streaming thread for each rendered buffer. The first armed check skips
    // the scan while nobody waits; the buffer is read as floats, and any value above 1e-4 counts
    // as sound. armed is checked again under the lock, so only the first sounding buffer after arm
    // sets at and wakes the waiter.
    static void handoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
        auto* probe = static_cast<SoundProbe*>(data);
        {
            std::lock_guard lock(probe->mutex);
            if (!probe->armed) return;
        }
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        bool sound = false;
        const auto* samples = reinterpret_cast<const float*>(map.data);
        for (std::size_t i = 0; i < map.size / sizeof(float) && !sound; ++i)
            sound = std::fabs(samples[i]) > 1e-4f;
        gst_buffer_unmap(buffer, &map);
        if (!sound) return;
        std::lock_guard lock(probe->mutex);
        if (!probe->armed) return;
        probe->armed = false;
        probe->at = Clock::now();
        probe->heard.notify_all();
    }
    void arm() {
        std::lock_guard lock(mutex);
        armed = true;
    }
    // True once handoff has disarmed; false on timeout, and each caller then leaves that round out
    // of the stats.
    bool wait(double seconds) {
        std::unique_lock lock(mutex);
        return heard.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !armed; });
    }
};

struct Stats {
    double median = 0, p95 = 0;
};
// Sorts a copy; empty input gives zeros. The median is the element at size/2 and p95 at
// size*95/100, capped at the last: 100 values give indexes 50 and 95, 5 values give 2 and 4.
Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Pauses 20 to 42 ms, varying by round: round 3 waits 20 + 21 = 41 ms, round 4 waits 20 + 28 % 23
// = 25 ms.
void randomPause(int round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + (round * 7) % 23));
}

// ---- Latency ------------------------------------------------------------------------------------------

Stats preloadedLatency(const std::filesystem::path& wav, int rounds) {
    // A clocked fakesink renders buffers at their play time and emits handoff for each, which the
    // probe listens to.
    GstMediaOptions options;
    options.preloadedSink = "fakesink sync=true signal-handoffs=true";
    auto backend = std::make_shared<GstMediaBackend>(options);
    MediaBackend::install(backend);
    // The bundle is the temp root two levels above the WAV; preloadComplex then gets only the file
    // name.
    auto host = testing::TestHost::make(false, Bundle(wav.parent_path().parent_path(), {}));
    host->addPlugin<NativeAudio>("NativeAudio", "NativeAudio");
    // id is static, so callback ids count up across every command sent here: cb1, cb2 and so on.
    auto send = [&](const std::string& action, Array args) {
        static int id = 0;
        host->send(json::toJson(Value(Array{Value("cb" + std::to_string(++id)), Value("NativeAudio"),
                                            Value(action), Value(std::move(args))})));
    };
    send("preloadComplex", {Value("s"), Value(wav.filename().string()), Value(1.0), Value(1)});
    // Lets the preload's worker-pool and main-loop work run before the engine's output sink is
    // taken.
    WorkerPool::shared().waitIdle();
    runloop::drain();
    // Requires the installed backend's preloaded-sound engine to be a GstPreloadedSoundEngine.
    auto& engine = static_cast<GstPreloadedSoundEngine&>(backend->preloadedSounds());
    SoundProbe probe;
    g_signal_connect(engine.outputSink(), "handoff", G_CALLBACK(&SoundProbe::handoff), &probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> ms;
    // Each round stops the sound, pauses, arms the probe, then times from just before play to the
    // first sounding buffer; drain runs what the commands left queued.
    for (int round = 0; round < rounds; ++round) {
        send("stop", {Value("s")});
        randomPause(round);
        probe.arm();
        auto start = Clock::now();
        send("play", {Value("s")});
        if (probe.wait(2)) ms.push_back(std::chrono::duration<double, std::milli>(probe.at - start).count());
        runloop::drain();
    }
    WorkerPool::shared().waitIdle();
    runloop::drain();
    host.reset();
    MediaBackend::install(nullptr);
    return stats(ms);
}

// A pipeline left playing whose appsrc is asked for 10 ms blocks; each block is silence unless
// carry is set. max-bytes of two blocks limits how much is queued ahead of the block carrying the
// sound.
Stats bareAppsrcLatency(int rounds) {
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time ! audioconvert ! fakesink name=sink sync=true signal-handoffs=true",
        nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    std::string caps = "audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2";
    GstCaps* c = gst_caps_from_string(caps.c_str());
    g_object_set(src, "caps", c, "max-bytes", static_cast<guint64>(2 * kBlock * kChannels * sizeof(float)),
                 "block", FALSE, "emit-signals", TRUE, nullptr);
    gst_caps_unref(c);
    struct Feed {
        std::atomic<bool> carry{false};
        std::vector<float> pcm = sine(0.01);
        std::uint64_t frames = 0;
    } feed;
    g_signal_connect(
        src, "need-data", G_CALLBACK(+[](GstElement* source, guint, gpointer data) {
            auto* feed = static_cast<Feed*>(data);
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBlock * kChannels * sizeof(float), nullptr);
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_WRITE);
            // carry is set by the benchmark thread and taken here on the streaming thread, hence
            // the atomic; exchange clears it, so the sine goes out in one block. pcm must not
            // exceed the block's kBlock*kChannels floats.
            if (feed->carry.exchange(false))
                std::copy(feed->pcm.begin(), feed->pcm.end(), reinterpret_cast<float*>(map.data));
            else
                std::fill_n(reinterpret_cast<float*>(map.data), kBlock * kChannels, 0.0f);
            gst_buffer_unmap(buffer, &map);
            // Timestamps follow the frames pushed so far: after 441 frames at 44100 Hz the next
            // PTS is 10 ms.
            GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(feed->frames, GST_SECOND, kRate);
            GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kBlock, GST_SECOND, kRate);
            feed->frames += kBlock;
            gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
        }),
        &feed);
    SoundProbe probe;
    g_signal_connect(sink, "handoff", G_CALLBACK(&SoundProbe::handoff), &probe);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> ms;
    for (int round = 0; round < rounds; ++round) {
        randomPause(round);
        probe.arm();
        auto start = Clock::now();
        feed.carry = true;
        if (probe.wait(2)) ms.push_back(std::chrono::duration<double, std::milli>(probe.at - start).count());
    }
    // Going to NULL stops the streaming threads before feed and probe leave scope.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return stats(ms);
}

// Each round times a playbin built from nothing: element creation, file open, decoding and preroll
// up to the first sounding buffer, with 5 s allowed. The sink bin converts to F32LE so the probe
// reads floats; TRUE gives it ghost pads for its unlinked ends.
Stats playbinLatency(const std::filesystem::path& wav, int rounds) {
    std::vector<double> ms;
    gchar* uri = gst_filename_to_uri(wav.c_str(), nullptr);
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        GstElement* sink = gst_parse_bin_from_description(
            "audioconvert ! audio/x-raw,format=F32LE ! fakesink name=sink sync=true signal-handoffs=true",
            TRUE, nullptr);
        GstElement* fake = gst_bin_get_by_name(GST_BIN(sink), "sink");
        SoundProbe probe;
        probe.arm();
        g_signal_connect(fake, "handoff", G_CALLBACK(&SoundProbe::handoff), &probe);
        g_object_set(playbin, "uri", uri, "audio-sink", sink, nullptr);
        gst_element_set_state(playbin, GST_STATE_PLAYING);
        if (probe.wait(5)) ms.push_back(std::chrono::duration<double, std::milli>(probe.at - start).count());
        gst_element_set_state(playbin, GST_STATE_NULL);
        gst_object_unref(fake);
        gst_object_unref(playbin);
    }
    g_free(uri);
    return stats(ms);
}

// ---- Voices -------------------------------------------------------------------------------------------

struct Load {
    double cpuPerAudioSecond = 0;
    double mibPerMinute = 0;
};

// Voices share one 1 s sine and loop. Baselines are taken after voices are added and before
// startOutput, so setup is not counted. With the sink unsynced, output runs as fast as CPU allows,
// so the figure is per second of audio fed: 1.5 CPU s while 300 s are fed gives 0.005. Memory
// growth is scaled to one audio minute.
Load mixerLoad(int voices, double wallSeconds) {
    GstPreloadedSoundEngine engine("fakesink sync=false");
    auto sound = std::make_shared<PcmSound>();
    sound->samples = sine(1.0);
    std::vector<SoundMixer::VoiceId> ids;
    for (int i = 0; i < voices; ++i) {
        ids.push_back(engine.mixer().addVoice(sound, 0.5f));
        engine.mixer().start(ids.back(), true);
    }
    double rss = residentMiB();
    double cpu = cpuSeconds();
    std::uint64_t frames = engine.framesFed();
    engine.startOutput();
    std::this_thread::sleep_for(std::chrono::duration<double>(wallSeconds));
    double audio = static_cast<double>(engine.framesFed() - frames) / kRate;
    double used = cpuSeconds() - cpu;
    double grown = residentMiB() - rss;
    return {used / audio, grown / (audio / 60)};
}

Load audiomixerLoad(int voices, double wallSeconds) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* mixer = gst_element_factory_make("audiomixer", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), mixer, sink, nullptr);
    gst_element_link(mixer, sink);
    struct Feed {
        std::vector<float> pcm = sine(1.0);
        std::size_t frame = 0;
        std::uint64_t pts = 0;
    };
    // One appsrc per voice, each looping its own copy of the sine. unique_ptr keeps each Feed's
    // address, which its callback holds, valid while the vector grows.
    std::vector<std::unique_ptr<Feed>> feeds;
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2");
    for (int i = 0; i < voices; ++i) {
        GstElement* src = gst_element_factory_make("appsrc", nullptr);
        g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes",
                     static_cast<guint64>(2 * kBlock * kChannels * sizeof(float)), "emit-signals", TRUE,
                     nullptr);
        feeds.push_back(std::make_unique<Feed>());
        g_signal_connect(src, "need-data", G_CALLBACK(+[](GstElement* source, guint, gpointer data) {
                             auto* feed = static_cast<Feed*>(data);
                             GstBuffer* buffer = gst_buffer_new_allocate(
                                 nullptr, kBlock * kChannels * sizeof(float), nullptr);
                             GstMapInfo map;
                             gst_buffer_map(buffer, &map, GST_MAP_WRITE);
                             auto* out = reinterpret_cast<float*>(map.data);
                             std::size_t total = feed->pcm.size() / kChannels;
                             // frame wraps at the sine's frame count, so each source repeats its 1
                             // s endlessly.
                             for (std::size_t f = 0; f < kBlock; ++f, feed->frame = (feed->frame + 1) % total)
                                 for (int c = 0; c < kChannels; ++c)
                                     out[f * kChannels + c] = feed->pcm[feed->frame * kChannels + c];
                             gst_buffer_unmap(buffer, &map);
                             GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(feed->pts, GST_SECOND, kRate);
                             GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kBlock, GST_SECOND, kRate);
                             feed->pts += kBlock;
                             gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
                         }),
                         feeds.back().get());
        gst_bin_add(GST_BIN(pipeline), src);
        gst_element_link(src, mixer);
    }
    gst_caps_unref(caps);
    std::atomic<std::uint64_t> bytes{0};
    // Adds each buffer's size on the streaming thread. Audio seconds are bytes over
    // kChannels*4*kRate: 352,800 bytes at 44100 Hz stereo is one second.
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                         static_cast<std::atomic<std::uint64_t>*>(data)->fetch_add(
                             gst_buffer_get_size(buffer));
                     }),
                     &bytes);
    double rss = residentMiB();
    double cpu = cpuSeconds();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::duration<double>(wallSeconds));
    double audio = static_cast<double>(bytes.load()) / (kChannels * sizeof(float) * kRate);
    double used = cpuSeconds() - cpu;
    double grown = residentMiB() - rss;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return {used / audio, grown / (audio / 60)};
}

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    // At least 5 when given, 100 by default.
    int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 100;
    char pattern[] = "/tmp/media-bench-XXXXXX";
    std::filesystem::path root = mkdtemp(pattern);
    std::filesystem::create_directories(root / "www");
    std::filesystem::path wav = root / "www" / "sound.wav";
    {
        // A 0.5 s sine as a 16-bit stereo WAV file.
        std::vector<float> pcm = sine(0.5);
        std::ofstream out(wav, std::ios::binary);
        // These write a value's bytes in host order; WAV fields are little-endian.
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        // Each sample becomes 2 bytes: at 44100 Hz stereo, 0.5 s is 44,100 samples and 88,200 data
        // bytes, so the RIFF size, which excludes the first 8 bytes, is 88,236.
        std::uint32_t data = static_cast<std::uint32_t>(pcm.size() * 2);
        out.write("RIFF", 4);
        u32(36 + data);
        out.write("WAVEfmt ", 8);
        // The fmt chunk: 16-byte body, format 1 (PCM), channels, rate, bytes per second, bytes per
        // frame, 16 bits per sample.
        u32(16), u16(1), u16(kChannels), u32(kRate), u32(kRate * kChannels * 2), u16(kChannels * 2), u16(16);
        out.write("data", 4);
        u32(data);
        for (float s : pcm)
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767)));
    }

    Stats bare = bareAppsrcLatency(rounds);
    Stats ours = preloadedLatency(wav, rounds);
    // playbin gets a fifth of the rounds, at least 5: 100 rounds give 20.
    Stats scratch = playbinLatency(wav, std::max(5, rounds / 5));
    std::printf("latency to the first rendered buffer carrying the sound (%d rounds, clocked fakesink)\n",
                rounds);
    std::printf("  bare appsrc, next block    median %6.2f ms  p95 %6.2f ms\n", bare.median, bare.p95);
    std::printf("  NativeAudio play           median %6.2f ms  p95 %6.2f ms  ratio %.2fx / %.2fx\n",
                ours.median, ours.p95, ours.median / bare.median, ours.p95 / bare.p95);
    std::printf("  playbin from scratch       median %6.2f ms  p95 %6.2f ms\n", scratch.median, scratch.p95);

    std::printf(
        "voices: CPU seconds per second of audio (unsynced fakesink); resident growth per minute of audio\n");
    // Each voice count runs 2 s of wall time on the engine's mixer, then 2 s on audiomixer.
    for (int voices : {1, 8, 32, 64}) {
        Load mine = mixerLoad(voices, 2.0);
        Load base = audiomixerLoad(voices, 2.0);
        std::printf("  %2d voices  mixer %.5f  audiomixer %.5f  ratio %.2fx   memory %+.2f / %+.2f MiB/min\n",
                    voices, mine.cpuPerAudioSecond, base.cpuPerAudioSecond,
                    mine.cpuPerAudioSecond / base.cpuPerAudioSecond, mine.mibPerMinute, base.mibPerMinute);
    }
    std::filesystem::remove_all(root);
    return 0;
}
