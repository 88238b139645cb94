/*
 * Derives a per-vendor identifier from the machine id. The bundle identifier's last dot-separated
 * part is dropped, and an HMAC-SHA256 keyed by the machine id over a fixed prefix plus the rest is
 * shaped into an upper-case UUID. Apps sharing a vendor prefix on one machine therefore get the
 * same value.
 */
#include "platform/VendorIdentifier.h"

#include <cctype>
#include <fstream>
#include <glib.h>

namespace tessarin {
namespace {

// Only the first line is used, with trailing whitespace stripped; an empty or unreadable file
// gives nothing.
std::optional<std::string> readMachineId(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string id;
    if (!in || !std::getline(in, id)) return std::nullopt;
    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back())))
        id.pop_back();
    if (id.empty()) return std::nullopt;
    return id;
}

} // namespace

std::optional<std::string> vendorIdentifier(std::string_view bundleIdentifier) {
    // The second file is tried only when the first gives no id.
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (auto id = vendorIdentifier(bundleIdentifier, file)) return id;
    return std::nullopt;
}

std::optional<std::string> vendorIdentifier(std::string_view bundleIdentifier,
                                            const std::filesystem::path& machineIdFile) {
    auto machineId = readMachineId(machineIdFile);
    if (!machineId) return std::nullopt;
    std::string_view vendor = bundleIdentifier;
    // "a.b.c" becomes "a.b"; an identifier with no dot, or whose only dot comes first, is used
    // whole.
    if (auto dot = vendor.rfind('.'); dot != std::string_view::npos && dot > 0)
        vendor = vendor.substr(0, dot);

    // A keyed hash: the machine id is a secret of the machine and must not be recoverable.
    std::string message = "tessarin-vendor-identifier:" + std::string(vendor);
    gchar* digest = g_compute_hmac_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(machineId->data()), machineId->size(),
        reinterpret_cast<const guchar*>(message.data()), message.size());
    // A hex digest, cut below to its first 32 digits.
    std::string hex(digest);
    g_free(digest);
    // A version-5-shaped UUID in upper case.
    hex.resize(32);
    hex[12] = '5';
    // Keeps the low two bits of the digit: for 'c' (12), 12 & 3 = 0 gives '8'.
    hex[16] = "89ab"[g_ascii_xdigit_value(hex[16]) & 3];
    std::string uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                       hex.substr(16, 4) + "-" + hex.substr(20, 12);
    for (char& c : uuid)
        c = g_ascii_toupper(c);
    return uuid;
}

} // namespace tessarin
