#include "platform/Bundle.h"

namespace tessarin {
namespace {

bool staysInside(const std::filesystem::path& relative) {
    if (relative.is_absolute()) return false;
    for (const auto& part : relative)
        if (part == "..") return false;
    return true;
}

} // namespace

std::string Bundle::infoString(std::string_view key, std::string fallback) const {
    auto it = info_.find(key);
    return it != info_.end() && it->second.isString() ? it->second.asString() : fallback;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                             std::string_view directory) const {
    if (name.empty() || root_.empty()) return std::nullopt;
    std::string file(name);
    if (!type.empty()) file += "." + std::string(type);
    std::filesystem::path relative = std::filesystem::path(directory) / file;
    if (!staysInside(relative)) return std::nullopt;
    std::filesystem::path full = root_ / relative;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
    return full;
}

} // namespace tessarin
