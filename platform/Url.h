#pragma once
// URL helpers over GLib's URI parser: parts of a URL, file URLs from and to paths, percent-encoding.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

struct Url {
    std::string scheme; // lower case
    std::string host;
    int port = -1;
    std::string path; // percent-encoded, as written
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // An absolute URL, or nothing.
    static std::optional<Url> parse(std::string_view text);
    std::string toString() const;

    // The decoded path (nothing when it decodes to text with a NUL byte).
    std::optional<std::string> decodedPath() const;
};

// `reference` resolved against `base` (a relative reference becomes absolute; an absolute one stays);
// nothing when neither makes an absolute URL.
std::optional<std::string> resolveURL(std::string_view base, std::string_view reference);

// Decodes %XX escapes; nothing when the result would hold a NUL byte.
std::optional<std::string> percentDecode(std::string_view text);

// "file://" URL of an absolute path, percent-encoded.
std::string fileURLFromPath(const std::filesystem::path& path);
// The path of a "file://" URL, or nothing.
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);
bool isFileURL(std::string_view url);

// Percent-encodes every byte but the unreserved characters and those in `allowed`.
std::string percentEncode(std::string_view text, std::string_view allowed);
// The characters a URL path may hold unencoded besides the unreserved ones.
inline constexpr std::string_view kUrlPathAllowed = "!$&'()*+,;=:@/";
// The characters a URL fragment may hold unencoded besides the unreserved ones.
inline constexpr std::string_view kUrlFragmentAllowed = "!$&'()*+,;=:@/?";

} // namespace tessarin
