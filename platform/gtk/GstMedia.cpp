/*
 * Plays, streams and records audio through GStreamer, and mixes preloaded sounds into one output
 * pipeline. File players, stream players and recorders each own a pipeline whose bus watch runs on
 * the main loop and reaches their onMessage through a weak pointer. Each object's fields are
 * guarded by its mutex, and handlers are copied under the lock and called after it is released.
 * shared_from_this is used, so these objects must be owned by a shared_ptr before prepareLocked,
 * start or build runs, which GstMediaBackend ensures. The preloaded engine decodes whole files
 * into memory and feeds mixed 10 ms blocks to an appsrc from the streaming thread.
 */
#include "platform/gtk/GstMedia.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/gtk/GstAudioSink.h"

#include <algorithm>
#include <cmath>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <limits>

namespace tessarin {
namespace {

// This is the upper bound on waiting for a state change or preroll: ten seconds, expressed in
// nanoseconds.
constexpr GstClockTime kPrerollTimeout = 10 * GST_SECOND;

// Element volumes and rates the page may ask for, kept inside what GStreamer accepts.
double clampVolume(double volume) {
    // A non-finite volume becomes 1.0, the unchanged level. Otherwise, 12 becomes 10 and -1
    // becomes 0.
    return std::isfinite(volume) ? std::clamp(volume, 0.0, 10.0) : 1.0;
}

// Only the GError of an ERROR message is read and the debug text is dropped. "unknown error"
// covers a message that carries none.
std::string errorText(GstMessage* message) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// A bus watch on the main loop that reaches `Owner::onMessage` while the owner lives.
template <typename Owner> guint watchBus(GstElement* pipeline, const std::shared_ptr<Owner>& owner) {
    GstBus* bus = gst_element_get_bus(pipeline);
    // The watch holds only a heap-allocated weak pointer, which the destroy notify frees, so the
    // bus never keeps the owner alive. A message that arrives after the owner has gone is dropped.
    auto* weak = new std::weak_ptr<Owner>(owner);
    guint id = gst_bus_add_watch_full(
        bus, G_PRIORITY_DEFAULT,
        +[](GstBus*, GstMessage* message, gpointer data) -> gboolean {
            if (auto owner = static_cast<std::weak_ptr<Owner>*>(data)->lock()) owner->onMessage(message);
            // Returning CONTINUE keeps the watch until stopPipeline removes it.
            return G_SOURCE_CONTINUE;
        },
        weak, +[](gpointer data) { delete static_cast<std::weak_ptr<Owner>*>(data); });
    // gst_element_get_bus returned a new reference, and the watch does not need it.
    gst_object_unref(bus);
    return id;
}

// Both arguments are references so the caller's fields end up zeroed, and a second call does
// nothing. The watch is removed first, so messages posted while dropping to NULL reach no owner. A
// nonzero watch implies a live pipeline.
void stopPipeline(GstElement*& pipeline, guint& watch) {
    if (watch) {
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_remove_watch(bus);
        gst_object_unref(bus);
        watch = 0;
    }
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }
}

// ref_sink turns the floating playbin into one plain reference, which stopPipeline later releases.
// Audio goes to the shared sink choice. scaletempo, when present, keeps pitch steady across rate
// changes. Video is sent to a fakesink.
GstElement* makePlaybin(const std::string& uri) {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return nullptr;
    gst_object_ref_sink(playbin);
    std::string sinkName;
    GstElement* sink = makeAudioSink(sinkName);
    GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
    GstElement* video = gst_element_factory_make("fakesink", nullptr);
    g_object_set(playbin, "uri", uri.c_str(), "audio-sink", sink, nullptr);
    if (tempo) g_object_set(playbin, "audio-filter", tempo, nullptr);
    if (video) g_object_set(playbin, "video-sink", video, nullptr);
    // The flags string leaves only the audio stream enabled, so video and subtitles are not
    // decoded.
    gst_util_set_object_arg(G_OBJECT(playbin), "flags", "audio");
    return playbin;
}

// ---- Files -------------------------------------------------------------------------------------------

class GstFilePlayer : public AudioFilePlayer, public std::enable_shared_from_this<GstFilePlayer> {
public:
    // Nothing is opened until prepareToPlay or play. Every field is guarded by mutex_, and
    // onMessage arrives on the main loop.
    explicit GstFilePlayer(std::filesystem::path file)
        : file_(std::move(file)) {}
    // Removes the watch and drops the pipeline to NULL.
    ~GstFilePlayer() override { stopPipeline(pipeline_, watch_); }

    // Builds and prerolls the pipeline once. Later calls return true at once while prepared_
    // holds. After an error clears prepared_, the next call rebuilds from scratch.
    bool prepareToPlay() override {
        std::lock_guard lock(mutex_);
        return prepareLocked();
    }

