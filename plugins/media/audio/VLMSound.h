#pragma once
// The media plugin: media objects named by the page's ids, each over one source, played from files or
// one network stream, recorded into, and reported to the page as status messages (on the message channel
// once the page opened it, else through the page's status function).
//
// Threads: actions run on the main thread; the start of playback continues in the background. The media
// table, the stream and the channel are guarded by one lock; players and recorders are safe to call from
// any thread and report on the main thread.

#include "bridge/VLMPlugin.h"
#include "platform/MediaPlayers.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessarin {

class VLMFile;

class VLMSound : public VLMPlugin {
public:
    static constexpr const char* kStatusFunction = "velmora.require('velmora-plugin-media.Media').onStatus";
    enum MessageType { MEDIA_STATE = 1, MEDIA_DURATION = 2, MEDIA_POSITION = 3, MEDIA_ERROR = 9 };
    enum State { MEDIA_RUNNING = 2, MEDIA_PAUSED = 3, MEDIA_STOPPED = 4 };

    explicit VLMSound(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);
    ~VLMSound() override;

    void pluginInitialize() override;
    void onMemoryWarning() override;
    void onReset() override;
    void onAppTerminate() override;

    void create(const VLMInvokedUrlCommand& command);
    void startPlayingAudio(const VLMInvokedUrlCommand& command);
    void pausePlayingAudio(const VLMInvokedUrlCommand& command);
    void stopPlayingAudio(const VLMInvokedUrlCommand& command);
    void seekToAudio(const VLMInvokedUrlCommand& command);
    void getCurrentPositionAudio(const VLMInvokedUrlCommand& command);
    void setVolume(const VLMInvokedUrlCommand& command);
    void setRate(const VLMInvokedUrlCommand& command);
    void release(const VLMInvokedUrlCommand& command);
    void startRecordingAudio(const VLMInvokedUrlCommand& command);
    void pauseRecordingAudio(const VLMInvokedUrlCommand& command);
    void resumeRecordingAudio(const VLMInvokedUrlCommand& command);
    void stopRecordingAudio(const VLMInvokedUrlCommand& command);
    void getCurrentAmplitudeAudio(const VLMInvokedUrlCommand& command);
    void messageChannel(const VLMInvokedUrlCommand& command);

    // The amplitude 0..1 the page sees for an average power in decibels.
    static double amplitudeForPower(float decibels);
    // How many media objects exist (tests).
    std::size_t mediaCount() const;

private:
    // A resolved source: a local file or a URL.
    struct Source {
        bool isFile = false;
        std::string location;
    };
    struct VLMAudioFile {
        std::string resourcePath;
        std::optional<Source> resourceURL;
        std::shared_ptr<AudioFilePlayer> player;
        std::shared_ptr<AudioRecorder> recorder;
        std::optional<double> volume;
        std::optional<double> rate;
    };
    using ObjectPtr = std::shared_ptr<VLMAudioFile>;

    std::optional<Source> urlForPlaying(const std::string& resourcePath);
    ObjectPtr audioFileForResource(const Value* resourcePath, const std::string& mediaId, bool doValidation,
                                   bool suppressValidationErrors);
    ObjectPtr objectFor(const std::string& mediaId) const;
    // The object's recorder, read under the table's lock (null without an object or a recorder).
    std::shared_ptr<AudioRecorder> recorderOf(const ObjectPtr& object) const;
    bool ownsStream(const std::string& mediaId) const;
    void playInBackground(ObjectPtr object, std::string mediaId, Value options);
    void startStream(const std::string& mediaId, const std::string& url);
    void dropStream();
    void onStatus(int type, const std::string& mediaId, const Value& value);
    void sendError(const std::string& mediaId, unsigned code, const std::string& message);
    bool isPlayingOrRecording() const;
    void deactivateSessionIfIdle();
    bool activateSession(std::string& reason);
    void audioPlayerDidFinishPlaying(const std::string& mediaId, bool successfully);
    void audioRecorderDidFinishRecording(const std::string& mediaId, bool successfully);
    void itemDidFinishPlaying(const std::string& mediaId);
    // The file plugin's path of a vlmfile URL; looked up on the main thread.
    std::optional<std::string> vlmfilePath(std::string_view url);
    std::string mediaIdOf(const VLMInvokedUrlCommand& command) const;

    mutable std::mutex mutex_;
    std::map<std::string, ObjectPtr> soundCache_;
    std::shared_ptr<AudioStreamPlayer> avPlayer_;
    std::string streamOwner_;
    std::string currMediaId_;
    std::optional<std::string> statusCallbackId_;
    bool sessionHeld_ = false;
    bool keepSessionActive_ = false;
};

} // namespace tessarin
