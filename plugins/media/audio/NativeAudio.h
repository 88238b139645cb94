#pragma once
// Preloaded sounds for low latency: the page preloads files of its www folder under ids of its own and
// plays them. A simple asset is one voice; a complex asset (NativeAudioAsset) has several voices used in
// turn, loops, a volume and optional fades. Every answer is a short text "(NATIVE AUDIO) ... (id)".
//
// Threads: preloads, play and listeners run in the background, the other actions on the main thread. The
// asset table and the listeners are guarded by one lock; a preload reserves its id under it at once, so
// two preloads of one id cannot both pass.

#include "bridge/VLMPlugin.h"
#include "plugins/media/audio/NativeAudioAsset.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessarin {

class NativeAudio : public VLMPlugin {
public:
    // More voices than this are cut to it (logged): every voice holds a mixer slot.
    static constexpr int kMaximumVoices = 256;

    explicit NativeAudio(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);
    ~NativeAudio() override;

    void pluginInitialize() override;

    void setOptions(const VLMInvokedUrlCommand& command);
    void preloadSimple(const VLMInvokedUrlCommand& command);
    void preloadComplex(const VLMInvokedUrlCommand& command);
    void play(const VLMInvokedUrlCommand& command);
    void stop(const VLMInvokedUrlCommand& command);
    void loop(const VLMInvokedUrlCommand& command);
    void unload(const VLMInvokedUrlCommand& command);
    void setVolumeForComplexAsset(const VLMInvokedUrlCommand& command);
    void addCompleteListener(const VLMInvokedUrlCommand& command);

    bool fadeMusic() const { return fadeMusic_; }
    // The complex asset loaded under `id`, or nullptr (tests).
    std::shared_ptr<NativeAudioAsset> complexAsset(const std::string& id) const;

private:
    struct Entry {
        bool ready = false;
        bool complex = false;
        std::shared_ptr<NativeAudioAsset> asset;
        SoundMixer::VoiceId voice = 0; // a simple asset's one voice
    };

    void preload(const VLMInvokedUrlCommand& command, bool complex);
    // The entry of a loaded asset, or nullptr.
    std::shared_ptr<Entry> loaded(const std::string& id) const;
    void answer(const VLMInvokedUrlCommand& command, bool ok, const std::string& message,
                const std::string& id);
    void sendCompleteCallback(const std::string& id);
    void parseOptions(const Value& options);

    mutable std::mutex mutex_;
    std::optional<std::map<std::string, std::shared_ptr<Entry>>> audioMapping_;
    std::map<std::string, std::string> completeCallbacks_;
    std::atomic<bool> fadeMusic_{false};
};

} // namespace tessarin
