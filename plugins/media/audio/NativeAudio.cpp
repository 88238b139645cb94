/*
 * Keeps a lock-guarded table from page-chosen ids to preloaded sounds, and answers each action
 * with a status text followed by the id. A preload reserves its id, resolves the file on the
 * calling thread, then decodes in the background. It either stores a ready entry (a mixer voice if
 * simple, a NativeAudioAsset if complex) or drops the reservation. Later actions find entries
 * through loaded(), which ignores pending reservations. Completion listeners are stored by id and
 * consumed once by sendCompleteCallback, which is fed by the mixer's finished handler or by the
 * asset's callback.
 */
#include "plugins/media/audio/NativeAudio.h"

#include "bridge/VLMCommandDelegate.h"
#include "platform/AudioSession.h"
#include "platform/Log.h"
#include "platform/MediaPlayers.h"
#include "platform/RunLoop.h"
#include "values/Json.h"

#include <cmath>

namespace tessarin {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLoaded = "(NATIVE AUDIO) Asset loaded.";
constexpr const char* kExists = "(NATIVE AUDIO) Asset reference already exists.";
constexpr const char* kNotFound = "(NATIVE AUDIO) Asset not found.";
constexpr const char* kPlay = "(NATIVE AUDIO) Play";
constexpr const char* kStop = "(NATIVE AUDIO) Stop";
constexpr const char* kLoop = "(NATIVE AUDIO) Loop.";
constexpr const char* kUnloaded = "(NATIVE AUDIO) Asset unloaded.";
constexpr const char* kVolumeChanged = "(NATIVE AUDIO) Volume changed.";
constexpr const char* kVolumeEmpty = "(NATIVE AUDIO) Volume cannot be empty.";
constexpr const char* kVolumeRange = "(NATIVE AUDIO) Volume is declared as float between 0.0 - 1.0";
constexpr const char* kRestricted =
    "(NATIVE AUDIO) Action restricted to assets loaded using preloadComplex().";
constexpr const char* kDoesNotExist = "(NATIVE AUDIO) Asset reference does not exist.";

// Turns an argument into the text used as an id or path. Absent or null gives "(null)", a string
// stays as it is, and any other value becomes its JSON text, so the number 5 becomes "5".
std::string textOf(const OptionalValue& value) {
    if (!value || value->isNull()) return "(null)";
    return value->isString() ? value->asString() : json::toJson(*value);
}

// Argument `index` as a number when the arguments hold it and it is not null.
std::optional<double> optionalNumber(const VLMInvokedUrlCommand& command, std::size_t index) {
    OptionalValue value = command.argumentAtIndex(index);
    // Non-numbers, and non-finite numbers such as NaN or infinity, come back empty, so callers
    // fall back to their defaults.
    if (!value || value->isNull() || !value->isNumber()) return std::nullopt;
    double number = value->numberOr(0);
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

} // namespace

NativeAudio::NativeAudio(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("setOptions", &NativeAudio::setOptions);
    registerAction("preloadSimple", &NativeAudio::preloadSimple);
    registerAction("preloadComplex", &NativeAudio::preloadComplex);
    registerAction("play", &NativeAudio::play);
    registerAction("stop", &NativeAudio::stop);
    registerAction("loop", &NativeAudio::loop);
    registerAction("unload", &NativeAudio::unload);
    registerAction("setVolumeForComplexAsset", &NativeAudio::setVolumeForComplexAsset);
    registerAction("addCompleteListener", &NativeAudio::addCompleteListener);
}

NativeAudio::~NativeAudio() {
    // Removes only the mixer voices of ready simple assets; complex assets and pending
    // reservations hold no voice here. With no backend or no table, nothing is removed.
    MediaBackend* backend = MediaBackend::current();
    std::lock_guard lock(mutex_);
    if (!audioMapping_ || !backend) return;
    for (auto& [id, entry] : *audioMapping_)
        if (entry->ready && !entry->complex) backend->preloadedSounds().mixer().removeVoice(entry->voice);
}

void NativeAudio::pluginInitialize() {
    // Resets the fade option first. Then it deactivates the session and sets the ambient category;
    // only if that succeeds does it reactivate and switch to playback. A failed ambient category
    // leaves the session inactive and is logged.
    fadeMusic_ = false;
    AudioSession& session = AudioSession::sharedInstance();
    session.setActive(false);
    if (session.setCategory(AudioSession::kAmbient)) {
        session.setActive(true);
        session.setCategory(AudioSession::kPlayback);
    } else {
        logLine("Error setting audio session category.");
    }
}

void NativeAudio::answer(const VLMInvokedUrlCommand& command, bool ok, const std::string& message,
                         const std::string& id) {
    // Each answer is the message, a space and the id in brackets: OK with kPlay for the id beep
    // gives "(NATIVE AUDIO) Play (beep)".
    sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsString(ok ? OK : ERROR, message + " (" + id + ")"),
        command);
}

