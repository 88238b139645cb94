#pragma once
// The media backend on GStreamer: one playbin per file (prerolled by prepareToPlay, loops by segment
// seeks, rate by rate seeks through scaletempo), one playbin per stream, a recorder pipeline
// (source ! audioconvert ! audioresample ! 44.1 kHz mono ! level ! wavenc or avenc_aac + mp4mux ! filesink)
// and the preloaded-sound engine's output (appsrc fed by the mixer in 10 ms blocks). Bus messages reach
// the main loop through bus watches.

#include "platform/MediaPlayers.h"

#include <atomic>
#include <gst/gst.h>
#include <mutex>
#include <string>

namespace tessarin {

struct GstMediaOptions {
    // Recording source, a gst-launch description ("autoaudiosrc"; tests use "audiotestsrc is-live=true").
    std::string audioSource = "autoaudiosrc";
    // Output of the preloaded sounds: a gst-launch description, empty for the shell's audio sink.
    std::string preloadedSink;
};

class GstPreloadedSoundEngine : public PreloadedSoundEngine {
public:
    explicit GstPreloadedSoundEngine(std::string sinkDescription = {});
    ~GstPreloadedSoundEngine() override;
    std::shared_ptr<const PcmSound> decode(const std::filesystem::path& file, std::string& error) override;

    // Starts the output pipeline (decode does on first use). Any thread.
    void startOutput();
    // The output's sink, for measurements; nullptr before the output starts.
    GstElement* outputSink() const { return sink_; }
    // Samples fed to the output so far.
    std::uint64_t framesFed() const { return framesFed_; }

private:
    static void needData(GstElement* source, guint length, gpointer self);
    std::string sinkDescription_;
    std::once_flag started_;
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstElement* sink_ = nullptr;
    std::atomic<std::uint64_t> framesFed_{0};
};

class GstMediaBackend : public MediaBackend {
public:
    explicit GstMediaBackend(GstMediaOptions options = {});
    ~GstMediaBackend() override;

    std::shared_ptr<AudioFilePlayer> makeFilePlayer(const std::filesystem::path& file) override;
    std::shared_ptr<AudioStreamPlayer> makeStreamPlayer(const std::string& url) override;
    std::shared_ptr<AudioRecorder> makeRecorder(const std::filesystem::path& file,
                                                const RecorderSettings& settings,
                                                std::string& error) override;
    PreloadedSoundEngine& preloadedSounds() override { return preloaded_; }

private:
    GstMediaOptions options_;
    GstPreloadedSoundEngine preloaded_;
};

} // namespace tessarin
