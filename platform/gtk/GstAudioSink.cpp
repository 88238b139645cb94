#include "platform/gtk/GstAudioSink.h"

#include "platform/WorkerPool.h"

#include <mutex>

namespace tessarin {
namespace {

std::string elementFactoryName(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory ? GST_OBJECT_NAME(factory) : GST_OBJECT_NAME(element);
}

// The device sink autoaudiosink settles on (its only child once ready), or fakesink when it cannot open
// any device, in which case it clocks the fakesink like a real device. Probing opens devices one after
// another, which takes tens of milliseconds, so it runs once, off the main thread, and later sounds make
// the chosen sink directly.
class SinkChoice {
public:
    static SinkChoice& shared() {
        static SinkChoice* choice = new SinkChoice;
        return *choice;
    }
    std::string factory() {
        std::call_once(probed_, [this] { factory_ = probe(); });
        return factory_;
    }

private:
    static std::string probe() {
        GstElement* automatic = gst_element_factory_make("autoaudiosink", nullptr);
        if (!automatic) return "fakesink";
        gst_object_ref_sink(automatic);
        std::string name = "fakesink";
        if (gst_element_set_state(automatic, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
            GstIterator* children = gst_bin_iterate_elements(GST_BIN(automatic));
            GValue item = G_VALUE_INIT;
            if (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
                name = elementFactoryName(GST_ELEMENT(g_value_get_object(&item)));
                g_value_unset(&item);
            }
            gst_iterator_free(children);
        }
        gst_element_set_state(automatic, GST_STATE_NULL);
        gst_object_unref(automatic);
        return name;
    }

    std::once_flag probed_;
    std::string factory_;
};

} // namespace

void probeAudioSinkInBackground() {
    WorkerPool::shared().submit([] { SinkChoice::shared().factory(); });
}

GstElement* makeAudioSink(std::string& name) {
    name = SinkChoice::shared().factory();
    GstElement* sink = gst_element_factory_make(name.c_str(), nullptr);
    if (!sink) {
        name = "fakesink";
        sink = gst_element_factory_make("fakesink", nullptr);
    }
    if (sink && name == "fakesink") g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

} // namespace tessarin