    bool play() override {
        std::lock_guard lock(mutex_);
        if (!prepareLocked()) return false;
        // Each play restarts the lap count. With loops_ = 2, two SEGMENT_DONE laps run (remaining_
        // goes 2, 1, 0) and the third lap ends in EOS, so the file sounds three times.
        remaining_ = loops_;
        // A flushing seek to the current position applies rate_ and the segment flag that matches
        // remaining_.
        seekLocked(positionLocked(), true);
        playing_ = true;
        // Returns false only when the change to PLAYING fails outright; playing_ is already true
        // by then.
        return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }

    void pause() override {
        std::lock_guard lock(mutex_);
        playing_ = false;
        if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    }

    // Stopping keeps the position and calls no finished handler.
    void stop() override { pause(); }

    bool isPlaying() const override {
        std::lock_guard lock(mutex_);
        return playing_;
    }

    double currentTime() const override {
        std::lock_guard lock(mutex_);
        return positionLocked();
    }

    void setCurrentTime(double seconds) override {
        std::lock_guard lock(mutex_);
        // Before prepare there is no duration to clamp against, so the request is dropped, as are
        // NaN and infinities. With a 3.5 s file, 10 seeks to 3.5.
        if (!prepared_ || !std::isfinite(seconds)) return;
        seekLocked(std::clamp(seconds, 0.0, duration_), true);
    }

    double duration() const override {
        std::lock_guard lock(mutex_);
        return duration_;
    }

    void setNumberOfLoops(int loops) override {
        std::lock_guard lock(mutex_);
        // Every negative count becomes -1, which loops forever. It applies from the next play, EOS
        // or prepare, where remaining_ is copied from loops_.
        loops_ = loops < 0 ? -1 : loops;
    }

    void setVolume(double volume) override {
        std::lock_guard lock(mutex_);
        volume_ = clampVolume(volume);
        // volume_ is kept so that a pipeline built later by prepareLocked starts at the same
        // level.
        if (pipeline_) g_object_set(pipeline_, "volume", volume_, nullptr);
    }

    void setRate(double rate) override {
        std::lock_guard lock(mutex_);
        // The file player's own range; GStreamer refuses 0 and plays negative rates backwards.
        double clamped = std::isfinite(rate) ? std::clamp(rate, 0.5, 2.0) : 1.0;
        // Out-of-range requests are only logged: 3.0 plays at 2.0 and NaN plays at 1.0.
        if (clamped != rate) logf("GstMedia: rate {} kept within 0.5 to 2.0", rate);
        rate_ = clamped;
        // The new rate takes effect through a flushing seek at the current position. An unprepared
        // player keeps rate_ for the seek in prepareLocked.
        if (prepared_) seekLocked(positionLocked(), true);
    }

    void setFinishedHandler(std::function<void(bool)> handler) override {
        std::lock_guard lock(mutex_);
        finished_ = std::move(handler);
    }

    // Runs on the main loop through watchBus. Uninteresting types are filtered out before the lock
    // is taken.
    void onMessage(GstMessage* message) {
        GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type != GST_MESSAGE_SEGMENT_DONE && type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR) return;
        // The handler is copied under the lock and called after it is released, so it may call
        // back into this player without deadlocking on the non-recursive mutex.
        std::function<void(bool)> report;
        bool success = false;
        {
            std::lock_guard lock(mutex_);
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_SEGMENT_DONE:
                // One lap is over. The non-flushing seek to 0 queues the next lap behind the audio
                // in flight. -1 never counts down. At 0 the seek drops the segment flag, so the
                // last lap ends in EOS. No handler is called here.
                if (remaining_ > 0) --remaining_;
                seekLocked(0, false);
                return;
            case GST_MESSAGE_EOS:
                // An EOS that arrives after pause or stop is ignored.
                if (!playing_) return;
                playing_ = false;
                success = true;
                // After the end the player pauses, restores the lap count and rewinds to 0, so the
                // next play starts from the beginning; the handler is told true.
                gst_element_set_state(pipeline_, GST_STATE_PAUSED);
                remaining_ = loops_;
                seekLocked(0, true);
                break;
            case GST_MESSAGE_ERROR:
                // Errors during preroll arrive while prepared_ is still false.
                if (!prepared_) return; // prepareToPlay reports it
                logf("GstMedia: playing {} failed: {}", file_.string(), errorText(message));
                playing_ = false;
                // READY keeps the pipeline, but clearing prepared_ makes the next prepare drop it
                // and build a new one; the handler is told false.
                gst_element_set_state(pipeline_, GST_STATE_READY);
                prepared_ = false;
                break;
            default:
                return;
            }
            report = finished_;
        }
        if (report) report(success);
    }

