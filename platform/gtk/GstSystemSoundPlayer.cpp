/*
 * Plays each requested file in its own audio-only playbin, tracked by a Playing record that the
 * player owns in its list. play creates the record first and then builds the pipeline. Any setup
 * failure is reported through an idle callback, so the completion never runs inside play. A sound
 * ends through one of three main-loop sources: the bus watch (end of stream or error), the
 * watchdog timer, or the idle failure. Each calls finish, which logs, destroys the record and then
 * runs the completion.
 */
#include "platform/gtk/GstSystemSoundPlayer.h"

#include "platform/Log.h"
#include "platform/gtk/GstAudioSink.h"

#include <gst/gst.h>

namespace tessarin {

// Each source id is set to 0 by its own callback before that callback calls finish, so the
// destructor removes only sources still attached.
struct GstSystemSoundPlayer::Playing {
    GstSystemSoundPlayer* owner = nullptr;
    std::filesystem::path file;
    std::function<void(bool)> done;
    GstElement* pipeline = nullptr;
    guint busWatch = 0;
    guint watchdog = 0;
    guint failure = 0;
    std::string failureReason;
    std::string sinkName;
    double started = 0;

    // The pipeline goes to NULL before its last reference is dropped, as GStreamer requires, so it
    // lets go of the sound device and its threads.
    ~Playing() {
        if (busWatch) g_source_remove(busWatch);
        if (watchdog) g_source_remove(watchdog);
        if (failure) g_source_remove(failure);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

namespace {

// Used only for the duration in the log; g_get_monotonic_time gives microseconds, so 2500000
// becomes 2.5.
double monotonicSeconds() {
    return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

} // namespace

GstSystemSoundPlayer::GstSystemSoundPlayer() {
    gst_init(nullptr, nullptr);
    probeAudioSinkInBackground();
}

GstSystemSoundPlayer::~GstSystemSoundPlayer() = default;

void GstSystemSoundPlayer::play(const std::filesystem::path& file, std::function<void(bool played)> done) {
    // The record joins the list before anything can fail, so fail's idle callback and finish can
    // find it; list nodes never move, so the raw pointer stays valid until finish erases it.
    auto owned = std::make_unique<Playing>();
    Playing* playing = owned.get();
    playing->owner = this;
    playing->file = file;
    playing->done = std::move(done);
    playing->started = monotonicSeconds();
    playing_.push_back(std::move(owned));

    // Called as "return fail(...)". When it runs after the watchdog and bus watch exist, all three
    // sources are pending; whichever runs first finishes the sound, and the destructor removes the
    // others.
    auto fail = [playing](std::string why) {
        // The completion always comes on a later turn.
        playing->failureReason = std::move(why);
        playing->failure = g_idle_add(
            +[](gpointer user) -> gboolean {
                auto* playing = static_cast<Playing*>(user);
                playing->failure = 0;
                playing->owner->finish(playing, false, playing->failureReason);
                return G_SOURCE_REMOVE;
            },
            playing);
    };

    std::error_code ec;
    // The error_code overload makes a missing or unreadable path return false instead of throwing.
    if (!std::filesystem::is_regular_file(file, ec)) return fail("no such file");
    playing->pipeline = gst_element_factory_make("playbin", nullptr);
    if (!playing->pipeline) return fail("GStreamer has no playbin");
    // Takes over playbin's floating reference; the unref in ~Playing balances it.
    gst_object_ref_sink(playing->pipeline);
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(file.c_str(), &error);
    if (!uri) {
        std::string why = error ? error->message : "bad file name";
        g_clear_error(&error);
        return fail(why);
    }
    // Fills sinkName, which finish prints in its log line.
    GstElement* sink = makeAudioSink(playing->sinkName);
    if (!sink) {
        g_free(uri);
        return fail("no audio sink");
    }
    // The sink is made floating; playbin sinks that reference when it takes the sink, so ours is gone.
    g_object_set(playing->pipeline, "uri", uri, "audio-sink", sink, nullptr);
    g_free(uri);
    gst_util_set_object_arg(G_OBJECT(playing->pipeline), "flags", "audio");

    GstBus* bus = gst_element_get_bus(playing->pipeline);
    playing->busWatch = gst_bus_add_watch(
        bus,
        +[](GstBus*, GstMessage* message, gpointer user) -> gboolean {
            auto* playing = static_cast<Playing*>(user);
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_EOS:
                playing->busWatch = 0;
                playing->owner->finish(playing, true, {});
                return G_SOURCE_REMOVE;
            case GST_MESSAGE_ERROR: {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                std::string why = error ? error->message : "playback error";
                g_clear_error(&error);
                playing->busWatch = 0;
                playing->owner->finish(playing, false, why);
                return G_SOURCE_REMOVE;
            }
            default:
                return G_SOURCE_CONTINUE;
            }
        },
        playing);
    gst_object_unref(bus);
    // The limit is read now, so setMaximumDuration affects only sounds started later; the default
    // 10 s gives 10000 ms.
    playing->watchdog = g_timeout_add(
        static_cast<guint>(maximumSeconds_ * 1000),
        +[](gpointer user) -> gboolean {
            auto* playing = static_cast<Playing*>(user);
            playing->watchdog = 0;
            playing->owner->finish(playing, false, "still playing after the time allowed");
            return G_SOURCE_REMOVE;
        },
        playing);
    // An ASYNC result is not a failure; only an outright refusal to start takes the failure path.
    if (gst_element_set_state(playing->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail("the pipeline would not start");
}

void GstSystemSoundPlayer::finish(Playing* playing, bool played, const std::string& why) {
    auto it = playing_.begin();
    while (it != playing_.end() && it->get() != playing)
        ++it;
    // Nothing happens when the record is no longer in the list.
    if (it == playing_.end()) return;
    std::unique_ptr<Playing> done = std::move(*it);
    playing_.erase(it);
    // A sound started at 100.00 and finished at 102.35 logs "(2.35 s)".
    double seconds = monotonicSeconds() - done->started;
    if (played)
        logf("GstSystemSoundPlayer: played {} ({:.2f} s) through {}", done->file.string(), seconds,
             done->sinkName);
    else
        logf("GstSystemSoundPlayer: could not play {}: {}", done->file.string(), why);
    // Moved out because reset destroys the record that holds it; once the record is gone,
    // playingCount no longer counts this sound.
    auto callback = std::move(done->done);
    done.reset(); // the pipeline goes before the completion, which may start the next sound
    if (callback) callback(played);
}

} // namespace tessarin
