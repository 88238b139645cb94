/*
 * Serves the page's media commands. It keeps a map from media id to VLMAudioFile objects, each
 * holding a resource path, its resolved source, an optional file player and recorder, and the
 * volume and rate set for it. A single stream player is shared, owned by at most one id at a time.
 * Sources are resolved on the main thread, and file playback is handed to a background task that
 * checks the map again before using the object. State shared across threads is guarded by mutex_.
 * Players, recorders and status calls are used through shared pointers copied out under the lock
 * and called outside it. Status goes to a registered message channel if there is one, and
 * otherwise to an evaluated script. The audio session is activated on demand and released when
 * nothing plays or records, unless a setting keeps it active.
 */
#include "plugins/media/audio/VLMSound.h"

#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "platform/AppContainer.h"
#include "platform/AudioSession.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "plugins/media/audio/RecordingTarget.h"
#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMFilesystemURL.h"
#include "values/Json.h"

#include <cmath>

namespace tessarin {
namespace fs = std::filesystem;

namespace {

// substr clamps to the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string standardised(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    // If resolving fails, the path is used as given.
    return (ec ? path : canonical).string();
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    // An empty path counts as missing, and an error from exists yields false.
    return !path.empty() && fs::exists(path, ec);
}

// A number the page passed, or nothing for other kinds (logged).
std::optional<double> numberArgument(const VLMInvokedUrlCommand& command, std::size_t index,
                                     double fallback) {
    OptionalValue value = command.argumentAtIndex(index);
    // An absent or null argument yields the fallback. For example, a seek with no position seeks
    // to 0.
    if (!value || value->isNull()) return fallback;
    if (!value->isNumber()) {
        logf("VLMSound: {} ignores a {} where a number belongs", command.methodName(),
             Value::kindName(value->kind()));
        return std::nullopt;
    }
    double number = value->numberOr(fallback);
    // NaN and infinite numbers are rejected without being logged.
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::string sourceText(const Value* source) {
    if (!source) return "(null)";
    // Used only in error messages. Values that are not strings are shown as JSON text.
    return source->isString() ? source->asString() : json::toJson(*source);
}

double roundedToMilliseconds(double seconds) {
    // 3.14159 s becomes 3.142 s.
    return std::round(seconds * 1000) / 1000;
}

} // namespace

VLMSound::VLMSound(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    // Each page action name is bound to the member that handles it.
    registerAction("create", &VLMSound::create);
    registerAction("startPlayingAudio", &VLMSound::startPlayingAudio);
    registerAction("pausePlayingAudio", &VLMSound::pausePlayingAudio);
    registerAction("stopPlayingAudio", &VLMSound::stopPlayingAudio);
    registerAction("seekToAudio", &VLMSound::seekToAudio);
    registerAction("getCurrentPositionAudio", &VLMSound::getCurrentPositionAudio);
    registerAction("setVolume", &VLMSound::setVolume);
    registerAction("setRate", &VLMSound::setRate);
    registerAction("release", &VLMSound::release);
    registerAction("startRecordingAudio", &VLMSound::startRecordingAudio);
    registerAction("pauseRecordingAudio", &VLMSound::pauseRecordingAudio);
    registerAction("resumeRecordingAudio", &VLMSound::resumeRecordingAudio);
    registerAction("stopRecordingAudio", &VLMSound::stopRecordingAudio);
    registerAction("getCurrentAmplitudeAudio", &VLMSound::getCurrentAmplitudeAudio);
    registerAction("messageChannel", &VLMSound::messageChannel);
}

VLMSound::~VLMSound() {
    std::map<std::string, ObjectPtr> objects;
    std::shared_ptr<AudioStreamPlayer> stream;
    {
        std::lock_guard lock(mutex_);
        // The objects and stream are swapped into locals, so they are destroyed after the lock is
        // released, when the locals go out of scope.
        objects.swap(soundCache_);
        stream.swap(avPlayer_);
    }
}

void VLMSound::pluginInitialize() {
    auto delegate = commandDelegate();
    // Without a command delegate the setting counts as false.
    keepSessionActive_ =
        delegate && delegate->settings().velmoraBoolSettingForKey("KeepAVAudioSessionAlwaysActive", false);
    if (keepSessionActive_) {
        std::string reason;
        // sessionHeld_ is set only if activation succeeds. keepSessionActive_ stays true either
        // way, so deactivateSessionIfIdle never deactivates the session.
        if (AudioSession::sharedInstance().setActive(true, &reason))
            sessionHeld_ = true;
        else
            logf("Unable to activate session: {}", reason);
    }
}

std::size_t VLMSound::mediaCount() const {
    std::lock_guard lock(mutex_);
    return soundCache_.size();
}

std::string VLMSound::mediaIdOf(const VLMInvokedUrlCommand& command) const {
    OptionalValue id = command.argumentAtIndex(0);
    // A missing id or any unsupported kind maps to the empty string, which is still a key, so all
    // such commands share one entry.
    if (!id || id->isNull()) return {};
    if (id->isString()) return id->asString();
    // Numbers and booleans are turned into their JSON text, so 7 becomes "7" and true becomes
    // "true".
    if (id->isNumber() || id->isBool()) return json::toJson(*id);
    return {};
}

// ---- Status ------------------------------------------------------------------------------------------

void VLMSound::onStatus(int type, const std::string& mediaId, const Value& value) {
    auto delegate = commandDelegate();
    // Without a delegate, the status is dropped.
    if (!delegate) return;
    std::optional<std::string> channel;
    {
        std::lock_guard lock(mutex_);
        // The channel id is copied under the lock, and the message is sent after the lock is
        // released.
        channel = statusCallbackId_;
    }
    if (channel) {
        Dict status{
            {"msgType", Value(static_cast<std::int64_t>(type))}, {"value", value}, {"id", Value(mediaId)}};
        auto result = VLMPluginResult::resultWithStatusMessageAsDictionary(
            OK, Dict{{"action", Value("status")}, {"status", Value(std::move(status))}});
        // Keeping the callback lets the same channel receive every later status.
        result.setKeepCallback(true);
        delegate->sendPluginResult(result, *channel);
        return;
    }
    // The id is written as a JSON string literal: quotes or line breaks in it cannot break the script.
    std::string script = std::string(kStatusFunction) + "(" + json::toJson(Value(mediaId)) + "," +
                         std::to_string(type) + "," + json::toJson(value) + ");";
    // Without a channel, the status reaches the page only through this script call.
    delegate->evalJs(script);
}

void VLMSound::sendError(const std::string& mediaId, unsigned code, const std::string& message) {
    // Errors are sent as MEDIA_ERROR status messages carrying a dictionary with the code and the
    // message.
    onStatus(MEDIA_ERROR, mediaId,
             Value(Dict{{"code", Value(static_cast<std::int64_t>(code))}, {"message", Value(message)}}));
}

// ---- Sources -----------------------------------------------------------------------------------------

std::optional<std::string> VLMSound::vlmfilePath(std::string_view url) {
    // The file plugin is looked up on the main thread only; background work receives resolved sources.
    if (!runloop::isMainThread()) return std::nullopt;
    // Also returns nothing when there is no delegate or no plugin registered as "File".
    auto delegate = commandDelegate();
    if (!delegate) return std::nullopt;
    auto file = std::dynamic_pointer_cast<VLMFile>(delegate->getCommandInstance("File"));
    if (!file) return std::nullopt;
    return file->filesystemPathForURL(VLMFilesystemURL::fileSystemURLWithString(url));
}

std::optional<VLMSound::Source> VLMSound::urlForPlaying(const std::string& resourcePath) {
    // Web URLs are returned as non-file sources without checking that they can be reached.
    if (startsWith(resourcePath, "http://") || startsWith(resourcePath, "https://")) {
        logf("Will use resource '{}' from the Internet.", resourcePath);
        return Source{false, resourcePath};
    }
    std::string filePath;
    if (startsWith(resourcePath, "documents://")) {
        filePath = replaceAll(resourcePath, "documents://", AppContainer::documents().string() + "/");
        logf("Will use resource '{}' from the documents folder with path = {}", resourcePath, filePath);
    } else if (startsWith(resourcePath, "vlmfile://")) {
        std::optional<std::string> path = vlmfilePath(resourcePath);
        if (!path) {
            logf("Unknown resource '{}'", resourcePath);
            return std::nullopt;
        }
        filePath = *path;
    } else {
        // Plain names are tried in order: the web folder, then the tmp folder, then the name
        // itself if it is an absolute path.
        auto delegate = commandDelegate();
        std::optional<fs::path> found = delegate ? delegate->pathForResource(resourcePath) : std::nullopt;
        if (found) {
            filePath = found->string();
            logf("Found resource '{}' in the web folder.", resourcePath);
        } else {
            std::string temporary = standardised(AppContainer::tmp()) + "/" + resourcePath;
            if (fileExists(temporary)) {
                filePath = temporary;
                logLine("Will attempt to use file resource from LocalFileSystem.TEMPORARY directory");
            } else {
                // A relative path never names a file of the shell's working directory.
                filePath = fs::path(resourcePath).is_absolute() ? resourcePath : std::string();
                logf("Will attempt to use file resource '{}'", resourcePath);
            }
        }
    }
    // This check covers every local branch. An empty filePath fails here.
    if (!fileExists(filePath)) {
        logf("Unknown resource '{}'", resourcePath);
        return std::nullopt;
    }
    return Source{true, filePath};
}

VLMSound::ObjectPtr VLMSound::audioFileForResource(const Value* resourcePath, const std::string& mediaId,
                                                   bool doValidation, bool suppressValidationErrors) {
    ObjectPtr object;
    std::optional<std::pair<unsigned, std::string>> error;
    {
        std::lock_guard lock(mutex_);
        // An existing object for the id is returned as it is, even if a different source is passed
        // this time.
        auto it = soundCache_.find(mediaId);
        if (it != soundCache_.end()) object = it->second;
    }
    if (!object) {
        if (!resourcePath || !resourcePath->isString() || resourcePath->asString().empty()) {
            error = std::pair(1u, std::string("invalid media src argument"));
        } else {
            object = std::make_shared<VLMAudioFile>();
            object->resourcePath = resourcePath->asString();
            std::lock_guard lock(mutex_);
            // emplace never overwrites, so two creates racing for one id end up sharing whichever
            // object was inserted first.
            auto [it, inserted] = soundCache_.emplace(mediaId, object);
            object = it->second; // a concurrent create of the same id keeps the first object
        }
    }
    if (object && doValidation) {
        bool unresolved;
        {
            std::lock_guard lock(mutex_);
            // A source is resolved once per object. A failed resolution leaves resourceURL empty,
            // so the next call with validation tries again.
            unresolved = !object->resourceURL;
        }
        if (unresolved) {
            // Resolving runs without the lock, because it logs, queries the delegate and checks
            // the filesystem.
            std::optional<Source> url = urlForPlaying(object->resourcePath);
            if (!url && !suppressValidationErrors)
                error = std::pair(1u, "Cannot use audio file from resource '" + object->resourcePath + "'");
            std::lock_guard lock(mutex_);
            // If another caller stored a result while this one was resolving, that earlier result
            // is kept.
            if (!object->resourceURL) object->resourceURL = url;
        }
    }
    // Errors are sent last, outside the lock. suppressValidationErrors silences only the
    // unresolved-source error, not the invalid-argument error.
    if (error) sendError(mediaId, error->first, error->second);
    return object;
}

VLMSound::ObjectPtr VLMSound::objectFor(const std::string& mediaId) const {
    std::lock_guard lock(mutex_);
    auto it = soundCache_.find(mediaId);
    return it == soundCache_.end() ? nullptr : it->second;
}

bool VLMSound::ownsStream(const std::string& mediaId) const {
    std::lock_guard lock(mutex_);
    return avPlayer_ && streamOwner_ == mediaId;
}

// ---- Session -----------------------------------------------------------------------------------------

bool VLMSound::isPlayingOrRecording() const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, object] : soundCache_) {
        // One file player playing or one recorder recording is enough to keep the session busy.
        if (object->player && object->player->isPlaying()) return true;
        if (object->recorder && object->recorder->isRecording()) return true;
    }
    return avPlayer_ && avPlayer_->rate() > 0;
}

