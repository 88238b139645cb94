/*
 * Makes the shell a UnifiedPush connector on the session bus. The constructor exports the
 * Connector1 object, and GDBus sends incoming calls to onMethodCall, which answers each one at
 * once. It then either passes the call to handle, which unpacks the arguments into the matching
 * handler, or keeps it in waiting_ until setHandlers replays it. registerApp picks a distributor,
 * calls its Register method and, on success, writes the per-user service file. unregisterApp
 * removes that file and tells the same distributor. alive_ is shared with in-flight Register
 * replies so that they skip their work once the connector is gone.
 */
#include "platform/gtk/UnifiedPushConnector.h"

#include "platform/Log.h"

#include <algorithm>
#include <fstream>

namespace tessarin {
namespace {

constexpr const char* kConnectorPath = "/org/unifiedpush/Connector";
constexpr const char* kDistributorPath = "/org/unifiedpush/Distributor";
constexpr const char* kDistributorInterface = "org.unifiedpush.Distributor1";
constexpr const char* kDistributorPrefix = "org.unifiedpush.Distributor.";
constexpr int kCallTimeoutMs = 10000;

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.unifiedpush.Connector1">
    <method name="Message">
      <arg type="s" name="token" direction="in"/>
      <arg type="ay" name="message" direction="in"/>
      <arg type="s" name="messageIdentifier" direction="in"/>
    </method>
    <method name="NewEndpoint">
      <arg type="s" name="token" direction="in"/>
      <arg type="s" name="endpoint" direction="in"/>
    </method>
    <method name="Unregistered">
      <arg type="s" name="token" direction="in"/>
    </method>
  </interface>
</node>)";

// Asks the bus daemon for a list of names with a blocking call of at most kCallTimeoutMs. Any
// failure gives an empty list, so a silent bus reads as "no distributor".
std::vector<std::string> busNames(GDBusConnection* connection, const char* method) {
    std::vector<std::string> names;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (!reply) return names;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    // The "&s" strings point into reply, so each is copied into a std::string before reply is
    // released.
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return names;
}

} // namespace

// If the session bus cannot be reached, connection_ stays null and the object is inert.
// registerApp then reports that there is no distributor, and unregisterApp only removes the
// service file.
UnifiedPushConnector::UnifiedPushConnector(std::string appId, std::string preferredDistributor,
                                           std::string activationCommand)
    : appId_(std::move(appId)), preferred_(std::move(preferredDistributor)),
      activationCommand_(std::move(activationCommand)) {
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection_) {
        logf("UnifiedPushConnector: no session bus: {}", error ? error->message : "unknown");
        g_clear_error(&error);
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
    // this is the user data for onMethodCall, so the connector must stay at a fixed address while
    // registered. The destructor unregisters the object before the connection goes.
    registration_ = g_dbus_connection_register_object(connection_, kConnectorPath, node->interfaces[0], &vtable, this,
                                                      nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) {
        logf("UnifiedPushConnector: cannot export the connector: {}", error ? error->message : "unknown");
        g_clear_error(&error);
    }
}

UnifiedPushConnector::~UnifiedPushConnector() {
    *alive_ = false;
    // Calls queued before the handlers were set still hold the references taken in onMethodCall.
    for (auto& [method, parameters] : waiting_) g_variant_unref(parameters);
    if (!connection_) return;
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    g_object_unref(connection_);
}

std::filesystem::path UnifiedPushConnector::serviceFile() const {
    return std::filesystem::path(g_get_user_data_dir()) / "dbus-1" / "services" / (appId_ + ".service");
}

// Writes only when an activation command and an app id are both known. For example, an app id
// "org.example.App" with the command "/usr/bin/app --push" gives the lines "Name=org.example.App"
// and "Exec=/usr/bin/app --push".
void UnifiedPushConnector::writeServiceFile() const {
    if (activationCommand_.empty() || appId_.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(serviceFile().parent_path(), error);
    // The file is written to a ".tmp" sibling and renamed into place, so the bus never reads a
    // half-written file.
    std::filesystem::path temporary = serviceFile();
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "[D-BUS Service]\nName=" << appId_ << "\nExec=" << activationCommand_ << "\n";
        if (!out) return;
    }
    std::filesystem::rename(temporary, serviceFile(), error);
    // The bus reads service folders when they change; ask it to now, so activation works at once.
    g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
                           nullptr);
}

void UnifiedPushConnector::removeServiceFile() const {
    std::error_code error;
    if (!activationCommand_.empty()) std::filesystem::remove(serviceFile(), error);
}

