#pragma once
// Preloaded sounds: each file is decoded once into PCM in memory; voices (a position, a volume and a loop
// flag over a shared sound) are mixed into one output stream fed in small blocks. The mixer is plain
// code; the engine adds decoding and the output (GStreamer in the shell).
//
// Threads: voice calls from any thread; the output thread mixes; finished handlers run on the main thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessarin {

// Interleaved float samples at the mixer's rate and channel count.
struct PcmSound {
    std::vector<float> samples;
    std::size_t frames() const;
    double seconds() const;
};

class SoundMixer {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    using VoiceId = std::uint64_t;

    SoundMixer();
    ~SoundMixer();
    SoundMixer(const SoundMixer&) = delete;
    SoundMixer& operator=(const SoundMixer&) = delete;

    VoiceId addVoice(std::shared_ptr<const PcmSound> sound, float volume);
    // Forgets the voice; its handler does not run any more.
    void removeVoice(VoiceId voice);
    // Plays from the beginning; a voice already playing restarts.
    void start(VoiceId voice, bool loop);
    void stop(VoiceId voice);
    bool isPlaying(VoiceId voice) const;
    float volume(VoiceId voice) const;
    // Volumes are clamped to 0..1.
    void setVolume(VoiceId voice, float volume);
    // Runs on the main thread each time the voice plays to its end (never for a stop or a loop).
    void setFinishedHandler(VoiceId voice, std::function<void()> handler);

    // Overwrites `out` (frames × channels samples) with the sum of the playing voices.
    void mix(float* out, std::size_t frames);
    std::size_t voiceCount() const;
    std::size_t playingCount() const;

private:
    struct Voice {
        std::shared_ptr<const PcmSound> sound;
        std::size_t frame = 0;
        float volume = 1;
        bool loop = false;
        bool playing = false;
        std::shared_ptr<std::function<void()>> finished;
    };

    mutable std::mutex mutex_;
    std::unordered_map<VoiceId, Voice> voices_;
    VoiceId nextId_ = 1;
    std::size_t playing_ = 0;
    std::shared_ptr<bool> alive_;
};

class PreloadedSoundEngine {
public:
    virtual ~PreloadedSoundEngine() = default;
    // Decodes `file` to the mixer's format; nullptr with `error` set when it holds no audio. Blocks:
    // not for the main thread. Starts the output on first use.
    virtual std::shared_ptr<const PcmSound> decode(const std::filesystem::path& file, std::string& error) = 0;
    SoundMixer& mixer() { return mixer_; }

protected:
    SoundMixer mixer_;
};

} // namespace tessarin
