// A stand-in for the desktop's Email portal on the test's private session bus: it takes the name
// org.freedesktop.portal.Desktop, checks each ComposeEmail call as the portal does (addresses, a subject of
// one line under 200 characters, a handle token), and, like a mail program, reads each attachment from its
// file descriptor a moment later. It prints what it read, one line each ("portal: ..."), then answers the
// request with FAKE_PORTAL_RESPONSE (default 0). Its first line is "listening portal" once the name is its
// own, as the end-to-end runner's servers do.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ComposeEmail takes a parent window string and an options dictionary and returns the request
// object path. version is a read-only property.
const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Email">
    <method name="ComposeEmail">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Accepts exactly one '@', with text before and after it, and none of space, <, >, comma, quote or
// newline. "a@b" passes; "@b", "a@" and "a@b@c" fail.
bool validAddress(const char* address) {
    const char* at = std::strchr(address, '@');
    return at && at != address && at[1] && !std::strchr(at + 1, '@') && !std::strpbrk(address, " <>,\"\n");
}

// Carries a call to its delayed answer: the connection, the caller's unique name, the request
// object path and the attachment descriptors, which stay open until read.
struct Pending {
    GDBusConnection* bus;
    std::string sender;
    std::string handle;
    std::vector<int> fds;
};

// Flushes after each line, so a reader on a pipe sees it at once.
void report(const std::string& line) {
    std::printf("portal: %s\n", line.c_str());
    std::fflush(stdout);
}

// Runs once per call from the timer. It names each descriptor after the last component of its
// /proc link, reads it from the start, closes it, then sends Response to the caller and frees
// pending.
gboolean readAttachments(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    for (int fd : pending->fds) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[4096] = {};
        // readlink does not add a terminator; target is pre-zeroed and one byte is kept back, and
        // n is used as the length.
        ssize_t n = readlink(link, target, sizeof target - 1);
        std::string name = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
        // With no '/', rfind gives npos, and npos + 1 wraps to 0, keeping the whole name.
        name = name.substr(name.rfind('/') + 1);
        std::string bytes;
        char buffer[65536];
        // Rewinds, since the descriptor may arrive with its offset anywhere.
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        // Counted as text when it holds no NUL and no 0x89 byte. Only text attachments show their
        // first 60 bytes.
        bool text = bytes.find_first_of(std::string("\0\x89", 2)) == std::string::npos;
        report("attachment " + name + " " + std::to_string(bytes.size()) + " bytes" +
               (text ? " \"" + bytes.substr(0, 60) + "\"" : ""));
    }
    const char* code = g_getenv("FAKE_PORTAL_RESPONSE");
    // atoi turns a non-numeric value into 0.
    guint32 response = code ? static_cast<guint32>(std::atoi(code)) : 0;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Response is sent only to the caller's unique name, on the request path returned earlier,
    // with an empty results dictionary.
    g_dbus_connection_emit_signal(pending->bus, pending->sender.c_str(), pending->handle.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", response, &results), nullptr);
    report("answered " + std::to_string(response));
    delete pending;
    // Returning G_SOURCE_REMOVE makes the timer fire only once.
    return G_SOURCE_REMOVE;
}

// Only ComposeEmail is handled; any other method name returns with no reply at all.
void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(method, "ComposeEmail") != 0) return;
    const char* parent = nullptr;
    GVariant* options = nullptr;
    // &s borrows the parent string from parameters. @a{sv} gives an owned reference to options,
    // released in refuse or at the end.
    g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
    auto refuse = [&](const std::string& why) {
        report("refused: " + why);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.InvalidArgument",
                                                   why.c_str());
        g_variant_unref(options);
    };
    // An x11: parent is reported only as "x11 window"; any other value is quoted as given.
    report(std::string("parent ") +
           (std::strncmp(parent, "x11:", 4) == 0 ? "x11 window" : "\"" + std::string(parent) + "\""));
    const char* token = nullptr;
    // Without handle_token no request path can be built, so the call is refused.
    if (!g_variant_lookup(options, "handle_token", "&s", &token)) return refuse("no handle_token");
    // Each list is optional. A single bad address refuses the whole call, naming the list.
    for (const char* key : {"addresses", "cc", "bcc"}) {
        GVariantIter* iter = nullptr;
        if (!g_variant_lookup(options, key, "as", &iter)) continue;
        const char* address = nullptr;
        std::string all;
        bool ok = true;
        while (g_variant_iter_next(iter, "&s", &address)) {
            ok = ok && validAddress(address);
            all += (all.empty() ? "" : " ") + std::string(address);
        }
        g_variant_iter_free(iter);
        if (!ok) return refuse(std::string("invalid ") + key);
        report(std::string(key) + " " + all);
    }
    const char* subject = nullptr;
    if (g_variant_lookup(options, "subject", "&s", &subject)) {
        // A subject holding a newline or of 200 bytes or more is refused.
        if (std::strchr(subject, '\n') || std::strlen(subject) >= 200) return refuse("invalid subject");
        report(std::string("subject ") + subject);
    }
    const char* body = nullptr;
    if (g_variant_lookup(options, "body", "&s", &body)) report(std::string("body ") + body);

    auto* pending = new Pending{bus, sender, "", {}};
    // sender + 1 drops the leading ':' of the unique name and dots become underscores. Sender
    // ":1.42" with token "t1" gives .../request/1_42/t1.
    std::string unique = sender + 1;
    for (char& c : unique)
        if (c == '.') c = '_';
    pending->handle = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
    // attachment_fds holds indices into the message's descriptor list, not descriptors.
    GUnixFDList* list = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
    GVariant* handles = g_variant_lookup_value(options, "attachment_fds", G_VARIANT_TYPE("ah"));
    if (handles) {
        for (gsize i = 0; i < g_variant_n_children(handles); ++i) {
            gint32 index = 0;
            g_variant_get_child(handles, i, "h", &index);
            // g_unix_fd_list_get returns a duplicate, which readAttachments closes.
            int fd = list ? g_unix_fd_list_get(list, index, nullptr) : -1;
            if (fd >= 0) pending->fds.push_back(fd);
        }
        g_variant_unref(handles);
    }
    g_variant_unref(options);
    // The handle is returned at once; the Response signal follows 300 ms later from the timer.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", pending->handle.c_str()));
    // A mail program reads the files a moment later, after the caller went on.
    g_timeout_add(300, readAttachments, pending);
}

// The version property always reads 4.
GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                gpointer) {
    return g_variant_new_uint32(4);
}

} // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::printf("no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // A method handler and a property getter; properties can't be set.
    static const GDBusInterfaceVTable vtable = {onCall, onGet, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                      nullptr, nullptr, &error);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // With DO_NOT_QUEUE, a name already held elsewhere calls the lost handler, which quits the
    // loop and ends the process.
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const gchar*, gpointer) {
            std::printf("listening portal\n");
            std::fflush(stdout);
        },
        +[](GDBusConnection*, const gchar*, gpointer loop) {
            std::printf("portal: lost the name\n");
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
        },
        loop, nullptr);
    // Runs until the name is lost; calls and timers are served from this loop.
    g_main_loop_run(loop);
    return 0;
}
