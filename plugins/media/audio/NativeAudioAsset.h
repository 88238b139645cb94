#pragma once
// A preloaded sound with several voices over one decoded copy, used in turn so that the sound can overlap
// itself; loops, volume, and fades in steps of 0.05 every fade delay.
//
// Threads: any thread may call; fade steps run on the main thread. A fade ends when it reaches its target,
// when its voice ends, or when play, loop, stop or unload comes first.

#include "platform/PreloadedSounds.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessarin {

class NativeAudioAsset : public std::enable_shared_from_this<NativeAudioAsset> {
public:
    static constexpr double kDefaultFadeDelay = 0.08;

    NativeAudioAsset(SoundMixer& mixer, std::shared_ptr<const PcmSound> sound, int voices, float volume,
                     double fadeDelay);
    ~NativeAudioAsset();
    NativeAudioAsset(const NativeAudioAsset&) = delete;
    NativeAudioAsset& operator=(const NativeAudioAsset&) = delete;

    void play();
    void playWithFade();
    void stop();
    void stopWithFade();
    void loop();
    void unload();
    void setVolume(float volume);
    // `finished` runs on the main thread with the id whenever a voice plays to its end.
    void setCallbackAndId(std::function<void(const std::string&)> finished, std::string audioId);

    std::size_t voiceCount() const;
    double fadeDelay() const { return fadeDelay_; }
    float initialVolume() const { return initialVolume_; }
    // The voices' ids in the mixer, in turn order (tests).
    std::vector<SoundMixer::VoiceId> voices() const;

private:
    enum class Fade { None, In, Out };
    // Ends a running fade: a fade-in leaves its voice at the asset's volume, a fade-out stops its voices.
    void endFadeLocked();
    SoundMixer::VoiceId startNextLocked(bool loop, float volume);
    void fadeInStep(unsigned generation);
    void fadeOutStep(unsigned generation);
    void fadeOutStepLocked();
    void scheduleLocked(void (NativeAudioAsset::*step)(unsigned));
    void voiceFinished();

    SoundMixer& mixer_;
    mutable std::mutex mutex_;
    std::vector<SoundMixer::VoiceId> voices_;
    std::size_t playIndex_ = 0;
    std::string audioId_;
    std::function<void(const std::string&)> finished_;
    const float initialVolume_;
    const double fadeDelay_;
    Fade fade_ = Fade::None;
    SoundMixer::VoiceId fadingVoice_ = 0;
    unsigned generation_ = 0;
};

} // namespace tessarin
