#pragma once
// The application bundle: a folder with Info.plist, config.xml, www/ and named colours. Read-only.

#include "bridge/Value.h"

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

    const std::filesystem::path& bundlePath() const { return root_; }
    const Dict& infoDictionary() const { return info_; }
    // Text entry of Info.plist, or the fallback.
    std::string infoString(std::string_view key, std::string fallback = {}) const;
    // "CFBundleExecutable": the name under which module-qualified plugin classes are known.
    std::string executableName() const { return infoString("CFBundleExecutable"); }

    // A regular file `name` (with `.type` appended when type is not empty) in `directory` of the bundle,
    // or nothing. Names that would leave the bundle (".." components, absolute paths) find nothing.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                         std::string_view directory) const;

private:
    std::filesystem::path root_;
    Dict info_;
};

} // namespace tessarin
