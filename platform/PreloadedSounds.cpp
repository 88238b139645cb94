/*
 * A PcmSound holds interleaved samples; SoundMixer keeps voices by id under one mutex, with
 * playing_ kept equal to the number of voices whose flag is set, so mix can return early when none
 * play. mix sums every playing voice into the output scaled by its volume, advancing its frame and
 * either rewinding or stopping it at the end. Handlers of ended voices are gathered under the lock
 * and posted to the run loop after it is released. A weak pointer to alive_ keeps any handler from
 * running once the mixer is gone.
 */
#include "platform/PreloadedSounds.h"

#include "platform/RunLoop.h"

#include <algorithm>
#include <cmath>

namespace tessarin {

std::size_t PcmSound::frames() const {
    // Integer division: a trailing partial frame is not counted.
    return samples.size() / SoundMixer::kChannels;
}

double PcmSound::seconds() const {
    return static_cast<double>(frames()) / SoundMixer::kSampleRate;
}

namespace {
float clampVolume(float volume) {
    // NaN or infinity becomes silence; other values are clamped, so 1.5 becomes 1.
    if (!std::isfinite(volume)) return 0;
    return std::clamp(volume, 0.0f, 1.0f);
}
} // namespace

SoundMixer::SoundMixer()
    : alive_(std::make_shared<bool>(true)) {}

SoundMixer::~SoundMixer() = default;

SoundMixer::VoiceId SoundMixer::addVoice(std::shared_ptr<const PcmSound> sound, float volume) {
    std::lock_guard lock(mutex_);
    // Each voice takes the next counter value, so an id is not reused after removal.
    VoiceId id = nextId_++;
    Voice& voice = voices_[id];
    voice.sound = std::move(sound);
    voice.volume = clampVolume(volume);
    return id;
}

void SoundMixer::removeVoice(VoiceId id) {
    std::lock_guard lock(mutex_);
    auto it = voices_.find(id);
    if (it == voices_.end()) return;
    // Keeps playing_ in step with the voice being erased.
    if (it->second.playing) --playing_;
    voices_.erase(it);
}

void SoundMixer::start(VoiceId id, bool loop) {
    std::lock_guard lock(mutex_);
    auto it = voices_.find(id);
    if (it == voices_.end()) return;
    Voice& voice = it->second;
    // Starting a voice that is already playing rewinds it to the first frame.
    voice.frame = 0;
    voice.loop = loop;
    if (!voice.playing) ++playing_;
    voice.playing = true;
}

void SoundMixer::stop(VoiceId id) {
    std::lock_guard lock(mutex_);
    auto it = voices_.find(id);
    if (it == voices_.end() || !it->second.playing) return;
    it->second.playing = false;
    --playing_;
}

bool SoundMixer::isPlaying(VoiceId id) const {
    std::lock_guard lock(mutex_);
    auto it = voices_.find(id);
    return it != voices_.end() && it->second.playing;
}

float SoundMixer::volume(VoiceId id) const {
    std::lock_guard lock(mutex_);
    auto it = voices_.find(id);
    return it == voices_.end() ? 0 : it->second.volume;
}

void SoundMixer::setVolume(VoiceId id, float volume) {
    std::lock_guard lock(mutex_);
    auto it = voices_.find(id);
    if (it != voices_.end()) it->second.volume = clampVolume(volume);
}

void SoundMixer::setFinishedHandler(VoiceId id, std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    auto it = voices_.find(id);
    if (it != voices_.end())
        it->second.finished = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

void SoundMixer::mix(float* out, std::size_t frames) {
    constexpr std::size_t channels = kChannels;
    // The buffer is zeroed first, so the early return below leaves silence.
    std::fill(out, out + frames * channels, 0.0f);
    std::vector<std::shared_ptr<std::function<void()>>> finished;
    {
        std::lock_guard lock(mutex_);
        if (playing_ == 0) return;
        for (auto& [id, voice] : voices_) {
            if (!voice.playing) continue;
            const std::size_t total = voice.sound ? voice.sound->frames() : 0;
            const float* source = total ? voice.sound->samples.data() : nullptr;
            const float gain = voice.volume;
            std::size_t done = 0;
            while (done < frames && voice.playing) {
                if (voice.frame >= total) {
                    // An empty sound cannot loop, because rewinding would never advance; it stops
                    // instead.
                    if (voice.loop && total > 0) {
                        voice.frame = 0;
                        continue;
                    }
                    voice.playing = false;
                    --playing_;
                    if (voice.finished) finished.push_back(voice.finished);
                    break;
                }
                // For example 512 frames asked with a voice at 900 of 1000: 100 frames are mixed,
                // then the voice rewinds or stops, and a stopped voice leaves the remaining 412
                // frames silent.
                std::size_t run = std::min(frames - done, total - voice.frame);
                const float* from = source + voice.frame * channels;
                float* to = out + done * channels;
                for (std::size_t i = 0; i < run * channels; ++i)
                    to[i] += from[i] * gain;
                done += run;
                voice.frame += run;
            }
            // A voice that ended exactly at the block's end is reported now, not a block later.
            if (voice.playing && !voice.loop && voice.frame >= total) {
                voice.playing = false;
                --playing_;
                if (voice.finished) finished.push_back(voice.finished);
            }
        }
    }
    // Handlers run later on the run loop, outside mutex_, so a handler may call start or
    // removeVoice without deadlocking.
    for (auto& handler : finished) {
        // If the mixer is destroyed before the posted task runs, lock() yields nothing and the
        // handler is skipped.
        std::weak_ptr<bool> alive = alive_;
        runloop::post([alive, handler] {
            if (alive.lock()) (*handler)();
        });
    }
}

std::size_t SoundMixer::voiceCount() const {
    std::lock_guard lock(mutex_);
    return voices_.size();
}

std::size_t SoundMixer::playingCount() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

} // namespace tessarin
