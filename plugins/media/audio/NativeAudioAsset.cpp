/*
 * Plays one preloaded sound through a fixed set of mixer voices taken in turn, so that repeated
 * plays can overlap, and runs fades as chains of delayed steps on the run loop. Every public
 * method takes mutex_, and the methods ending in Locked expect it to be held already. Each
 * scheduled fade step carries the value of generation_ from when it was posted and does nothing
 * once that count has moved on, so endFadeLocked cancels pending steps just by incrementing it.
 * Steps and finished handlers hold only weak pointers, so an asset that has been destroyed drops
 * them. The destructor removes whatever voices remain from the mixer.
 */
#include "plugins/media/audio/NativeAudioAsset.h"

#include "platform/RunLoop.h"

#include <algorithm>
#include <cmath>

namespace tessarin {

namespace {
// Volume change per fade step. With the default delay of 0.08 s, a full fade between 1.0 and 0
// takes about 20 steps, or roughly 1.6 s.
constexpr float kFadeStep = 0.05f;
}

NativeAudioAsset::NativeAudioAsset(SoundMixer& mixer, std::shared_ptr<const PcmSound> sound, int voices,
                                   float volume, double fadeDelay)
    : mixer_(mixer)
    , initialVolume_(std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f)
    , fadeDelay_(std::isfinite(fadeDelay) && fadeDelay > 0 ? std::min(fadeDelay, 60.0) : kDefaultFadeDelay) {
    // A count of zero or less creates no voices, and every play, loop and fade then returns at its
    // empty check.
    for (int i = 0; i < voices; ++i)
        voices_.push_back(mixer_.addVoice(sound, initialVolume_));
}

NativeAudioAsset::~NativeAudioAsset() {
    // unload may already have removed and cleared these voices, in which case this loop does
    // nothing.
    for (auto voice : voices_)
        mixer_.removeVoice(voice);
}

void NativeAudioAsset::setCallbackAndId(std::function<void(const std::string&)> finished,
                                        std::string audioId) {
    std::lock_guard lock(mutex_);
    finished_ = std::move(finished);
    audioId_ = std::move(audioId);
    // weak_from_this is empty unless the asset is owned by a shared_ptr, and then the handlers
    // never call back. The weak capture also keeps the mixer's handlers from holding the asset
    // alive.
    std::weak_ptr<NativeAudioAsset> weak = weak_from_this();
    // Handlers go only to the voices that exist now. A second call replaces the callback and id
    // that every handler reads.
    for (auto voice : voices_)
        mixer_.setFinishedHandler(voice, [weak] {
            if (auto self = weak.lock()) self->voiceFinished();
        });
}

void NativeAudioAsset::voiceFinished() {
    // The callback and id are copied under the lock and called after it is released, so the
    // callback can call play or stop on this asset without blocking on the non-recursive mutex.
    std::function<void(const std::string&)> finished;
    std::string id;
    {
        std::lock_guard lock(mutex_);
        finished = finished_;
        id = audioId_;
    }
    // With no callback set, a finished voice is ignored.
    if (finished) finished(id);
}

std::size_t NativeAudioAsset::voiceCount() const {
    std::lock_guard lock(mutex_);
    return voices_.size();
}

std::vector<SoundMixer::VoiceId> NativeAudioAsset::voices() const {
    std::lock_guard lock(mutex_);
    return voices_;
}

void NativeAudioAsset::endFadeLocked() {
    // Incrementing the count makes every step already posted fail its generation check and return.
    ++generation_;
    // fadingVoice_ is 0 when no fade-in is tracking a voice.
    if (fade_ == Fade::In && fadingVoice_) mixer_.setVolume(fadingVoice_, initialVolume_);
    // A fade-out in progress stops every voice and restores the asset volume, so the next play
    // does not start at a faded level.
    if (fade_ == Fade::Out) {
        for (auto voice : voices_) {
            mixer_.stop(voice);
            mixer_.setVolume(voice, initialVolume_);
        }
    }
    fade_ = Fade::None;
    fadingVoice_ = 0;
}

SoundMixer::VoiceId NativeAudioAsset::startNextLocked(bool loop, float volume) {
    SoundMixer::VoiceId voice = voices_[playIndex_];
    mixer_.setVolume(voice, volume);
    mixer_.start(voice, loop);
    // Turn order: with 3 voices the index goes 0, 1, 2, 0. Callers check that voices_ is not
    // empty, so the modulo never divides by zero.
    playIndex_ = (playIndex_ + 1) % voices_.size();
    return voice;
}

void NativeAudioAsset::play() {
    std::lock_guard lock(mutex_);
    if (voices_.empty()) return;
    endFadeLocked();
    // The voice keeps the volume it has; a voice still playing restarts from the beginning.
    SoundMixer::VoiceId voice = voices_[playIndex_];
    // Not looping. A fade-in that was cut short by endFadeLocked has already restored its voice to
    // the asset volume.
    mixer_.start(voice, false);
    playIndex_ = (playIndex_ + 1) % voices_.size();
}

void NativeAudioAsset::loop() {
    std::lock_guard lock(mutex_);
    if (voices_.empty()) return;
    endFadeLocked();
    // Every voice is stopped first, so only the looping voice sounds afterwards.
    for (auto voice : voices_)
        mixer_.stop(voice);
    SoundMixer::VoiceId voice = voices_[playIndex_];
    mixer_.start(voice, true);
    playIndex_ = (playIndex_ + 1) % voices_.size();
}

void NativeAudioAsset::stop() {
    std::lock_guard lock(mutex_);
    endFadeLocked();
    for (auto voice : voices_)
        mixer_.stop(voice);
}

void NativeAudioAsset::unload() {
    std::lock_guard lock(mutex_);
    endFadeLocked();
    for (auto voice : voices_)
        mixer_.removeVoice(voice);
    // After clearing, play, loop and both fades return early, while stop and setVolume act on
    // nothing.
    voices_.clear();
}

void NativeAudioAsset::setVolume(float volume) {
    std::lock_guard lock(mutex_);
    // Only the voices' current volume changes. initialVolume_, which fades and fade endings
    // restore, stays as it was.
    for (auto voice : voices_)
        mixer_.setVolume(voice, volume);
}

void NativeAudioAsset::scheduleLocked(void (NativeAudioAsset::*step)(unsigned)) {
    std::weak_ptr<NativeAudioAsset> weak = weak_from_this();
    // The generation is copied now so that the step can tell whether the fade that scheduled it is
    // still the current one.
    unsigned generation = generation_;
    double delay = fadeDelay_;
    auto task = [weak, step, generation] {
        if (auto self = weak.lock()) ((*self).*step)(generation);
    };
    // postDelayed is called only on the main thread. From another thread the delay is posted
    // first, so it starts counting only when the main thread runs that task.
    if (runloop::isMainThread())
        runloop::postDelayed(delay, task);
    else
        runloop::post([delay, task] { runloop::postDelayed(delay, task); });
}

void NativeAudioAsset::playWithFade() {
    std::lock_guard lock(mutex_);
    if (voices_.empty()) return;
    endFadeLocked();
    // The next voice in turn starts once, without looping, at volume 0, and the fade then raises
    // it.
    fadingVoice_ = startNextLocked(false, 0);
    fade_ = Fade::In;
    scheduleLocked(&NativeAudioAsset::fadeInStep);
}

void NativeAudioAsset::fadeInStep(unsigned generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || fade_ != Fade::In) return;
    // The fade follows the voice it started; a voice that ended is not started again.
    if (!mixer_.isPlaying(fadingVoice_)) {
        mixer_.setVolume(fadingVoice_, initialVolume_);
        fade_ = Fade::None;
        return;
    }
    float volume = mixer_.volume(fadingVoice_);
    // When the voice has reached the asset volume, the fade ends without scheduling another step.
    if (volume >= initialVolume_) {
        fade_ = Fade::None;
        return;
    }
    // With an asset volume of 0.12 the voice goes 0 → 0.05 → 0.10 → 0.12, and the following step
    // sees the target reached and stops.
    mixer_.setVolume(fadingVoice_, static_cast<float>(std::min<double>(volume + kFadeStep, initialVolume_)));
    scheduleLocked(&NativeAudioAsset::fadeInStep);
}