void VLMSound::deactivateSessionIfIdle() {
    bool held;
    {
        std::lock_guard lock(mutex_);
        held = sessionHeld_;
    }
    // The session is released only when it was activated here, keep-active is off, and no file
    // player, recorder or stream is busy.
    if (keepSessionActive_ || !held || isPlayingOrRecording()) return;
    // sessionHeld_ is not cleared here. release and onMemoryWarning clear it.
    AudioSession::sharedInstance().setActive(false);
}

bool VLMSound::activateSession(std::string& reason) {
    // setActive fills reason on failure, and the caller logs it or sends it.
    if (!AudioSession::sharedInstance().setActive(true, &reason)) return false;
    std::lock_guard lock(mutex_);
    sessionHeld_ = true;
    return true;
}

// ---- Playing -----------------------------------------------------------------------------------------

void VLMSound::startStream(const std::string& mediaId, const std::string& url) {
    MediaBackend* backend = MediaBackend::current();
    // Without a media backend, no stream is made and nothing is reported.
    if (!backend) return;
    auto stream = backend->makeStreamPlayer(url);
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    // The end handler reports the id this stream was made for, through a weak pointer to the
    // plugin.
    stream->setEndHandler([weak, mediaId] {
        if (auto self = std::static_pointer_cast<VLMSound>(weak.lock())) self->itemDidFinishPlaying(mediaId);
    });
    stream->setStallHandler([] { logLine("Stalled playback"); });
    std::shared_ptr<AudioStreamPlayer> previous;
    {
        std::lock_guard lock(mutex_);
        // The replacement happens under the lock, and the old stream is paused outside it. A
        // create for another id therefore takes the stream over from the current owner.
        previous = std::move(avPlayer_);
        avPlayer_ = std::move(stream);
        streamOwner_ = mediaId;
    }
    if (previous) previous->pause();
}

