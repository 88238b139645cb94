#include "platform/gtk/GioUrlOpener.h"

#include "platform/Log.h"

#include <gio/gio.h>
#include <memory>

namespace tessarin {

void GioUrlOpener::openURL(const std::string& url) {
    logf("GioUrlOpener: opening {}", url);
    // End-to-end tests only record what would be opened (the runner sets this).
    if (g_getenv("TESSARIN_RECORD_LAUNCHES")) return;
    // Asynchronous: finding and starting the handler may talk to D-Bus, which must not stall the page.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> url(static_cast<std::string*>(data));
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                logf("GioUrlOpener: could not open {}: {}", *url, error ? error->message : "unknown error");
                g_clear_error(&error);
            }
        },
        new std::string(url));
}

bool GioUrlOpener::canOpenURL(const std::string& url) {
    const char* scheme = g_uri_peek_scheme(url.c_str()); // interned, lower case
    if (!scheme) return false;
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
    if (!handler) return false;
    g_object_unref(handler);
    return true;
}

} // namespace tessarin