void NativeAudioAsset::stopWithFade() {
    std::lock_guard lock(mutex_);
    // A fade-out already running is not restarted. A fade-in is ended first, which leaves its
    // voice at the asset volume, and the fade-out starts from there.
    if (voices_.empty() || fade_ == Fade::Out) return;
    if (fade_ == Fade::In) endFadeLocked();
    fade_ = Fade::Out;
    // Incrementing also covers the case with no fade, so that no leftover step of an earlier fade
    // matches the new one.
    ++generation_;
    // The first step runs immediately under this lock, and each later step runs after fadeDelay_.
    fadeOutStepLocked();
}

void NativeAudioAsset::fadeOutStep(unsigned generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || fade_ != Fade::Out) return;
    fadeOutStepLocked();
}

void NativeAudioAsset::fadeOutStepLocked() {
    bool stepped = false;
    for (auto voice : voices_) {
        float volume = mixer_.volume(voice);
        // A voice that is not playing, or that is at or below one step, is stopped and reset to
        // the asset volume. For example, 0.12 goes to 0.07, then to 0.02, and then the voice is
        // stopped.
        if (mixer_.isPlaying(voice) && volume > kFadeStep) {
            mixer_.setVolume(voice, volume - kFadeStep);
            stepped = true;
        } else {
            mixer_.stop(voice);
            mixer_.setVolume(voice, initialVolume_);
        }
    }
    // The fade continues as long as at least one voice was lowered in this step.
    if (stepped)
        scheduleLocked(&NativeAudioAsset::fadeOutStep);
    else
        fade_ = Fade::None;
}

} // namespace tessarin
