// tessarin: the command users and the desktop run. When the application is running already (its id owns
// its name on the session bus), this hands the URL, file or raise to it and exits, having loaded GIO
// alone; otherwise it becomes the shell (tessarin-shell beside it) with the same arguments. The shell
// makes the same check when it registers, so two launches racing each other still end in one instance.

#include "app/DesktopTexts.h"
#include "app/Forwarding.h"
#include "app/ShellOptions.h"
#include "platform/PropertyList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gio/gio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void becomeShell(char** argv) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = argv[0];
    std::string shell = (self.parent_path() / "tessarin-shell").string();
    argv[0] = shell.data();
    execv(shell.c_str(), argv);
    std::fprintf(stderr, "tessarin: cannot run %s: %s\n", shell.c_str(), std::strerror(errno));
    std::exit(127);
}

bool nameHasOwner(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tessarin;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() &&
        (arguments[0] == "new" || arguments[0] == "package" || arguments[0] == "register"))
        becomeShell(argv);
    std::string error;
    auto options = ShellOptions::parse(arguments, error);
    // Whatever is not a plain launch (and every error message) is the shell's business.
    if (!options || options->help || options->version || options->screenshot) becomeShell(argv);

    std::filesystem::path bundle = options->bundle.value_or(defaultBundlePath(argv[0]));
    auto info = PropertyList::read(bundle / "Info.plist");
    if (!info || !info->isDict()) becomeShell(argv);
    auto identifier = info->asDict().find("CFBundleIdentifier");
    if (identifier == info->asDict().end() || !identifier->second.isString()) becomeShell(argv);
    auto id = applicationIdFor(identifier->second.asString());
    if (!id) becomeShell(argv);

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus || !nameHasOwner(bus, *id)) becomeShell(argv);

    // A launcher never becomes the primary instance: it only talks to the one that owns the name.
    GApplication* application = g_application_new(
        id->c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_IS_LAUNCHER));
    if (!g_application_register(application, nullptr, nullptr)) becomeShell(argv);
    forwardToPrimary(application, forwardedTargets(*options));
    g_object_unref(application);
    return 0;
}