void VLMSound::dropStream() {
    std::shared_ptr<AudioStreamPlayer> stream;
    {
        std::lock_guard lock(mutex_);
        stream = std::move(avPlayer_);
        streamOwner_.clear();
    }
    if (stream) stream->pause();
}

void VLMSound::create(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    OptionalValue source = command.argumentAtIndex(1);
    // Validation errors are suppressed here. The object is null only for an invalid source
    // argument, and audioFileForResource has then already sent its own error before this one.
    ObjectPtr object = audioFileForResource(source ? &*source : nullptr, mediaId, true, true);
    if (!object) {
        sendError(mediaId, 1,
                  "Failed to initialize Media file with path " + sourceText(source ? &*source : nullptr));
        return;
    }
    std::optional<Source> url;
    {
        std::lock_guard lock(mutex_);
        url = object->resourceURL;
    }
    // A source that resolves to nothing makes no stream; the object stays registered.
    if (url && !url->isFile && !startsWith(object->resourcePath, "vlmfile://"))
        startStream(mediaId, url->location);
    {
        // The id becomes current even when its source did not resolve.
        std::lock_guard lock(mutex_);
        currMediaId_ = mediaId;
    }
    // OK is sent whether or not the source resolved, because resolution errors were suppressed
    // above.
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

void VLMSound::startPlayingAudio(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    OptionalValue source = command.argumentAtIndex(1);
    // Sources are resolved here, on the main thread (the file plugin lives there); playback starts in the
    // background, where preparing a file may take a while.
    ObjectPtr object = audioFileForResource(source ? &*source : nullptr, mediaId, true, false);
    // A null object means an invalid source argument, and the error has already been sent.
    if (!object) return;
    {
        std::lock_guard lock(mutex_);
        // An unresolved source was already reported by audioFileForResource, and no plugin result
        // is sent.
        if (!object->resourceURL) return;
    }
    OptionalValue options = command.argumentAtIndex(2);
    // Options that are not a dictionary are treated as empty, so the later lookups find nothing
    // and the defaults apply.
    Value optionValue = options && options->isDict() ? *options : Value();
    auto delegate = commandDelegate();
    if (!delegate) return;
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    // The task captures the object so it can later check that the id still maps to that same
    // object.
    delegate->runInBackground([weak, object, mediaId, optionValue] {
        if (auto self = std::static_pointer_cast<VLMSound>(weak.lock()))
            self->playInBackground(object, mediaId, optionValue);
    });
}

void VLMSound::playInBackground(ObjectPtr object, std::string mediaId, Value options) {
    Source url;
    std::shared_ptr<AudioFilePlayer> player;
    {
        std::lock_guard lock(mutex_);
        auto it = soundCache_.find(mediaId);
        if (it == soundCache_.end() || it->second != object) return; // released meanwhile
        // startPlayingAudio checked that resourceURL was set, and it is only ever assigned while
        // empty, so it is still set here.
        url = *object->resourceURL;
        player = object->player;
    }
    MediaBackend* backend = MediaBackend::current();
    if (!backend) {
        logLine("VLMSound: no media backend installed");
        sendError(mediaId, 4, "");
        return;
    }
    // Each object gets one file player, which later plays reuse.
    if (url.isFile && !player) {
        player = backend->makeFilePlayer(url.location);
        // If the file cannot be prepared, the session is released when idle and error code 4 is
        // reported.
        if (!player->prepareToPlay()) {
            logf("Failed to initialize AVAudioPlayer: {}\n", "The file holds no audio that can be played.");
            deactivateSessionIfIdle();
            sendError(mediaId, 4, "");
            return;
        }
        std::weak_ptr<VLMPlugin> weak = weak_from_this();
        player->setFinishedHandler([weak, mediaId](bool successfully) {
            if (auto self = std::static_pointer_cast<VLMSound>(weak.lock()))
                self->audioPlayerDidFinishPlaying(mediaId, successfully);
        });
        // Preparing ran without the lock, so the map is checked again. A player made for an object
        // released in the meantime is dropped.
        std::lock_guard lock(mutex_);
        auto it = soundCache_.find(mediaId);
        if (it == soundCache_.end() || it->second != object) return;
        // Two overlapping starts end up driving the same stored player.
        if (object->player)
            player = object->player; // another start prepared one first
        else
            object->player = player;
    }
    {
        std::lock_guard lock(mutex_);
        currMediaId_ = mediaId;
    }
    const Value* lockedOption = options.find("playAudioWhenScreenIsLocked");
    // A missing option, or one that is not a boolean, counts as true and selects the playback
    // category. An explicit false selects solo ambient.
    bool playWhenLocked = !lockedOption || lockedOption->boolOr(true);
    AudioSession::sharedInstance().setCategory(playWhenLocked ? AudioSession::kPlayback
                                                              : AudioSession::kSoloAmbient);
    std::string reason;
    // Activation failure is reported as error code 4 with an empty message.
    if (!activateSession(reason)) {
        logf("Unable to play audio: {}", reason);
        sendError(mediaId, 4, "");
        return;
    }
    logf("Playing audio sample '{}'", object->resourcePath);

    double duration = 0;
    if (!url.isFile) {
        // A stream URL whose stream was replaced by a later create gets its own again.
        if (!ownsStream(mediaId)) startStream(mediaId, url.location);
        std::shared_ptr<AudioStreamPlayer> stream;
        std::optional<double> rate;
        {
            std::lock_guard lock(mutex_);
            stream = avPlayer_;
            rate = object->rate;
        }
        if (!stream) return;
        // The duration is known once the stream is ready; a stream that stays unready plays when it can.
        stream->waitUntilReady(3.0);
        duration = stream->duration();
        // An unknown (NaN) duration is reported as -1.
        if (std::isnan(duration)) {
            logLine("Duration is infifnite, setting it to -1");
            duration = -1;
        }
        // A rate set earlier starts the stream through setRate instead of play.
        if (rate) {
            logLine("Playing stream with AVPlayer & custom rate");
            stream->setRate(*rate);
        } else {
            logLine("Playing stream with AVPlayer & default rate");
            stream->play();
        }
    } else {
        const Value* loops = options.find("numberOfLoops");
        int loopCount = 0;
        if (loops && loops->isNumber()) {
            double count = loops->numberOr(1);
            // The page gives the total number of plays and the player takes one less, so 3 becomes
            // 2, 1 becomes 0 and 0 becomes -1. The clamp to ±1e6 keeps the cast within int. A
            // missing or non-number value gives 0.
            loopCount = std::isfinite(count) ? static_cast<int>(std::clamp(count, -1e6, 1e6)) - 1 : 0;
        }
        player->setNumberOfLoops(loopCount);
        // A player that is already playing is stopped and rewound, so a new play starts from the
        // beginning.
        if (player->isPlaying()) {
            player->stop();
            player->setCurrentTime(0);
        }
        std::optional<double> volume, rate;
        {
            std::lock_guard lock(mutex_);
            volume = object->volume;
            rate = object->rate;
        }
        // A volume or rate set before the player existed is applied here, before play.
        if (volume) player->setVolume(*volume);
        if (rate) player->setRate(*rate);
        player->play();
        // The duration is reported rounded to milliseconds, for example 12.3456 s becomes 12.346
        // s.
        duration = roundedToMilliseconds(player->duration());
    }
    // Duration is sent first, then the running state.
    onStatus(MEDIA_DURATION, mediaId, Value(duration));
    onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_RUNNING)));
}