private:
    bool prepareLocked() {
        if (prepared_) return true;
        // Drops a pipeline left over from an earlier failure.
        stopPipeline(pipeline_, watch_);
        GError* error = nullptr;
        gchar* uri = gst_filename_to_uri(file_.c_str(), &error);
        if (!uri) {
            g_clear_error(&error);
            return false;
        }
        pipeline_ = makePlaybin(uri);
        g_free(uri);
        if (!pipeline_) return false;
        g_object_set(pipeline_, "volume", volume_, nullptr);
        // shared_from_this requires the player to be held by a shared_ptr, as makeFilePlayer
        // arranges.
        watch_ = watchBus(pipeline_, shared_from_this());
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        // Blocks the caller for up to ten seconds. A timeout (ASYNC), FAILURE or NO_PREROLL all
        // count as failure.
        if (gst_element_get_state(pipeline_, nullptr, nullptr, kPrerollTimeout) != GST_STATE_CHANGE_SUCCESS) {
            logf("GstMedia: {} could not be prerolled", file_.string());
            stopPipeline(pipeline_, watch_);
            return false;
        }
        // Parsers of files without a length in their header (raw MP3) estimate it from the first frames.
        gint64 duration = 0;
        // Up to 40 tries 25 ms apart, so about one second at most, waiting for the length.
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) && duration > 0) break;
            g_usleep(25000);
        }
        if (duration <= 0) {
            logf("GstMedia: {} holds no audio of known length", file_.string());
            stopPipeline(pipeline_, watch_);
            return false;
        }
        // For example, 2500000000 ns becomes 2.5 s.
        duration_ = static_cast<double>(duration) / GST_SECOND;
        prepared_ = true;
        remaining_ = loops_;
        // The first flushing seek applies the rate and segment flag. The wait that follows lets
        // that seek preroll before returning, and its result is not checked.
        seekLocked(0, true);
        gst_element_get_state(pipeline_, nullptr, nullptr, kPrerollTimeout);
        return true;
    }

    // While a seek flushes the pipeline the position cannot be queried: the last one known (or the seek's
    // target) stands in.
    double positionLocked() const {
        gint64 position = 0;
        // A failed query or a negative position returns the cached value unchanged.
        if (!pipeline_ || !gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) || position < 0)
            return lastPosition_;
        // The result is capped at the duration, so 3.51 s into a 3.5 s file reads 3.5.
        // lastPosition_ is mutable so const readers can update it.
        lastPosition_ = std::min(static_cast<double>(position) / GST_SECOND, duration_);
        return lastPosition_;
    }

    // A segment seek while more laps follow, so the next lap starts without a gap; a flushing seek moves
    // the position at once, a non-flushing one queues the next lap behind the audio in flight.
    void seekLocked(double seconds, bool flush) {
        if (!pipeline_) return;
        // Only a flush moves the reported position at once; a queued lap keeps the last position
        // queried.
        if (flush) lastPosition_ = seconds;
        int flags = GST_SEEK_FLAG_ACCURATE;
        if (flush) flags |= GST_SEEK_FLAG_FLUSH;
        // remaining_ of -1 or above 0 keeps the segment flag. At 0 the playback runs to EOS.
        if (remaining_ != 0) flags |= GST_SEEK_FLAG_SEGMENT;
        // A stop type of NONE plays to the end of the file at rate_.
        gst_element_seek(pipeline_, rate_, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags),
                         GST_SEEK_TYPE_SET, static_cast<gint64>(seconds * GST_SECOND), GST_SEEK_TYPE_NONE,
                         GST_CLOCK_TIME_NONE);
    }

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
    guint watch_ = 0;
    // True once the pipeline has prerolled with a known length; an error clears it.
    bool prepared_ = false;
    bool playing_ = false;
    // loops_ is the configured number of extra laps (-1 for forever); remaining_ is the number of
    // laps left in the current play.
    int loops_ = 0;
    int remaining_ = 0;
    double duration_ = 0;
    mutable double lastPosition_ = 0;
    double volume_ = 1;
    double rate_ = 1;
    std::function<void(bool)> finished_;
};

// ---- Streams -----------------------------------------------------------------------------------------

class GstStreamPlayer : public AudioStreamPlayer, public std::enable_shared_from_this<GstStreamPlayer> {
public:
    // start must follow construction once a shared_ptr owns the object, as makeStreamPlayer does.
    explicit GstStreamPlayer(std::string url)
        : url_(std::move(url)) {}
    ~GstStreamPlayer() override { stopPipeline(pipeline_, watch_); }

    // A missing playbin sets error_ for good, and later calls find pipeline_ null. PAUSED starts
    // buffering asynchronously; ASYNC_DONE on the bus then sets ready_.
    void start() {
        std::lock_guard lock(mutex_);
        pipeline_ = makePlaybin(url_);
        if (!pipeline_) {
            error_ = true;
            return;
        }
        watch_ = watchBus(pipeline_, shared_from_this());
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    }

