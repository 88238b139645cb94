/*
 * Plays a named haptic event by asking the session bus's feedback daemon, entirely asynchronously.
 * trigger heap-allocates a Call carrying the application id, the event and the callback; connected
 * sends TriggerFeedback once the bus arrives, and triggered reads the reply. Every path ends in
 * Call::finish, which reports to done and deletes the Call.
 */
#include "platform/gtk/DBusHapticFeedback.h"

#include "platform/Log.h"

#include <gio/gio.h>

namespace tessarin {
namespace {

struct Call {
    std::string applicationId;
    std::string event;
    std::function<void(bool)> done;

    // Takes ownership of `error` and frees it, and `done` may be empty; nothing may touch the Call
    // after this returns.
    void finish(bool played, GError* error) {
        if (error) {
            logf("DBusHapticFeedback: \"{}\" not played: {}", event, error->message);
            g_error_free(error);
        }
        if (done) done(played);
        delete this;
    }
};

void triggered(GObject* source, GAsyncResult* result, gpointer user) {
    auto* call = static_cast<Call*>(user);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        logf("DBusHapticFeedback: \"{}\" triggered (event {})", call->event, id);
        g_variant_unref(reply);
    }
    // A missing reply means the call failed, so done hears false.
    call->finish(reply != nullptr, error);
}

void connected(GObject*, GAsyncResult* result, gpointer user) {
    auto* call = static_cast<Call*>(user);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // With no session bus the daemon is never called and done hears false at once.
    if (!bus) return call->finish(false, error);
    // The hints dictionary stays empty; the call gives up after 2000 ms, and `call` travels on to
    // triggered as its user data.
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Timeout -1: each feedback of the event runs once.
    g_dbus_connection_call(
        bus, "org.sigxcpu.Feedback", "/org/sigxcpu/Feedback", "org.sigxcpu.Feedback", "TriggerFeedback",
        g_variant_new("(ssa{sv}i)", call->applicationId.c_str(), call->event.c_str(), &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, triggered, call);
    g_object_unref(bus);
}

} // namespace

DBusHapticFeedback::DBusHapticFeedback(std::string applicationId)
    : applicationId_(std::move(applicationId)) {}

void DBusHapticFeedback::trigger(const std::string& event, std::function<void(bool)> done) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, connected, new Call{applicationId_, event, std::move(done)});
}

} // namespace tessarin