void VLMSound::pausePlayingAudio(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    ObjectPtr object = objectFor(mediaId);
    if (!object) return;
    std::shared_ptr<AudioFilePlayer> player;
    std::shared_ptr<AudioStreamPlayer> stream;
    {
        std::lock_guard lock(mutex_);
        player = object->player;
        // The stream is used only if this id owns it.
        if (avPlayer_ && streamOwner_ == mediaId) stream = avPlayer_;
    }
    if (!player && !stream) return;
    logf("Paused playing audio sample '{}'", object->resourcePath);
    // When an object has both a file player and the stream, only the file player is paused.
    if (player)
        player->pause();
    else
        stream->pause();
    onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_PAUSED)));
}

void VLMSound::stopPlayingAudio(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    ObjectPtr object = objectFor(mediaId);
    std::shared_ptr<AudioFilePlayer> player;
    std::shared_ptr<AudioStreamPlayer> stream;
    {
        std::lock_guard lock(mutex_);
        if (object) player = object->player;
        if (avPlayer_ && streamOwner_ == mediaId) stream = avPlayer_;
    }
    // Stopping a file rewinds it to 0 and reports STOPPED.
    if (player) {
        logf("Stopped playing audio sample '{}'", object->resourcePath);
        player->stop();
        player->setCurrentTime(0);
        onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_STOPPED)));
    }
    if (stream) {
        // A ready stream is seeked to 0 and paused once the seek finishes. A stream that is not
        // ready gets error code 0 and keeps playing.
        if (stream->isReadyToPlay()) {
            std::weak_ptr<AudioStreamPlayer> weakStream = stream;
            stream->seek(0, [weakStream](bool finished) {
                if (auto s = weakStream.lock(); s && finished) s->pause();
            });
            onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_STOPPED)));
        } else {
            sendError(
                mediaId, 0,
                "Cannot service stop request until the avPlayer is in 'AVPlayerStatusReadyToPlay' state.");
        }
    }
}