    bool isReadyToPlay() const override {
        std::lock_guard lock(mutex_);
        return ready_ && !error_;
    }
    bool hasError() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }
    // Takes its own reference under the lock, then waits unlocked so other calls and bus messages
    // are not held up. NO_PREROLL, typical of live sources, counts as ready. A timeout returns
    // ASYNC and leaves ready_ unchanged.
    bool waitUntilReady(double seconds) override {
        GstElement* pipeline = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (ready_ || error_ || !pipeline_) return ready_ && !error_;
            pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
        }
        GstStateChangeReturn result = gst_element_get_state(pipeline, nullptr, nullptr,
                                                            static_cast<GstClockTime>(seconds * GST_SECOND));
        gst_object_unref(pipeline);
        std::lock_guard lock(mutex_);
        if (result == GST_STATE_CHANGE_SUCCESS || result == GST_STATE_CHANGE_NO_PREROLL) ready_ = true;
        return ready_ && !error_;
    }
    // Playing always resumes at rate 1.0, replacing any earlier rate.
    void play() override { setRate(1.0); }
    void pause() override {
        std::lock_guard lock(mutex_);
        playing_ = false;
        if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    }
    double rate() const override {
        std::lock_guard lock(mutex_);
        // A paused stream reports rate 0.
        return playing_ ? rate_ : 0;
    }
    void setRate(double rate) override {
        std::lock_guard lock(mutex_);
        if (!pipeline_ || error_) return;
        // Zero, negative or non-finite rates pause the stream instead of reversing it.
        if (!std::isfinite(rate) || rate <= 0) {
            playing_ = false;
            gst_element_set_state(pipeline_, GST_STATE_PAUSED);
            return;
        }
        double clamped = std::clamp(rate, 0.5, 2.0);
        // The flushing seek at the current position runs only when the stream is ready and the
        // clamped rate differs; before ready the value is only stored. For example, 4 becomes 2.
        if (clamped != rate_ && ready_) {
            rate_ = clamped;
            gint64 position = 0;
            // A failed position query leaves 0, and negatives are clamped to 0, so the seek then
            // goes to the start.
            gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position);
            gst_element_seek(pipeline_, rate_, GST_FORMAT_TIME,
                             static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                             GST_SEEK_TYPE_SET, std::max<gint64>(position, 0), GST_SEEK_TYPE_NONE,
                             GST_CLOCK_TIME_NONE);
        }
        rate_ = clamped;
        playing_ = true;
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    void setVolume(double volume) override {
        std::lock_guard lock(mutex_);
        if (pipeline_) g_object_set(pipeline_, "volume", clampVolume(volume), nullptr);
    }
    double currentTime() const override {
        std::lock_guard lock(mutex_);
        gint64 position = 0;
        // An unknown position reads as 0.
        if (!pipeline_ || !gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) || position < 0)
            return 0;
        return static_cast<double>(position) / GST_SECOND;
    }
    double duration() const override {
        std::lock_guard lock(mutex_);
        gint64 duration = 0;
        if (!pipeline_ || !gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) || duration <= 0)
            return std::numeric_limits<double>::quiet_NaN();
        return static_cast<double>(duration) / GST_SECOND;
    }
    // completion reports only whether GStreamer accepted the seek, not that it has finished. It is
    // always posted to the run loop, never called inside seek. Negative targets become 0, and
    // rate_ is kept.
    void seek(double seconds, std::function<void(bool)> completion) override {
        bool done = false;
        {
            std::lock_guard lock(mutex_);
            if (pipeline_ && std::isfinite(seconds))
                done = gst_element_seek(
                    pipeline_, rate_, GST_FORMAT_TIME,
                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                    GST_SEEK_TYPE_SET, static_cast<gint64>(std::max(seconds, 0.0) * GST_SECOND),
                    GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
        }
        if (completion) runloop::post([completion, done] { completion(done); });
    }
    void setEndHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        end_ = std::move(handler);
    }
    void setStallHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        stall_ = std::move(handler);
    }

    void onMessage(GstMessage* message) {
        std::function<void()> report;
        {
            std::lock_guard lock(mutex_);
            switch (GST_MESSAGE_TYPE(message)) {
            // ASYNC_DONE also follows each flushing seek, which leaves ready_ true.
            case GST_MESSAGE_ASYNC_DONE:
                ready_ = true;
                return;
            case GST_MESSAGE_ERROR:
                logf("GstMedia: stream {} failed: {}", url_, errorText(message));
                // An error is final: the stream never clears error_, and no handler is called.
                error_ = true;
                playing_ = false;
                return;
            case GST_MESSAGE_EOS:
                playing_ = false;
                report = end_;
                break;
            case GST_MESSAGE_BUFFERING: {
                gint percent = 100;
                gst_message_parse_buffering(message, &percent);
                // The stall handler fires only on the step from full to under 100 % while playing.
                // For example, 100 then 40 reports once, 30 stays silent, 100 clears stalled_, and
                // a later 60 reports again. The pipeline itself is not paused here.
                if (percent >= 100 || !playing_ || stalled_) {
                    stalled_ = percent < 100;
                    return;
                }
                stalled_ = true;
                report = stall_;
                break;
            }
            default:
                return;
            }
        }
        if (report) report();
    }

