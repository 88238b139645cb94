/*
 * Describes the machine from Linux system files. The model comes from the DMI product name or the
 * uname machine, and the system version from os-release VERSION_ID or the uname release. The
 * vendor identifier is an HMAC-SHA256 keyed with the machine id, shaped as an upper-case UUID.
 * current() makes one shared instance lazily under installLock, and install() replaces it; after
 * install(nullptr) the next current() builds a fresh default.
 */
#include "plugins/storage/device/SystemDevice.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <glib.h>
#include <mutex>
#include <sstream>
#include <sys/utsname.h>

namespace tessarin {
namespace {

std::mutex installLock;
std::shared_ptr<SystemDevice> installed;

// The unsigned char cast keeps isspace defined for bytes above 127.
std::string trim(std::string text) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

std::optional<std::string> firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    line = trim(line);
    // A blank first line counts as no value, as does a missing or empty file.
    if (line.empty()) return std::nullopt;
    return line;
}

// VERSION_ID of an os-release file, unquoted.
std::optional<std::string> osReleaseVersion(const char* path) {
    std::ifstream in(path);
    std::string line;
    while (in && std::getline(in, line)) {
        // A prefix test: rfind at position 0 only matches at the start.
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        // 11 is the length of "VERSION_ID="; for example, VERSION_ID="22.04" gives 22.04 once the
        // quotes are removed below.
        std::string value = trim(line.substr(11));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // An empty value does not end the search; later lines are still tried.
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string SystemDevice::modelVersion() const {
    // Placeholders that firmware vendors leave in the product name say nothing about the hardware.
    if (auto product = firstLine("/sys/devices/virtual/dmi/id/product_name");
        product && *product != "To be filled by O.E.M." && *product != "System Product Name")
        return *product;
    struct utsname names {};
    if (::uname(&names) == 0) return names.machine;
    return "unknown";
}

std::string SystemDevice::systemVersion() const {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
        if (auto version = osReleaseVersion(path)) return *version;
    struct utsname names {};
    if (::uname(&names) == 0) return names.release;
    return "unknown";
}

std::optional<std::string> SystemDevice::identifierForVendor(std::string_view bundleIdentifier) const {
    // The machine id is the HMAC key and the vendor text is the message, so the digest depends on
    // both.
    std::optional<std::string> machineId = firstLine("/etc/machine-id");
    if (!machineId) machineId = firstLine("/var/lib/dbus/machine-id");
    if (!machineId) return std::nullopt;

    std::string vendor(bundleIdentifier);
    // "com.example.app" becomes "com.example"; a name with no dot, or only a leading dot, is kept
    // whole.
    if (auto dot = vendor.rfind('.'); dot != std::string::npos && dot > 0) vendor.resize(dot);
    std::string message = "tessarin-vendor:" + vendor;
    gchar* digest =
        g_compute_hmac_for_string(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(machineId->data()),
                                  machineId->size(), message.c_str(), -1);
    if (!digest) return std::nullopt;
    // GLib returns 64 lower-case hex digits for SHA-256; only the first 32 (128 bits) are used.
    std::string hex(digest, 32); // 16 bytes
    g_free(digest);
    // Shape it as a random (version 4, RFC 4122 variant) UUID.
    hex[12] = '4';
    // The low two bits of the digit choose among 8, 9, a and b; for example, 'e' (14) & 3 = 2
    // gives 'a'.
    hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
    // Grouped 8-4-4-4-12 and upper-cased.
    return upper(hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                 hex.substr(16, 4) + "-" + hex.substr(20, 12));
}

std::string SystemDevice::randomUUIDString() {
    gchar* text = g_uuid_string_random();
    std::string out = upper(text);
    g_free(text);
    return out;
}

std::shared_ptr<SystemDevice> SystemDevice::current() {
    std::lock_guard lock(installLock);
    // Made under the lock, so concurrent first calls share one instance.
    if (!installed) installed = std::make_shared<SystemDevice>();
    return installed;
}

void SystemDevice::install(std::shared_ptr<SystemDevice> device) {
    std::lock_guard lock(installLock);
    // Callers still holding the previous pointer keep that instance alive.
    installed = std::move(device);
}

} // namespace tessarin
