#pragma once
// The application bundle: a folder with Info.plist, config.xml, www/ and named colours in the
// asset-catalogue layout (Assets.xcassets/<Name>.colorset/Contents.json). Read-only.

#include "platform/Color.h"
#include "values/Value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class Bundle {
public:
    Bundle() = default;
    Bundle(std::filesystem::path root, Dict info)
        : root_(std::move(root))
        , info_(std::move(info)) {}

    // Reads the bundle folder's Info.plist. A folder without one is a bundle with an empty info
    // dictionary; a malformed Info.plist, or a path that is no folder, is nothing (with `error` set).
    static std::optional<Bundle> load(const std::filesystem::path& path, std::string* error = nullptr);

    // The bundle the shell runs (set once at start-up; empty before).
    static const Bundle& mainBundle();
    static void setMainBundle(Bundle bundle);

    const std::filesystem::path& bundlePath() const { return root_; }
    const Dict& infoDictionary() const { return info_; }
    // Text entry of Info.plist, or the fallback.
    std::string infoString(std::string_view key, std::string fallback = {}) const;
    // "CFBundleExecutable": the name under which module-qualified plugin classes are known.
    std::string executableName() const { return infoString("CFBundleExecutable"); }
    // "CFBundleIdentifier", or "default" when the bundle has none.
    std::string bundleIdentifier() const;

    // A regular file `name` (with `.type` appended when type is not empty) in `directory` of the bundle,
    // or nothing. Names that would leave the bundle (".." components, absolute paths) find nothing.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                         std::string_view directory) const;

    // The named colour Assets.xcassets/<name>.colorset/Contents.json (its appearance-independent
    // entry), or nothing when the bundle has no such colour.
    std::optional<Rgba> namedColor(std::string_view name) const;

private:
    std::filesystem::path root_;
    Dict info_;
};

// Parses the text of a colour set's Contents.json. Components may be floats ("0.500"), 8-bit integers
// ("128") or hexadecimal bytes ("0x80").
std::optional<Rgba> parseColorSet(std::string_view contentsJson);

} // namespace tessarin
