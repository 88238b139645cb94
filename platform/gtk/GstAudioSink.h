#pragma once
// The audio sink every GStreamer pipeline of the shell plays into: the device sink autoaudiosink settles
// on, or a clocked fakesink where no sound device opens (a CI machine), so sounds still take their time
// and still end.

#include <gst/gst.h>
#include <string>

namespace tessarin {

// Starts finding the device sink in the background (it opens devices one after another).
void probeAudioSinkInBackground();
// A new sink element (floating reference); `name` receives its factory name.
GstElement* makeAudioSink(std::string& name);

} // namespace tessarin
