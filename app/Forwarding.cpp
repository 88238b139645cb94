/*
 * Turns a launch's URL and file arguments into UTF-8 URIs and sends them to the running instance
 * through GApplication's open or activate call over the session bus.
 */
#include "app/Forwarding.h"

#include <cstdio>
#include <gio/gio.h>

namespace tessarin {
namespace {

// Copies valid UTF-8 runs as they are and replaces each invalid byte with %XX; for example the
// bytes a, 0xFF, b become "a%FFb". escaped holds '%', two hex digits and the terminator.
std::string busSafe(const std::string& text) {
    std::string out;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* validEnd = nullptr;
        // validEnd stops at the first invalid byte, or at end when the rest is valid.
        g_utf8_validate(p, end - p, &validEnd);
        out.append(p, validEnd);
        p = validEnd;
        if (p < end) {
            char escaped[4];
            g_snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(*p));
            out += escaped;
            ++p;
        }
    }
    return out;
}

} // namespace

std::vector<std::string> forwardedTargets(const ShellOptions& options) {
    std::vector<std::string> targets;
    if (options.openUrl) targets.push_back(busSafe(*options.openUrl));
    if (options.openArgument) {
        // Takes both URIs and paths, so a relative file path becomes a file URI resolved against
        // the current folder.
        GFile* file = g_file_new_for_commandline_arg(options.openArgument->c_str());
        char* uri = g_file_get_uri(file);
        targets.push_back(busSafe(uri));
        g_free(uri);
        g_object_unref(file);
    }
    return targets;
}

void forwardToPrimary(GApplication* application, const std::vector<std::string>& targets) {
    if (targets.empty()) {
        g_application_activate(application);
    } else {
        std::vector<GFile*> files;
        for (const auto& target : targets)
            files.push_back(g_file_new_for_uri(target.c_str()));
        g_application_open(application, files.data(), static_cast<int>(files.size()), "");
        for (GFile* file : files)
            g_object_unref(file);
    }
    // The call leaves without waiting for an answer; flushing makes sure it left.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // With several targets, only the first is named.
    std::fprintf(stderr, "tessarin: handed %s to the running instance\n",
                 targets.empty() ? "a raise" : targets.front().c_str());
}

} // namespace tessarin