private:
    const std::string url_;
    mutable std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
    guint watch_ = 0;
    bool ready_ = false;
    bool error_ = false;
    bool playing_ = false;
    bool stalled_ = false;
    double rate_ = 1;
    std::function<void()> end_;
    std::function<void()> stall_;
};

// ---- Recording ---------------------------------------------------------------------------------------

// True when autoaudiosrc (or any bin) found no device and fell back to a fake source: that would record
// silence.
bool usesFakeSource(GstElement* element) {
    // The element itself is checked first, then every descendant of a bin, stopping at the first
    // fakesrc.
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::string(GST_OBJECT_NAME(factory)) == "fakesrc") return true;
    if (!GST_IS_BIN(element)) return false;
    bool fake = false;
    GstIterator* children = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (!fake && gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        GstElementFactory* childFactory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        fake = childFactory && std::string(GST_OBJECT_NAME(childFactory)) == "fakesrc";
        // The value is reset between items so the next one can be stored, and unset once at the
        // end.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return fake;
}

// The lifecycle is build, then record, optionally pause and record again, then stop; EOS or an
// error ends it. finished_ is final, so each recorder records one file once.
class GstRecorder : public AudioRecorder, public std::enable_shared_from_this<GstRecorder> {
public:
    GstRecorder(std::filesystem::path file, RecorderSettings settings)
        : file_(std::move(file))
        , settings_(settings) {}

    // A recording still running is finished, so its file is complete and playable.
    ~GstRecorder() override {
        // finishNow runs without mutex_ and can block for up to the preroll timeout plus five
        // seconds.
        if (pipeline_ && (recording_ || paused_)) finishNow();
        stopPipeline(pipeline_, watch_);
    }

    bool build(const std::string& sourceDescription, std::string& error) {
        GError* parseError = nullptr;
        // TRUE ghosts the bin's unlinked pads so it can be linked as a single element.
        GstElement* source = gst_parse_bin_from_description(sourceDescription.c_str(), TRUE, &parseError);
        if (!source) {
            error = parseError ? parseError->message : "no audio source";
            g_clear_error(&parseError);
            return false;
        }
        bool pcm = settings_.format == RecorderSettings::Format::LinearPCM;
        // For PCM, settings of 44100 and 2 give "audio/x-raw,format=S16LE,rate=44100,channels=2".
        // AAC leaves the sample format open, and its own audioconvert adapts to the encoder.
        std::string caps =
            pcm ? fmt::format("audio/x-raw,format=S16LE,rate={},channels={}", settings_.sampleRate,
                              settings_.channels)
                : fmt::format("audio/x-raw,rate={},channels={}", settings_.sampleRate, settings_.channels);
        std::string tail = pcm ? "wavenc" : "audioconvert ! avenc_aac ! mp4mux";
        // level, named meter, posts an RMS message every 50000000 ns, which is 50 ms, and
        // onMessage turns these into power_.
        std::string description = "audioconvert ! audioresample ! capsfilter caps=\"" + caps +
                                  "\" ! level name=meter interval=50000000 post-messages=true ! " + tail +
                                  " ! filesink name=file";
        GstElement* rest = gst_parse_bin_from_description(description.c_str(), TRUE, &parseError);
        if (!rest) {
            error = parseError ? parseError->message : "no encoder";
            g_clear_error(&parseError);
            // The source is still floating, so it is sunk and then unreffed to free it.
            gst_object_unref(gst_object_ref_sink(source));
            return false;
        }
        pipeline_ = gst_pipeline_new(nullptr);
        gst_object_ref_sink(pipeline_);
        // From here on the pipeline owns source and rest.
        gst_bin_add_many(GST_BIN(pipeline_), source, rest, nullptr);
        gst_element_link(source, rest);
        // gst_bin_get_by_name returns a new reference, which is released once the location is set.
        GstElement* sink = gst_bin_get_by_name(GST_BIN(rest), "file");
        g_object_set(sink, "location", file_.c_str(), nullptr);
        gst_object_unref(sink);
        source_ = source;
        // The watch needs the recorder to be owned by a shared_ptr already, as makeRecorder does.
        watch_ = watchBus(pipeline_, shared_from_this());
        return true;
    }