void VLMSound::seekToAudio(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    // The position arrives in milliseconds. A missing value means 0, and a value that is not a
    // number cancels the seek.
    std::optional<double> milliseconds = numberArgument(command, 1, 0);
    if (!milliseconds) return;
    // 2500 ms becomes 2.5 s, and negative values become 0.
    double position = std::max(*milliseconds / 1000, 0.0);
    ObjectPtr object = objectFor(mediaId);
    std::shared_ptr<AudioFilePlayer> player;
    std::shared_ptr<AudioStreamPlayer> stream;
    {
        std::lock_guard lock(mutex_);
        if (object) player = object->player;
        if (avPlayer_ && streamOwner_ == mediaId) stream = avPlayer_;
    }
    if (player) {
        // Seeking to or past the end stops and rewinds the player and reports STOPPED instead of a
        // position.
        if (position >= player->duration()) {
            player->stop();
            player->setCurrentTime(0);
            onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_STOPPED)));
        } else {
            player->setCurrentTime(position);
            onStatus(MEDIA_POSITION, mediaId, Value(position));
        }
        return;
    }
    if (!stream) return;
    // Whether the stream was playing is read before seeking, so the seek resumes playback only if
    // it was playing without an error.
    bool wasPlaying = stream->rate() > 0 && !stream->hasError();
    if (stream->isReadyToPlay()) {
        std::weak_ptr<AudioStreamPlayer> weakStream = stream;
        stream->seek(position, [weakStream, wasPlaying](bool) {
            if (auto s = weakStream.lock(); s && wasPlaying) s->play();
        });
    } else {
        sendError(mediaId, 1,
                  "AVPlayerItem cannot service a seek request with a completion handler until its status is "
                  "AVPlayerItemStatusReadyToPlay.");
    }
}

