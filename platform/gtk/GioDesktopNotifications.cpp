/*
 * Shows desktop notifications through the freedesktop notification service on the session bus and
 * routes their clicks and closings back to the owner's handlers. The constructor connects once,
 * subscribes to ActionInvoked and NotificationClosed, and asks GetCapabilities whether the server
 * reads bodies as markup. show sends Notify and records each returned id in shown_. Signals for
 * ids not in shown_ are ignored, and a NotificationClosed removes its id. Each asynchronous reply
 * goes through a heap Call that checks the shared alive_ flag, so replies that arrive after
 * destruction are dropped.
 */
#include "platform/gtk/GioDesktopNotifications.h"

#include "platform/Log.h"

#include <cstring>

namespace tessarin {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

// g_markup_escape_text replaces markup's special characters with entities, so "a<b" reaches a
// markup-reading server as a&lt;b and shows as typed.
std::string escapeMarkup(const std::string& text) {
    char* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

// A D-Bus call's completion: runs `done` with the reply (nullptr on failure) while the owner lives.
struct Call {
    std::shared_ptr<bool> alive;
    std::function<void(GVariant*, GError*)> done;

    static void finish(GObject* source, GAsyncResult* result, gpointer user) {
        // The Call is freed on every path, even when its owner is gone; the reply and error are
        // released after done returns, so done must not keep them.
        std::unique_ptr<Call> call(static_cast<Call*>(user));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (*call->alive) call->done(reply, error);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
    }
};

} // namespace

GioDesktopNotifications::GioDesktopNotifications(std::string appName, std::string desktopEntry)
    : appName_(std::move(appName))
    , desktopEntry_(std::move(desktopEntry)) {
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a bus every later call does nothing, and show reports id 0.
    if (!connection_) {
        logf("GioDesktopNotifications: no session bus: {}", error ? error->message : "unknown");
        g_clear_error(&error);
        return;
    }
    // With a well-known name as sender GDBus delivers only signals from its current owner.
    actionSubscription_ =
        g_dbus_connection_signal_subscribe(connection_, kName, kName, "ActionInvoked", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    closedSubscription_ =
        g_dbus_connection_signal_subscribe(connection_, kName, kName, "NotificationClosed", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    // A failed reply leaves bodyMarkup_ as it was; otherwise it becomes true only if the server
    // lists body-markup among its capabilities.
    auto* call = new Call{alive_, [this](GVariant* reply, GError*) {
                              if (!reply) return;
                              GVariantIter* capabilities = nullptr;
                              g_variant_get(reply, "(as)", &capabilities);
                              bool markup = false;
                              const char* capability = nullptr;
                              while (g_variant_iter_next(capabilities, "&s", &capability))
                                  markup = markup || std::strcmp(capability, "body-markup") == 0;
                              g_variant_iter_free(capabilities);
                              bodyMarkup_ = markup;
                          }};
    g_dbus_connection_call(connection_, kName, kPath, kName, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           Call::finish, call);
}

GioDesktopNotifications::~GioDesktopNotifications() {
    *alive_ = false;
    if (!connection_) return;
    g_dbus_connection_signal_unsubscribe(connection_, actionSubscription_);
    g_dbus_connection_signal_unsubscribe(connection_, closedSubscription_);
    g_object_unref(connection_);
}

void GioDesktopNotifications::setHandlers(ActionHandler onAction, ClosedHandler onClosed) {
    onAction_ = std::move(onAction);
    onClosed_ = std::move(onClosed);
}

void GioDesktopNotifications::show(const DesktopNotification& notification, std::function<void(Id)> shown) {
    if (!connection_) {
        shown(0);
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The action list is flat: each action adds its id and then its label, so two actions make
    // four strings.
    for (const auto& [id, label] : notification.actions) {
        g_variant_builder_add(&actions, "s", id.c_str());
        g_variant_builder_add(&actions, "s", label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Urgency byte 0 is low and 1 is normal; a quiet notification also asks the server not to play
    // a sound.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notification.quiet ? 0 : 1));
    if (notification.quiet)
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    if (notification.resident) g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    if (!desktopEntry_.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktopEntry_.c_str()));
    std::string body = bodyMarkup_ ? escapeMarkup(notification.body) : notification.body;
    // The arguments are the app name, the id to replace, an empty icon, the summary, the body, the
    // actions, the hints and the expiry in milliseconds: 0 keeps a resident notification until it
    // is closed, and -1 leaves the expiry to the server.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", appName_.c_str(), notification.replaces, "",
                                         notification.title.c_str(), body.c_str(), &actions, &hints,
                                         notification.resident ? 0 : -1);
    auto* call = new Call{alive_, [this, shown = std::move(shown)](GVariant* reply, GError* error) {
                              Id id = 0;
                              if (reply) g_variant_get(reply, "(u)", &id);
                              if (!reply)
                                  logf("GioDesktopNotifications: Notify failed: {}",
                                       error ? error->message : "unknown");
                              // An id of 0 means Notify failed; it still goes to shown but is
                              // never tracked, so close and the signals ignore it.
                              if (id) shown_.insert(id);
                              shown(id);
                          }};
    g_dbus_connection_call(connection_, kName, kPath, kName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, Call::finish, call);
}

void GioDesktopNotifications::close(Id id) {
    // Ids this object never got from Notify, or whose NotificationClosed has already come, are not
    // sent to the server.
    if (!connection_ || !shown_.count(id)) return;
    g_dbus_connection_call(connection_, kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void GioDesktopNotifications::onSignal(GDBusConnection*, const char*, const char*, const char*,
                                       const char* signal, GVariant* parameters, gpointer user) {
    auto* self = static_cast<GioDesktopNotifications*>(user);
    Id id = 0;
    if (std::strcmp(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        // Ids this object did not show, such as other applications' notifications on the same
        // server, are dropped.
        if (!self->shown_.count(id)) return;
        // Servers close a notification once it is clicked; its NotificationClosed follows.
        if (self->onAction_) self->onAction_(id, action);
    } else if (std::strcmp(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // erase returns 0 for an unknown id, so only the first closing of one of our own
        // notifications reaches onClosed_; the reason is read but not passed on.
        if (!self->shown_.erase(id)) return;
        if (self->onClosed_) self->onClosed_(id);
    }
}

} // namespace tessarin