    bool record() override {
        std::lock_guard lock(mutex_);
        // A recorder that has finished cannot record again.
        if (!pipeline_ || finished_) return false;
        if (recording_) return true;
        if (!paused_) {
            std::error_code ec;
            // Noting whether the file existed lets abandonLocked delete only a file this recorder
            // created.
            fileExisted_ = std::filesystem::exists(file_, ec);
            // READY opens the input, so a missing device or a fakesrc fallback is caught before
            // any data flows. Resuming from pause skips this check.
            if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE ||
                usesFakeSource(source_)) {
                logf("GstMedia: no audio input to record {}", file_.string());
                abandonLocked();
                return false;
            }
        }
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            abandonLocked();
            return false;
        }
        recording_ = true;
        paused_ = false;
        return true;
    }

    void pause() override {
        std::lock_guard lock(mutex_);
        // Only a running recording can pause.
        if (!recording_) return;
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        recording_ = false;
        paused_ = true;
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        if (!recording_ && !paused_) return;
        // A paused pipeline must be running again before EOS can flow.
        if (paused_) resumeBeforeEnding();
        recording_ = false;
        paused_ = false;
        stopping_ = true;
        // EOS runs through the encoder so the muxer can finish the file. Completion arrives later
        // as an EOS message in onMessage, which reports true. stopping_ tells finishNow the EOS
        // has already been sent.
        gst_element_send_event(pipeline_, gst_event_new_eos());
    }

    bool isRecording() const override {
        std::lock_guard lock(mutex_);
        return recording_;
    }

    // Atomic, so it can be read without mutex_. The value is in dB with a floor of -160.
    float averagePower() const override { return power_.load(); }

    void setFinishedHandler(std::function<void(bool)> handler) override {
        std::lock_guard lock(mutex_);
        finishedHandler_ = std::move(handler);
    }

    void onMessage(GstMessage* message) {
        std::function<void(bool)> report;
        bool success = false;
        {
            std::lock_guard lock(mutex_);
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ELEMENT: {
                const GstStructure* structure = gst_message_get_structure(message);
                // Only level messages are used, and only the first channel's RMS.
                if (!structure || !gst_structure_has_name(structure, "level")) return;
                const GValue* rms = gst_structure_get_value(structure, "rms");
                if (!rms || !G_VALUE_HOLDS_BOXED(rms)) return;
                // level still reports its channels as a GValueArray.
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                GValueArray* channels = static_cast<GValueArray*>(g_value_get_boxed(rms));
                if (channels && channels->n_values > 0) {
                    double db = g_value_get_double(g_value_array_get_nth(channels, 0));
                    // Silence gives -inf, which becomes -160, as does anything below -160.
                    power_ = std::isfinite(db) ? static_cast<float>(std::max(db, -160.0)) : -160.0f;
                }
                G_GNUC_END_IGNORE_DEPRECATIONS
                return;
            }
            case GST_MESSAGE_EOS:
                // Once finished, a second EOS or a later error is not reported again.
                if (finished_) return;
                success = true;
                break;
            case GST_MESSAGE_ERROR:
                if (finished_) return;
                logf("GstMedia: recording {} failed: {}", file_.string(), errorText(message));
                break;
            default:
                return;
            }
            finished_ = true;
            recording_ = false;
            paused_ = false;
            // NULL closes the file. This runs from the bus callback on the main thread.
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            report = finishedHandler_;
        }
        if (report) report(success);
    }

private:
    // A recording that never started leaves no file of its own behind (a silent or empty one).
    void abandonLocked() {
        // fileExisted_ comes from the start of record, so a file that was there before is left in
        // place.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        std::error_code ec;
        if (!fileExisted_) std::filesystem::remove(file_, ec);
    }

    // A paused recording plays again before its end of stream goes in, and the change must be complete
    // first: sent while the source's thread still waits for PLAYING, the event deadlocked against the
    // state change (seen as a hang when a paused recording's object went away).
    void resumeBeforeEnding() {
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        // The wait is bounded by kPrerollTimeout, and its result is not checked.
        gst_element_get_state(pipeline_, nullptr, nullptr, kPrerollTimeout);
    }

    // Ends the file without the main loop: EOS, then wait for it on the bus.
    void finishNow() {
        if (paused_) resumeBeforeEnding();
        // Skips the EOS if stop has already sent one.
        if (!stopping_) gst_element_send_event(pipeline_, gst_event_new_eos());
        GstBus* bus = gst_element_get_bus(pipeline_);
        // Pops straight from the bus for up to five seconds. If neither EOS nor an error arrives,
        // teardown goes on regardless, and no finished handler is called.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 5 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message) gst_message_unref(message);
        gst_object_unref(bus);
        logf("GstMedia: recording {} finished", file_.string());
    }

    const std::filesystem::path file_;
    const RecorderSettings settings_;
    mutable std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
    // Borrowed: the pipeline owns this element.
    GstElement* source_ = nullptr;
    guint watch_ = 0;
    bool recording_ = false;
    bool paused_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    bool fileExisted_ = false;
    std::atomic<float> power_{-160.0f};
    std::function<void(bool)> finishedHandler_;
};

} // namespace

