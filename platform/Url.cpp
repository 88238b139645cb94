/*
 * Wraps GLib's URI functions: parse splits an absolute URL into parts, toString joins them back,
 * and the free functions resolve references, convert between file URLs and paths, and
 * percent-encode or decode text. Strings GLib hands back are freed with g_free, and parsed URIs
 * are released with g_uri_unref before each function returns.
 */
#include "platform/Url.h"

#include <glib.h>

namespace tessarin {

std::optional<Url> Url::parse(std::string_view text) {
    // Copied to get a NUL-terminated string for GLib.
    std::string copy(text);
    GError* error = nullptr;
    // ENCODED leaves percent escapes in the parts as written, and SCHEME_NORMALIZE applies GLib's
    // scheme-based normalisation.
    GUri* uri = g_uri_parse(
        copy.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Url url;
    url.scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    // Lower-cased here, so comparisons such as toString's file test match whatever case the text
    // used.
    for (char& c : url.scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    url.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    // GLib gives -1 when no port is written, the same as Url's default.
    url.port = g_uri_get_port(uri);
    url.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    if (const char* q = g_uri_get_query(uri)) url.query = q;
    if (const char* f = g_uri_get_fragment(uri)) url.fragment = f;
    g_uri_unref(uri);
    return url;
}

std::string Url::toString() const {
    std::string out = scheme + ":";
    if (!host.empty() || scheme == "file") out += "//" + host;
    // Ports of 0 or -1 are left out.
    if (port > 0) out += ":" + std::to_string(port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<std::string> Url::decodedPath() const {
    return percentDecode(path);
}

std::optional<std::string> resolveURL(std::string_view base, std::string_view reference) {
    std::string ref(reference);
    // GLib reads C strings, so an embedded NUL would cut the reference short; such text is
    // refused.
    if (ref.find('\0') != std::string::npos) return std::nullopt;
    std::string baseText(base);
    // An empty base, or one holding a NUL, is skipped, and the reference must then be absolute on
    // its own.
    if (!baseText.empty() && baseText.find('\0') == std::string::npos) {
        if (gchar* resolved =
                g_uri_resolve_relative(baseText.c_str(), ref.c_str(), G_URI_FLAGS_NONE, nullptr)) {
            std::string out(resolved);
            g_free(resolved);
            return out;
        }
    }
    // Without a usable base only an absolute reference is a URL.
    if (GUri* uri = g_uri_parse(ref.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        // The parsed form only proves the reference is absolute; the text is returned as given.
        g_uri_unref(uri);
        return ref;
    }
    return std::nullopt;
}

std::optional<std::string> percentDecode(std::string_view text) {
    // The end pointer bounds the decoding, so the view need not be NUL-terminated.
    char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (!decoded) return std::nullopt; // contains an encoded NUL
    std::string out(decoded);
    g_free(decoded);
    return out;
}

std::string fileURLFromPath(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // When GLib refuses the path (one that is not absolute, for example), the raw text is prefixed
    // without encoding.
    if (!uri) return "file://" + path.string();
    std::string out(uri);
    g_free(uri);
    return out;
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view url) {
    if (!isFileURL(url)) return std::nullopt;
    std::string copy(url);
    // Query and fragment are not part of the path.
    if (auto cut = copy.find_first_of("?#"); cut != std::string::npos) copy.resize(cut);
    gchar* path = g_filename_from_uri(copy.c_str(), nullptr, nullptr);
    if (!path) return std::nullopt;
    std::filesystem::path out(path);
    g_free(path);
    return out;
}

bool isFileURL(std::string_view url) {
    // Only the scheme prefix is compared, ignoring ASCII case, so "FILE:/x" counts as a file URL.
    return url.size() >= 5 && g_ascii_strncasecmp(url.data(), "file:", 5) == 0;
}

std::string percentEncode(std::string_view text, std::string_view allowed) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
        // Bytes of 0x80 and above are always escaped, even if they appear in `allowed`; "é" in
        // UTF-8 becomes %C3%A9.
        if (unreserved || (c < 0x80 && allowed.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low nibble, in upper-case hex: a space (0x20) becomes %20.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace tessarin
