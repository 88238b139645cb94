// Every test program stops at the first critical message of GLib, GTK, WebKit or GStreamer: such a
// message is a broken precondition (a freed object, a wrong reference count) that otherwise only scrolls
// past in the log. Linked into every test executable.
#include <glib.h>

namespace {

[[maybe_unused]] const bool criticalsAreFatal = [] {
    GLogLevelFlags fatal = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(fatal | G_LOG_LEVEL_CRITICAL));
    return true;
}();

} // namespace
