#pragma once
// Media playback and recording: a player per local file, a player for a network stream, a recorder, and
// the engine of preloaded sounds. The shell installs GStreamer implementations (platform/gtk/GstMedia.h);
// plugins see only these interfaces.
//
// Threads: every control call may come from any thread (a plugin starts playback from background work);
// handlers run on the main thread, never inside a control call, and never after their object is gone.

#include "platform/PreloadedSounds.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tessarin {

// One local file. Position and duration are in seconds.
class AudioFilePlayer {
public:
    virtual ~AudioFilePlayer() = default;
    // Loads the file and readies the first audio; false when it cannot be played. Blocks: not for the
    // main thread.
    virtual bool prepareToPlay() = 0;
    virtual bool play() = 0;
    virtual void pause() = 0;
    // Stops; the position stays where it was.
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double duration() const = 0;
    // Repeats after the first play; negative repeats without end.
    virtual void setNumberOfLoops(int loops) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void setRate(double rate) = 0;
    // Runs when playback ends after its loops (true) or fails later on (false).
    virtual void setFinishedHandler(std::function<void(bool successfully)> handler) = 0;
};

// A network stream (http or https). It readies itself once made.
class AudioStreamPlayer {
public:
    virtual ~AudioStreamPlayer() = default;
    virtual bool isReadyToPlay() const = 0;
    // Blocks until the stream is ready or `seconds` pass; not for the main thread.
    virtual bool waitUntilReady(double seconds) = 0;
    virtual bool hasError() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // 0 while paused.
    virtual double rate() const = 0;
    // Plays at `rate`.
    virtual void setRate(double rate) = 0;
    virtual void setVolume(double volume) = 0;
    virtual double currentTime() const = 0;
    // NaN when the stream has no known duration.
    virtual double duration() const = 0;
    // `completion` runs with whether the seek finished.
    virtual void seek(double seconds, std::function<void(bool finished)> completion) = 0;
    virtual void setEndHandler(std::function<void()> handler) = 0;
    virtual void setStallHandler(std::function<void()> handler) = 0;
};

struct RecorderSettings {
    enum class Format { LinearPCM, AAC };
    Format format = Format::AAC;
    int sampleRate = 44100;
    int channels = 1;
    int bitDepth = 16;
};

class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    // Starts or resumes; false when recording could not start (no input device, unwritable file).
    virtual bool record() = 0;
    virtual void pause() = 0;
    // Finishes the file; the finished handler runs once the file is complete.
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;
    // Average power of the latest stretch of input in decibels (0 is full scale, -160 silence).
    virtual float averagePower() const = 0;
    virtual void setFinishedHandler(std::function<void(bool successfully)> handler) = 0;
};

class MediaBackend {
public:
    virtual ~MediaBackend() = default;
    // The backend in use, or nullptr when none is installed.
    static MediaBackend* current();
    static void install(std::shared_ptr<MediaBackend> backend);

    virtual std::shared_ptr<AudioFilePlayer> makeFilePlayer(const std::filesystem::path& file) = 0;
    virtual std::shared_ptr<AudioStreamPlayer> makeStreamPlayer(const std::string& url) = 0;
    // nullptr with `error` set when the recorder cannot be made.
    virtual std::shared_ptr<AudioRecorder>
    makeRecorder(const std::filesystem::path& file, const RecorderSettings& settings, std::string& error) = 0;
    virtual PreloadedSoundEngine& preloadedSounds() = 0;
};

} // namespace tessarin