void NativeAudio::parseOptions(const Value& options) {
    // An absent or null fadeMusic keeps the current setting. Any other value goes through boolOr,
    // with false as the fallback.
    if (const Value* fade = options.find("fadeMusic"); fade && !fade->isNull())
        fadeMusic_ = fade->boolOr(false);
}

void NativeAudio::setOptions(const VLMInvokedUrlCommand& command) {
    // Options that are not a dictionary are ignored, and the page gets OK either way.
    if (OptionalValue options = command.argumentAtIndex(0); options && options->isDict())
        parseOptions(*options);
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

std::shared_ptr<NativeAudio::Entry> NativeAudio::loaded(const std::string& id) const {
    std::lock_guard lock(mutex_);
    if (!audioMapping_) return nullptr;
    auto it = audioMapping_->find(id);
    // Reservations made by preload are not ready, so an id that is still decoding reads as not
    // loaded.
    return it != audioMapping_->end() && it->second->ready ? it->second : nullptr;
}

std::shared_ptr<NativeAudioAsset> NativeAudio::complexAsset(const std::string& id) const {
    auto entry = loaded(id);
    return entry && entry->complex ? entry->asset : nullptr;
}

void NativeAudio::preloadSimple(const VLMInvokedUrlCommand& command) {
    preload(command, false);
}

void NativeAudio::preloadComplex(const VLMInvokedUrlCommand& command) {
    preload(command, true);
}

void NativeAudio::preload(const VLMInvokedUrlCommand& command, bool complex) {
    std::string id = textOf(command.argumentAtIndex(0));
    std::string assetPath = textOf(command.argumentAtIndex(1));
    float volume = static_cast<float>(optionalNumber(command, 2).value_or(1.0));
    double voiceNumber = optionalNumber(command, 3).value_or(1);
    double fadeDelay = optionalNumber(command, 4).value_or(NativeAudioAsset::kDefaultFadeDelay);
    // Below 1 gives 0 voices, fractions are cut, and the cap applies: 0.5 gives 0, 3.7 gives 3,
    // and 300 gives 256 with a log line.
    int voices = voiceNumber < 1 ? 0 : static_cast<int>(std::min<double>(voiceNumber, kMaximumVoices));
    if (voiceNumber > kMaximumVoices)
        logf("NativeAudio: {} voices asked for {}, {} made", voiceNumber, id, voices);

    // The id is reserved here, before the background part: a second preload of it finds the reservation.
    bool exists;
    {
        std::lock_guard lock(mutex_);
        if (!audioMapping_) audioMapping_.emplace();
        // emplace leaves an existing entry untouched and reports it, which marks a second preload
        // of the same id as a duplicate. That duplicate is answered from the background part.
        auto [it, inserted] = audioMapping_->emplace(id, std::make_shared<Entry>());
        exists = !inserted;
    }
    auto delegate = commandDelegate();
    if (!delegate) return;
    // Resolved here: the delegate's bundle lookup belongs to the main thread.
    std::optional<fs::path> file;
    std::error_code ec;
    fs::path given(assetPath);
    // Only a simple preload may name an absolute file directly. Anything else, including an
    // absolute path that is not a regular file, goes through the delegate's resource lookup, and a
    // lookup result that is not a regular file counts as missing.
    if (!complex && given.is_absolute() && fs::is_regular_file(given, ec)) file = given;
    if (!file) file = delegate->pathForResource(assetPath);
    if (file && !fs::is_regular_file(*file, ec)) file.reset();
    // A weak reference lets the plugin be destroyed while decoding; the background work then stops
    // without answering.
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    delegate->runInBackground(
        [weak, command, id, assetPath, exists, file, complex, volume, voices, fadeDelay] {
            auto self = std::static_pointer_cast<NativeAudio>(weak.lock());
            if (!self) return;
            if (exists) return self->answer(command, false, kExists, id);
            auto forget = [&] {
                std::lock_guard lock(self->mutex_);
                self->audioMapping_->erase(id);
            };
            MediaBackend* backend = MediaBackend::current();
            std::string error;
            std::shared_ptr<const PcmSound> sound;
            // A complex asset with 0 voices is never decoded, so it fails like a missing file. It
            // is logged as "no voices" because the decoder left no error text.
            if (file && backend && (!complex || voices >= 1))
                sound = backend->preloadedSounds().decode(*file, error);
            if (!sound) {
                if (file)
                    logf("NativeAudio: {} could not be decoded: {}", file->string(),
                         error.empty() ? "no voices" : error);
                // Dropping the reservation lets the id be preloaded again. This failure puts the
                // asset path in its answer, not the id.
                forget();
                return self->answer(command, false, kNotFound, assetPath);
            }
            SoundMixer& mixer = backend->preloadedSounds().mixer();
            // A fresh entry replaces the reservation in one step under the lock, so readers see
            // either the pending entry or the finished one.
            auto entry = std::make_shared<Entry>();
            entry->ready = true;
            entry->complex = complex;
            if (complex) {
                entry->asset = std::make_shared<NativeAudioAsset>(mixer, sound, voices, volume, fadeDelay);
            } else {
                entry->voice = mixer.addVoice(sound, 1.0f);
                // The finished handler holds the plugin weakly. It reaches the page only if a
                // listener is registered for this id.
                mixer.setFinishedHandler(entry->voice, [weak, id] {
                    if (auto plugin = std::static_pointer_cast<NativeAudio>(weak.lock()))
                        plugin->sendCompleteCallback(id);
                });
            }
            {
                std::lock_guard lock(self->mutex_);
                (*self->audioMapping_)[id] = entry;
            }
            self->answer(command, true, kLoaded, id);
        });
}

void NativeAudio::play(const VLMInvokedUrlCommand& command) {
    std::string id = textOf(command.argumentAtIndex(0));
    auto delegate = commandDelegate();
    if (!delegate) return;
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    delegate->runInBackground([weak, command, id] {
        auto self = std::static_pointer_cast<NativeAudio>(weak.lock());
        if (!self) return;
        // The looked-up entry stays alive through its shared pointer even if it is unloaded
        // meanwhile.
        auto entry = self->loaded(id);
        if (!entry) return self->answer(command, false, kDoesNotExist, id);
        if (entry->complex) {
            // fadeMusic_ chooses between a faded and a plain start for complex assets only; simple
            // assets start their one voice through the mixer.
            if (self->fadeMusic_)
                entry->asset->playWithFade();
            else
                entry->asset->play();
        } else if (MediaBackend* backend = MediaBackend::current()) {
            backend->preloadedSounds().mixer().start(entry->voice, false);
        }
        self->answer(command, true, kPlay, id);
    });
}

void NativeAudio::stop(const VLMInvokedUrlCommand& command) {
    std::string id = textOf(command.argumentAtIndex(0));
    auto entry = loaded(id);
    if (!entry) return answer(command, false, kDoesNotExist, id);
    // Stop, loop and volume apply only to complex assets; for a simple id these actions answer
    // with the restricted text.
    if (!entry->complex) return answer(command, false, kRestricted, id);
    if (fadeMusic_)
        entry->asset->stopWithFade();
    else
        entry->asset->stop();
    answer(command, true, kStop, id);
}

void NativeAudio::loop(const VLMInvokedUrlCommand& command) {
    std::string id = textOf(command.argumentAtIndex(0));
    auto entry = loaded(id);
    if (!entry) return answer(command, false, kDoesNotExist, id);
    if (!entry->complex) return answer(command, false, kRestricted, id);
    entry->asset->loop();
    answer(command, true, kLoop, id);
}

void NativeAudio::unload(const VLMInvokedUrlCommand& command) {
    std::string id = textOf(command.argumentAtIndex(0));
    std::shared_ptr<Entry> entry;
    {
        // The entry is taken out of the table under the lock, and the asset unload or voice
        // removal runs after the lock is released. A pending reservation is left in place and
        // answers that the asset does not exist.
        std::lock_guard lock(mutex_);
        if (audioMapping_) {
            auto it = audioMapping_->find(id);
            if (it != audioMapping_->end() && it->second->ready) {
                entry = it->second;
                audioMapping_->erase(it);
            }
        }
    }
    if (!entry) return answer(command, false, kDoesNotExist, id);
    if (entry->complex)
        entry->asset->unload();
    else if (MediaBackend* backend = MediaBackend::current())
        backend->preloadedSounds().mixer().removeVoice(entry->voice);
    answer(command, true, kUnloaded, id);
}

void NativeAudio::setVolumeForComplexAsset(const VLMInvokedUrlCommand& command) {
    std::string id = textOf(command.argumentAtIndex(0));
    OptionalValue volume = command.argumentAtIndex(1);
    if (!volume || volume->isNull()) return answer(command, false, kVolumeEmpty, id);
    // Anything that is not a number becomes -1, and the negated range test also catches NaN. 0.5
    // passes, while 1.2 or "loud" answers the range text. The volume is checked before the id, so
    // a bad volume for an unknown id reports the volume fault.
    double number = volume->isNumber() ? volume->numberOr(-1) : -1;
    if (!(number >= 0.0 && number <= 1.0)) return answer(command, false, kVolumeRange, id);
    auto entry = loaded(id);
    if (!entry) return answer(command, false, kDoesNotExist, id);
    if (!entry->complex) return answer(command, false, kRestricted, id);
    entry->asset->setVolume(static_cast<float>(number));
    answer(command, true, kVolumeChanged, id);
}

void NativeAudio::addCompleteListener(const VLMInvokedUrlCommand& command) {
    std::string id = textOf(command.argumentAtIndex(0));
    auto delegate = commandDelegate();
    if (!delegate) return;
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    delegate->runInBackground([weak, command, id] {
        auto self = std::static_pointer_cast<NativeAudio>(weak.lock());
        if (!self) return;
        auto entry = self->loaded(id);
        if (!entry) return self->answer(command, false, kDoesNotExist, id);
        {
            // On success no answer is sent now; the stored callback id receives the completion
            // later. A second listener for the same id replaces the first.
            std::lock_guard lock(self->mutex_);
            self->completeCallbacks_[id] = command.callbackIdOrEmpty();
        }
        // Complex assets need their own callback. Simple assets already reach sendCompleteCallback
        // through the finished handler set at preload.
        if (entry->complex)
            entry->asset->setCallbackAndId(
                [weak](const std::string& assetId) {
                    if (auto plugin = std::static_pointer_cast<NativeAudio>(weak.lock()))
                        plugin->sendCompleteCallback(assetId);
                },
                id);
    });
}

void NativeAudio::sendCompleteCallback(const std::string& id) {
    // Each registered listener fires at most once: its callback id is removed from the table
    // before the result, a dictionary holding the id, is sent.
    std::string callbackId;
    {
        std::lock_guard lock(mutex_);
        auto it = completeCallbacks_.find(id);
        if (it == completeCallbacks_.end()) return;
        callbackId = it->second;
        completeCallbacks_.erase(it);
    }
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, Dict{{"id", Value(id)}}),
                     callbackId);
}

} // namespace tessarin