// A preferred distributor is used without checking that it is on the bus. Otherwise running and
// activatable names are merged and sorted, so the alphabetically first Distributor name wins, the
// same on every run.
std::string UnifiedPushConnector::distributorName() const {
    if (!preferred_.empty()) return preferred_;
    std::vector<std::string> names = busNames(connection_, "ListNames");
    for (const auto& name : busNames(connection_, "ListActivatableNames")) names.push_back(name);
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        if (name.starts_with(kDistributorPrefix)) return name;
    return {};
}

void UnifiedPushConnector::registerApp(const std::string& token, const std::string& description,
                                       std::function<void(bool, const std::string&)> done) {
    std::string distributor = connection_ ? distributorName() : std::string();
    if (distributor.empty()) {
        done(false, "no push distributor on the session bus");
        return;
    }
    // Remembered before the reply arrives, so a later unregisterApp goes to this distributor even
    // if registration fails.
    distributor_ = distributor;
    struct Call {
        std::shared_ptr<bool> alive;
        UnifiedPushConnector* self;
        std::function<void(bool, const std::string&)> done;
    };
    // Owned by the callback below, which frees it on every path through its unique_ptr.
    auto* call = new Call{alive_, this, std::move(done)};
    g_dbus_connection_call(
        connection_, distributor.c_str(), kDistributorPath, kDistributorInterface, "Register",
        g_variant_new("(sss)", appId_.c_str(), token.c_str(), description.c_str()), G_VARIANT_TYPE("(ss)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
            std::unique_ptr<Call> call(static_cast<Call*>(user));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!*call->alive) {
                if (reply) g_variant_unref(reply);
                g_clear_error(&error);
                return;
            }
            if (!reply) {
                call->done(false, error ? error->message : "no answer");
                g_clear_error(&error);
                return;
            }
            const char* outcome = nullptr;
            const char* reason = nullptr;
            g_variant_get(reply, "(&s&s)", &outcome, &reason);
            // Only the exact outcome string counts as success. Any other outcome is passed to done
            // with the distributor's reason, and no service file is written.
            bool ok = std::string_view(outcome) == "REGISTRATION_SUCCEEDED";
            if (ok) call->self->writeServiceFile();
            call->done(ok, reason);
            g_variant_unref(reply);
        },
        call);
}

// The service file goes first, so the bus no longer starts the shell even when there is no
// connection or no distributor to tell. The Unregister call is sent without waiting for a reply.
void UnifiedPushConnector::unregisterApp(const std::string& token) {
    removeServiceFile();
    if (!connection_ || distributor_.empty()) return;
    g_dbus_connection_call(connection_, distributor_.c_str(), kDistributorPath, kDistributorInterface, "Unregister",
                           g_variant_new("(s)", token.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           nullptr, nullptr, nullptr);
}

void UnifiedPushConnector::setHandlers(Handlers handlers) {
    handlers_ = std::move(handlers);
    handlersSet_ = true;
    // The deque is moved out and cleared, so waiting_ is surely empty while the queued calls are
    // replayed in their order of arrival.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& [method, parameters] : waiting) {
        handle(method, parameters);
        g_variant_unref(parameters);
    }
}

void UnifiedPushConnector::onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<UnifiedPushConnector*>(user);
    // GDBus has checked the arguments against the interface; answer at once, then handle.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!self->handlersSet_) {
        // parameters belongs to the invocation, so a reference is taken to keep it until
        // setHandlers replays it.
        self->waiting_.emplace_back(method, g_variant_ref(parameters));
        return;
    }
    self->handle(method, parameters);
}

// Method names other than the three below are ignored. A handler left unset drops its call
// quietly.
void UnifiedPushConnector::handle(const std::string& method, GVariant* parameters) {
    if (method == "Message") {
        const char* token = nullptr;
        const char* id = nullptr;
        GVariant* bytes = nullptr;
        // The "&s" strings borrow from parameters, while "@ay" gives a new reference to the byte
        // array, which is released below.
        g_variant_get(parameters, "(&s@ay&s)", &token, &bytes, &id);
        gsize size = 0;
        // Reads the byte array with an element size of 1 and copies it into message before the
        // array is released.
        const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
        std::vector<std::uint8_t> message(data, data + size);
        g_variant_unref(bytes);
        if (handlers_.message) handlers_.message(token, message, id);
    } else if (method == "NewEndpoint") {
        const char* token = nullptr;
        const char* endpoint = nullptr;
        g_variant_get(parameters, "(&s&s)", &token, &endpoint);
        if (handlers_.newEndpoint) handlers_.newEndpoint(token, endpoint);
    } else if (method == "Unregistered") {
        const char* token = nullptr;
        g_variant_get(parameters, "(&s)", &token);
        if (handlers_.unregistered) handlers_.unregistered(token);
    }
}

} // namespace tessarin
