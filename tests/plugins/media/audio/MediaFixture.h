#pragma once
// A host with the media plugins over the real GStreamer backend (clocked fakesink where no sound device
// opens), a bundle and a container in a scratch folder, generated audio files, and the page's view of
// statuses (from the status function's scripts and from the message channel).

#include "platform/AppContainer.h"
#include "platform/AudioSession.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"
#include "platform/gtk/GstMedia.h"
#include "plugins/media/audio/NativeAudio.h"
#include "plugins/media/audio/VLMSound.h"
#include "plugins/storage/file/VLMFile.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <filesystem>
#include <gst/gst.h>
#include <gtest/gtest.h>

namespace tessarin::testing {

struct Status {
    std::string via; // "function" or "channel"
    std::string id;
    int type = 0;
    Value value;
};

// Writes `seconds` of a sine of `volume` (0..1) as `path`, encoded by its extension (wav, ogg, mp3, m4a).
inline bool makeTone(const std::filesystem::path& path, double seconds, double volume = 0.5,
                     int rate = 44100) {
    std::string extension = path.extension().string();
    std::string encoder = extension == ".wav"   ? "wavenc"
                          : extension == ".ogg" ? "vorbisenc ! oggmux"
                          : extension == ".mp3" ? "lamemp3enc"
                                                : "avenc_aac ! mp4mux";
    int buffers = static_cast<int>(seconds * 100);
    std::string description = "audiotestsrc num-buffers=" + std::to_string(buffers) +
                              " samplesperbuffer=" + std::to_string(rate / 100) +
                              " volume=" + std::to_string(volume) +
                              " ! audioconvert ! audio/x-raw,rate=" + std::to_string(rate) +
                              ",channels=1 ! " + encoder + " ! filesink name=out";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        g_clear_error(&error);
        return false;
    }
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_object_set(out, "location", path.c_str(), nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// Sanitizer builds run pipelines several times slower: waits stretch by this much.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kSlowdown = 8;
#else
constexpr double kSlowdown = 1;
#endif

class MediaFixture : public ::testing::Test {
protected:
    static constexpr const char* kTestSource = "audiotestsrc is-live=true";

    void SetUp() override {
        gst_init(nullptr, nullptr);
        char pattern[] = "/tmp/media-test-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "bundle" / "www");
        AppContainer::setRoot(root / "container");
        AudioSession::sharedInstance().failActivation(std::nullopt);
        AudioSession::sharedInstance().denyRecordPermission(false);
        installBackend(kTestSource);
        makeHostWith([](TestHost&) {});
    }

    // A new host (the plugins start afresh) after `prepare` has set its preferences.
    void makeHostWith(const std::function<void(TestHost&)>& prepare) {
        if (host) {
            WorkerPool::shared().waitIdle();
            runloop::drain();
        }
        host = TestHost::make(false, Bundle(root / "bundle", {}));
        prepare(*host);
        host->addPlugin<VLMSound>("Media", "VLMSound");
        host->addPlugin<NativeAudio>("NativeAudio", "NativeAudio");
        host->addPlugin<VLMFile>("File", "VLMFile");
        host->getCommandInstance("Media");
    }

    void TearDown() override {
        WorkerPool::shared().waitIdle();
        runloop::drain();
        host.reset();
        runloop::drain();
        MediaBackend::install(nullptr);
        std::filesystem::remove_all(root);
    }

    void installBackend(const std::string& source) {
        GstMediaOptions options;
        options.audioSource = source;
        options.preloadedSink = "fakesink sync=true";
        MediaBackend::install(std::make_shared<GstMediaBackend>(options));
    }

    std::filesystem::path www(const std::string& name) const { return root / "bundle" / "www" / name; }

    std::shared_ptr<VLMSound> sound() {
        return std::static_pointer_cast<VLMSound>(host->getCommandInstance("Media"));
    }

    std::string send(const std::string& service, const std::string& action, Array arguments) {
        // Its own prefix: testing::call numbers its callback ids as service + n.
        std::string id = "sent-" + service + std::to_string(++counter);
        sendCommand(*host, id, service, action, arguments);
        return id;
    }
    std::optional<Answer> call(const std::string& service, const std::string& action, Array arguments,
                               double timeout = 10) {
        return testing::call(*host, service, action, arguments, timeout * kSlowdown);
    }
    void media(const std::string& action, Array arguments) { send("Media", action, std::move(arguments)); }

    // Every status the page has seen so far.
    std::vector<Status> statuses() const {
        static const std::string prefix = std::string(VLMSound::kStatusFunction) + "(";
        std::vector<Status> seen;
        for (const auto& script : host->engine->scripts) {
            // The script runs inside the delegate's eval wrapper.
            auto start = script.find(prefix);
            auto end = script.rfind(");})}catch");
            if (start != std::string::npos && end != std::string::npos && end > start) {
                // The arguments are JSON values: read them as an array.
                start += prefix.size();
                auto parsed = json::parse("[" + script.substr(start, end - start) + "]");
                if (!parsed.value || !parsed.value->isArray() || parsed.value->asArray().size() != 3)
                    continue;
                const Array& args = parsed.value->asArray();
                seen.push_back(
                    {"function", args[0].stringOr(""), static_cast<int>(args[1].intOr(0)), args[2]});
            }
        }
        for (const auto& answer : answersOf(*host)) {
            const Value* status = answer.message.find("status");
            if (!answer.keepCallback || !status) continue;
            seen.push_back({"channel", status->find("id")->stringOr(""),
                            static_cast<int>(status->find("msgType")->intOr(0)), *status->find("value")});
        }
        return seen;
    }
    std::vector<Status> statusesOf(const std::string& id) const {
        std::vector<Status> matching;
        for (auto& status : statuses())
            if (status.id == id) matching.push_back(status);
        return matching;
    }
    // Numbers compare by value: a whole double reaches the page as an integer.
    static bool sameValue(const Value& a, const Value& b) {
        if (a.isNumber() && b.isNumber()) return a.numberOr(0) == b.numberOr(1);
        return a == b;
    }
    // Waits until `id` has had a status of `type` (and `value` when given).
    bool waitForStatus(const std::string& id, int type, std::optional<Value> value = std::nullopt,
                       double timeout = 10) {
        return runloop::runUntil(
            [&] {
                for (auto& status : statusesOf(id))
                    if (status.type == type && (!value || sameValue(status.value, *value))) return true;
                return false;
            },
            timeout * kSlowdown);
    }
    void runFor(double seconds) {
        runloop::runUntil([] { return false; }, seconds);
    }

    std::filesystem::path root;
    std::shared_ptr<TestHost> host;
    int counter = 0;
};

} // namespace tessarin::testing