void VLMSound::getCurrentPositionAudio(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    ObjectPtr object = objectFor(mediaId);
    std::shared_ptr<AudioFilePlayer> player;
    std::shared_ptr<AudioStreamPlayer> stream;
    {
        std::lock_guard lock(mutex_);
        if (object) player = object->player;
        if (avPlayer_ && streamOwner_ == mediaId) stream = avPlayer_;
    }
    // -1 is reported when no file player is playing, which includes a paused one.
    double position = -1;
    if (player && player->isPlaying()) position = roundedToMilliseconds(player->currentTime());
    // A stream owned by this id overrides any file player position.
    if (stream) position = stream->currentTime();
    onStatus(MEDIA_POSITION, mediaId, Value(position));
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDouble(OK, position), command);
}

void VLMSound::setVolume(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    std::optional<double> volume = numberArgument(command, 1, 1.0);
    ObjectPtr object = objectFor(mediaId);
    if (!object || !volume) return;
    std::shared_ptr<AudioFilePlayer> player;
    std::shared_ptr<AudioStreamPlayer> stream;
    {
        std::lock_guard lock(mutex_);
        // The value is stored even without a player, so the next play applies it. Only stream
        // volumes are range-checked, and a file player receives the value as given.
        object->volume = *volume;
        player = object->player;
        if (avPlayer_ && streamOwner_ == mediaId) stream = avPlayer_;
    }
    if (player) {
        player->setVolume(*volume);
    } else if (stream) {
        if (*volume >= 0.0 && *volume <= 1.0)
            stream->setVolume(*volume);
        else
            logLine("The value must be within the range of 0.0 to 1.0");
    }
}

void VLMSound::setRate(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    std::optional<double> rate = numberArgument(command, 1, 1.0);
    ObjectPtr object = objectFor(mediaId);
    if (!object || !rate) return;
    std::shared_ptr<AudioFilePlayer> player;
    std::shared_ptr<AudioStreamPlayer> stream;
    {
        std::lock_guard lock(mutex_);
        // As with volume, the rate is kept for the next play of a file or stream.
        object->rate = *rate;
        player = object->player;
        if (avPlayer_ && streamOwner_ == mediaId) stream = avPlayer_;
    }
    // Unlike volume, the rate is applied to both the file player and the stream when both exist.
    if (player) player->setRate(*rate);
    if (stream) stream->setRate(*rate);
}

void VLMSound::release(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    ObjectPtr object;
    {
        std::lock_guard lock(mutex_);
        auto it = soundCache_.find(mediaId);
        if (it == soundCache_.end()) return;
        object = it->second;
    }
    std::shared_ptr<AudioFilePlayer> player;
    {
        std::lock_guard lock(mutex_);
        player = object->player;
    }
    // Only a playing player is stopped. A paused one is just dropped along with the object.
    if (player && player->isPlaying()) player->stop();
    // The stream is dropped only if this id owns it.
    if (ownsStream(mediaId)) dropStream();
    {
        std::lock_guard lock(mutex_);
        soundCache_.erase(mediaId);
    }
    // A recording not stopped is finished (its file completed) as the recorder goes.
    object.reset();
    // The object is dropped before the idle check, so it no longer counts as playing or recording.
    deactivateSessionIfIdle();
    {
        std::lock_guard lock(mutex_);
        // Unless keep-active is on, the plugin stops counting the session as held after a release.
        sessionHeld_ = keepSessionActive_ && sessionHeld_;
    }
    logf("Media with id {} released", mediaId);
}

// ---- Recording ---------------------------------------------------------------------------------------