// ---- Preloaded sounds --------------------------------------------------------------------------------

namespace {
// One hundredth of the mixer rate, so each block is 10 ms whatever that rate is; integer division
// rounds down.
constexpr std::size_t kBlockFrames = SoundMixer::kSampleRate / 100; // 10 ms
}

// An empty description uses the shared sink choice; any other is parsed into a bin.
GstPreloadedSoundEngine::GstPreloadedSoundEngine(std::string sinkDescription)
    : sinkDescription_(std::move(sinkDescription)) {}

GstPreloadedSoundEngine::~GstPreloadedSoundEngine() {
    // NULL stops the streaming thread that calls needData before this object goes away.
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
}

void GstPreloadedSoundEngine::startOutput() {
    // Runs once. After a failure pipeline_ stays null and later calls do not retry.
    std::call_once(started_, [this] {
        GstElement* pipeline = gst_pipeline_new("preloaded-sounds");
        gst_object_ref_sink(pipeline);
        GstElement* source = gst_element_factory_make("appsrc", nullptr);
        GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
        GstElement* resample = gst_element_factory_make("audioresample", nullptr);
        GstElement* sink = nullptr;
        std::string sinkName = sinkDescription_;
        if (sinkDescription_.empty()) {
            sink = makeAudioSink(sinkName);
        } else {
            GError* error = nullptr;
            sink = gst_parse_bin_from_description(sinkDescription_.c_str(), TRUE, &error);
            g_clear_error(&error);
        }
        // The element that renders (inside the bin a description makes), for measurements.
        GstElement* renderer = sink;
        // For a bin, the first sink inside is used. The pointer is kept after the iterator's
        // reference is released, relying on the bin to hold the element.
        if (sink && GST_IS_BIN(sink)) {
            GstIterator* sinks = gst_bin_iterate_sinks(GST_BIN(sink));
            GValue item = G_VALUE_INIT;
            if (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK)
                renderer = GST_ELEMENT(g_value_get_object(&item));
            g_value_unset(&item);
            gst_iterator_free(sinks);
        }
        if (!source || !convert || !resample || !sink) {
            logLine("GstPreloadedSoundEngine: no output (GStreamer elements missing)");
            gst_object_unref(pipeline);
            return;
        }
        std::string caps = fmt::format("audio/x-raw,format=F32LE,layout=interleaved,rate={},channels={}",
                                       SoundMixer::kSampleRate, SoundMixer::kChannels);
        GstCaps* sourceCaps = gst_caps_from_string(caps.c_str());
        // Two blocks queued at most: a sound started now is mixed into the block after them.
        g_object_set(source, "caps", sourceCaps, "format", GST_FORMAT_TIME, "max-bytes",
                     static_cast<guint64>(2 * kBlockFrames * SoundMixer::kChannels * sizeof(float)), "block",
                     FALSE, "emit-signals", TRUE, nullptr);
        gst_caps_unref(sourceCaps);
        // this is the user data, so the engine must outlive the pipeline; the destructor arranges
        // that.
        g_signal_connect(source, "need-data", G_CALLBACK(&GstPreloadedSoundEngine::needData), this);
        gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, sink, nullptr);
        if (!gst_element_link_many(source, convert, resample, sink, nullptr)) {
            logLine("GstPreloadedSoundEngine: output could not be linked");
            gst_object_unref(pipeline);
            return;
        }
        pipeline_ = pipeline;
        source_ = source;
        sink_ = renderer;
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        logf("GstPreloadedSoundEngine: output through {}", sinkName);
    });
}

// Runs on the appsrc streaming thread whenever the queue runs low, pushing one mixed block per
// call. gst_app_src_push_buffer takes over the buffer.
void GstPreloadedSoundEngine::needData(GstElement* source, guint, gpointer self) {
    auto* engine = static_cast<GstPreloadedSoundEngine*>(self);
    const std::size_t bytes = kBlockFrames * SoundMixer::kChannels * sizeof(float);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    engine->mixer().mix(reinterpret_cast<float*>(map.data), kBlockFrames);
    gst_buffer_unmap(buffer, &map);
    std::uint64_t fed = engine->framesFed_.fetch_add(kBlockFrames);
    // Timestamps come from the running frame count. If 1440 frames had been fed at a rate of
    // 48000, the PTS would be 30 ms. The scaling helper avoids overflow in the multiplication.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(fed, GST_SECOND, SoundMixer::kSampleRate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kBlockFrames, GST_SECOND, SoundMixer::kSampleRate);
    gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
}

