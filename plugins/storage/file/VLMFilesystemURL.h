#pragma once
// The address of an entry in a named file system: vlmfile://localhost/<file system>/<path>. A value
// type, immutable once made; safe to share between threads.
//
// Parsing does not judge the path: ".." and decoded "%2F" survive here and are dealt with by the file
// system that maps the full path onto its directory tree.

#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class VLMFilesystemURL {
public:
    static constexpr std::string_view kScheme = "vlmfile";

    VLMFilesystemURL() = default;

    // Parses a URL text. A text that is not a URL, or a URL of another scheme, gives an URL with neither
    // a file-system name nor a full path.
    static VLMFilesystemURL fileSystemURLWithString(std::string_view text);

    // The URL it was made from.
    const std::string& url() const { return url_; }
    // The file system the URL designates, or nothing.
    const std::optional<std::string>& fileSystemName() const { return fileSystemName_; }
    // The path inside that file system: "/..." or "" for the root; a query stays attached ("/a?x=1").
    const std::optional<std::string>& fullPath() const { return fullPath_; }

    // "vlmfile://localhost/<name><full path>" without re-escaping.
    std::string absoluteURL() const;

private:
    std::string url_;
    std::optional<std::string> fileSystemName_;
    std::optional<std::string> fullPath_;
};

} // namespace tessarin