void VLMSound::startRecordingAudio(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    OptionalValue source = command.argumentAtIndex(1);
    // No validation runs, because recording resolves its own target from the raw path below.
    ObjectPtr object = audioFileForResource(source ? &*source : nullptr, mediaId, false, false);
    std::optional<RecordingTarget> target;
    if (object) {
        // This default is only read to choose the log message when the target is refused.
        RecordingRefusal refusal = RecordingRefusal::Outside;
        // The target is resolved for recording every time, whatever a play resolved for this object.
        target = recordingTargetFor(
            object->resourcePath, AppContainer::tmp(), AppContainer::documents(),
            [this](std::string_view url) { return vlmfilePath(url); }, &refusal);
        if (!target && refusal == RecordingRefusal::Extension)
            logLine("Resource for recording must have wav or m4a extension");
        else if (!target)
            logf("VLMSound: recording target '{}' lies outside tmp/ and Documents/", object->resourcePath);
    }
    if (!object || !target) {
        sendError(mediaId, 1,
                  "Could not record audio at '" +
                      (object ? object->resourcePath : sourceText(source ? &*source : nullptr)) + "'");
        return;
    }

    bool granted = false;
    // granted is read as soon as the request call returns, so only an answer given during the call
    // counts.
    AudioSession::sharedInstance().requestRecordPermission([&granted](bool answer) { granted = answer; });
    // old is declared before the lock, so the lock is released first and the recorder is destroyed
    // outside it.
    auto dropRecorder = [this, &object] {
        std::shared_ptr<AudioRecorder> old;
        std::lock_guard lock(mutex_);
        old = std::move(object->recorder);
    };
    if (!granted) {
        const std::string message = "Error creating audio session, microphone permission denied.";
        logLine(message);
        dropRecorder();
        deactivateSessionIfIdle();
        sendError(mediaId, 1, message);
        return;
    }
    // Any earlier recorder of this object is released before a new one is made.
    dropRecorder();
    AudioSession& session = AudioSession::sharedInstance();
    // A play-and-record category is kept. Any other category is switched to record-only.
    if (session.category() != AudioSession::kPlayAndRecord) session.setCategory(AudioSession::kRecord);
    std::string reason;
    if (!activateSession(reason)) {
        sendError(mediaId, 1, "Unable to record audio: " + reason);
        return;
    }
    RecorderSettings settings;
    settings.format = target->linearPCM ? RecorderSettings::Format::LinearPCM : RecorderSettings::Format::AAC;
    MediaBackend* backend = MediaBackend::current();
    // The backend fills in error when it cannot make a recorder.
    std::string error = backend ? std::string() : "no media backend";
    std::shared_ptr<AudioRecorder> recorder =
        backend ? backend->makeRecorder(target->path, settings, error) : nullptr;
    std::string failure;
    if (!recorder) {
        failure = "Failed to initialize AVAudioRecorder: " + error + "\n";
    } else {
        std::weak_ptr<VLMPlugin> weak = weak_from_this();
        recorder->setFinishedHandler([weak, mediaId](bool successfully) {
            if (auto self = std::static_pointer_cast<VLMSound>(weak.lock()))
                self->audioRecorderDidFinishRecording(mediaId, successfully);
        });
        {
            std::lock_guard lock(mutex_);
            // The recorder is stored before record() is called, so the stop, pause and amplitude
            // commands can find it.
            object->recorder = recorder;
        }
        if (recorder->record()) {
            logf("Started recording audio sample '{}'", object->resourcePath);
            onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_RUNNING)));
            return;
        }
        failure = "Failed to start recording using AVAudioRecorder";
    }
    // On any failure the recorder is removed, the session is released when idle, and error code 1
    // is sent.
    dropRecorder();
    deactivateSessionIfIdle();
    sendError(mediaId, 1, failure);
}

std::shared_ptr<AudioRecorder> VLMSound::recorderOf(const ObjectPtr& object) const {
    if (!object) return nullptr;
    std::lock_guard lock(mutex_);
    return object->recorder;
}

void VLMSound::pauseRecordingAudio(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    ObjectPtr object = objectFor(mediaId);
    std::shared_ptr<AudioRecorder> recorder = recorderOf(object);
    if (!recorder) return;
    logf("Paused recording audio sample '{}'", object->resourcePath);
    recorder->pause();
    onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_PAUSED)));
}

void VLMSound::resumeRecordingAudio(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    ObjectPtr object = objectFor(mediaId);
    std::shared_ptr<AudioRecorder> recorder = recorderOf(object);
    if (!recorder) return;
    logf("Resumed recording audio sample '{}'", object->resourcePath);
    recorder->record();
    onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_RUNNING)));
}

void VLMSound::stopRecordingAudio(const VLMInvokedUrlCommand& command) {
    std::string mediaId = mediaIdOf(command);
    ObjectPtr object = objectFor(mediaId);
    std::shared_ptr<AudioRecorder> recorder = recorderOf(object);
    if (!recorder) return;
    logf("Stopped recording audio sample '{}'", object->resourcePath);
    recorder->stop();
}