// Decodes the whole file synchronously on the calling thread into interleaved floats in the
// mixer's format. Output is started first so sounds have somewhere to play.
std::shared_ptr<const PcmSound> GstPreloadedSoundEngine::decode(const std::filesystem::path& file,
                                                                std::string& error) {
    startOutput();
    GError* uriError = nullptr;
    gchar* uri = gst_filename_to_uri(file.c_str(), &uriError);
    if (!uri) {
        error = uriError ? uriError->message : "bad file name";
        g_clear_error(&uriError);
        return nullptr;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipeline);
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!decoder || !convert || !resample || !sink) {
        g_free(uri);
        gst_object_unref(pipeline);
        error = "GStreamer elements missing";
        return nullptr;
    }
    g_object_set(decoder, "uri", uri, "caps", nullptr, nullptr);
    g_free(uri);
    std::string capsText = fmt::format("audio/x-raw,format=F32LE,layout=interleaved,rate={},channels={}",
                                       SoundMixer::kSampleRate, SoundMixer::kChannels);
    GstCaps* caps = gst_caps_from_string(capsText.c_str());
    // With sync FALSE the decode runs as fast as possible rather than in real time.
    g_object_set(sink, "caps", caps, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), decoder, convert, resample, sink, nullptr);
    // The decoder's pads appear only at runtime, so it is linked in pad-added.
    gst_element_link_many(convert, resample, sink, nullptr);
    // Links the first audio pad to convert. Non-audio pads, and any pad after the target is
    // linked, are left unlinked. When no caps are set yet, a caps query stands in.
    g_signal_connect(decoder, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer convert) {
                         GstPad* target = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
                         if (!gst_pad_is_linked(target)) {
                             GstCaps* padCaps = gst_pad_get_current_caps(pad);
                             if (!padCaps) padCaps = gst_pad_query_caps(pad, nullptr);
                             const GstStructure* s = gst_caps_get_structure(padCaps, 0);
                             if (s && g_str_has_prefix(gst_structure_get_name(s), "audio/"))
                                 gst_pad_link(pad, target);
                             gst_caps_unref(padCaps);
                         }
                         gst_object_unref(target);
                     }),
                     convert);
    auto sound = std::make_shared<PcmSound>();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* failure = nullptr;
    gint64 quietSince = g_get_monotonic_time();
    // A file that fails to decode never reaches the end: watch the bus between samples.
    while (!failure) {
        // Each try waits up to 50 ms, so the bus is checked between samples.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 50 * GST_MSECOND);
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
            failure = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            // Ten seconds without a sample ends the decode; each sample restarts that clock.
            if (!failure && g_get_monotonic_time() - quietSince > 10 * G_USEC_PER_SEC) {
                error = "decoding stalled";
                break;
            }
            continue;
        }
        quietSince = g_get_monotonic_time();
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const float* data = reinterpret_cast<const float*>(map.data);
            // Appends the buffer's interleaved floats.
            sound->samples.insert(sound->samples.end(), data, data + map.size / sizeof(float));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    if (failure) {
        error = errorText(failure);
        gst_message_unref(failure);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // Any failure, a stall, or zero frames returns null. "no audio" covers a decode that succeeded
    // but produced nothing.
    if (failure || !error.empty() || sound->frames() == 0) {
        if (error.empty()) error = "no audio";
        return nullptr;
    }
    // Keeps exactly frames() × kChannels samples.
    sound->samples.resize(sound->frames() * SoundMixer::kChannels);
    return sound;
}

// ---- Backend -----------------------------------------------------------------------------------------

GstMediaBackend::GstMediaBackend(GstMediaOptions options)
    : options_(std::move(options))
    , preloaded_(options_.preloadedSink) {
    // Initialises GStreamer before any element is made. The device probe then runs on the worker
    // pool, so the first sound need not wait for it.
    gst_init(nullptr, nullptr);
    probeAudioSinkInBackground();
}

GstMediaBackend::~GstMediaBackend() = default;

std::shared_ptr<AudioFilePlayer> GstMediaBackend::makeFilePlayer(const std::filesystem::path& file) {
    // The shared_ptr matters: prepareLocked calls shared_from_this.
    return std::make_shared<GstFilePlayer>(file);
}

std::shared_ptr<AudioStreamPlayer> GstMediaBackend::makeStreamPlayer(const std::string& url) {
    auto player = std::make_shared<GstStreamPlayer>(url);
    // start comes after make_shared, because the watch it installs needs shared_from_this.
    player->start();
    return player;
}

std::shared_ptr<AudioRecorder> GstMediaBackend::makeRecorder(const std::filesystem::path& file,
                                                             const RecorderSettings& settings,
                                                             std::string& error) {
    auto recorder = std::make_shared<GstRecorder>(file, settings);
    // On failure, error holds the GStreamer text and the half-built recorder is destroyed, which
    // does nothing more because pipeline_ is null.
    if (!recorder->build(options_.audioSource, error)) return nullptr;
    return recorder;
}

} // namespace tessarin
