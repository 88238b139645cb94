/*
 * Opens a URL with GIO's default handler for its scheme and logs any failure. When
 * TESSARIN_RECORD_LAUNCHES is set at construction, it only logs the URL and reports success.
 */
#include "platform/gtk/GioUrlLauncher.h"

#include "platform/Log.h"

#include <gio/gio.h>

namespace tessarin {

GioUrlLauncher::GioUrlLauncher()
    : recordOnly_(g_getenv("TESSARIN_RECORD_LAUNCHES") != nullptr) {}

bool GioUrlLauncher::openURL(const std::string& url) {
    if (recordOnly_) {
        logf("GioUrlLauncher: recorded {}", url);
        return true;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        logf("GioUrlLauncher: cannot open {}: {}", url, error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    return true;
}

} // namespace tessarin