double VLMSound::amplitudeForPower(float decibels) {
    // Values below -60 dB, and NaN (which fails the comparison), give 0.
    if (!(decibels >= -60.0f)) return 0;
    if (decibels >= 0.0f) return 1;
    // The linear value of -60 dB (0.001) is subtracted and the result rescaled to 0..1 before the
    // square root. For example, -20 dB gives 0.1, then 0.099 × 1.001 ≈ 0.0991, whose square root
    // is about 0.315.
    float linear = std::pow(10.0f, 0.05f * decibels);
    return std::sqrt((linear - 0.001f) * 1.001001f);
}

void VLMSound::getCurrentAmplitudeAudio(const VLMInvokedUrlCommand& command) {
    ObjectPtr object = objectFor(mediaIdOf(command));
    std::shared_ptr<AudioRecorder> recorder = recorderOf(object);
    // A missing recorder, or one that is paused, reports 0.
    double amplitude = recorder && recorder->isRecording() ? amplitudeForPower(recorder->averagePower()) : 0;
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDouble(OK, amplitude), command);
}

void VLMSound::messageChannel(const VLMInvokedUrlCommand& command) {
    std::lock_guard lock(mutex_);
    // From now on every status goes to this callback id instead of an evaluated script.
    statusCallbackId_ = command.callbackIdOrEmpty();
}

// ---- Completions and lifecycle -----------------------------------------------------------------------

void VLMSound::audioPlayerDidFinishPlaying(const std::string& mediaId, bool successfully) {
    ObjectPtr object = objectFor(mediaId);
    if (!object) return;
    logf("Finished playing audio sample '{}'", object->resourcePath);
    std::shared_ptr<AudioFilePlayer> player;
    {
        std::lock_guard lock(mutex_);
        player = object->player;
    }
    // A successful end rewinds the player and reports STOPPED. Otherwise error code 3 is sent.
    if (successfully) {
        if (player) player->setCurrentTime(0);
        onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_STOPPED)));
    } else {
        sendError(mediaId, 3, "");
    }
    // The session is released only after the finished status or error has been sent.
    deactivateSessionIfIdle();
}

void VLMSound::audioRecorderDidFinishRecording(const std::string& mediaId, bool successfully) {
    ObjectPtr object = objectFor(mediaId);
    if (!object) return;
    logf("Finished recording audio sample '{}'", object->resourcePath);
    if (successfully)
        onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_STOPPED)));
    else
        sendError(mediaId, 3, "");
    deactivateSessionIfIdle();
}

void VLMSound::itemDidFinishPlaying(const std::string& mediaId) {
    deactivateSessionIfIdle();
    onStatus(MEDIA_STATE, mediaId, Value(static_cast<std::int64_t>(MEDIA_STOPPED)));
}

void VLMSound::onMemoryWarning() {
    std::vector<ObjectPtr> dropped;
    {
        std::lock_guard lock(mutex_);
        // Objects with neither a player nor a recorder stay in the map.
        for (auto it = soundCache_.begin(); it != soundCache_.end();) {
            const ObjectPtr& object = it->second;
            bool idlePlayer = object->player && !object->player->isPlaying();
            bool idleRecorder = object->recorder && !object->recorder->isRecording();
            // An object is dropped if its player is not playing or its recorder is not recording.
            if (idlePlayer || idleRecorder) {
                // Dropped objects are collected so they are destroyed after the lock is released,
                // when the vector goes out of scope.
                dropped.push_back(object);
                it = soundCache_.erase(it);
            } else {
                ++it;
            }
        }
        // The session is no longer counted as held, but it is not deactivated here.
        sessionHeld_ = false;
    }
    // Paused recordings among them are finished as their recorders go.
}

void VLMSound::onReset() {
    std::map<std::string, ObjectPtr> objects;
    {
        std::lock_guard lock(mutex_);
        // The map is emptied under the lock. The objects stay alive in the local map until the end
        // of the function.
        objects.swap(soundCache_);
        // The channel and the stream belonged to the page that is going.
        statusCallbackId_.reset();
    }
    // Each player is stopped and rewound, and the objects are destroyed when the local map goes.
    for (auto& [id, object] : objects) {
        std::shared_ptr<AudioFilePlayer> player;
        {
            std::lock_guard lock(mutex_);
            player = object->player;
        }
        if (player) {
            player->stop();
            player->setCurrentTime(0);
        }
    }
    // The stream is dropped whichever id owned it.
    dropStream();
}

void VLMSound::onAppTerminate() {
    std::vector<std::shared_ptr<AudioRecorder>> recorders;
    {
        std::lock_guard lock(mutex_);
        // The recorders are moved out under the lock and destroyed when the vector goes at the end
        // of the function, outside the lock.
        for (auto& [id, object] : soundCache_)
            if (object->recorder) recorders.push_back(std::move(object->recorder));
    }
    // Each recorder completes its file as it goes.
}

} // namespace tessarin
