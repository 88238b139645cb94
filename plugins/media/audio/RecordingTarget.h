#pragma once
// Where a recording named by the page is written. A relative target lies in tmp/, a "documents://" one in
// Documents/, an absolute one only where it already lies inside one of them, each after resolving "." and
// ".." and symbolic links; "vlmfile://" targets are the file plugin's paths. The file written must end in
// ".wav" (linear PCM) or ".m4a" (AAC), in any case.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

struct RecordingTarget {
    std::filesystem::path path;
    bool linearPCM = false;
};

enum class RecordingRefusal { Extension, Outside };

using VlmfileResolver = std::function<std::optional<std::string>(std::string_view url)>;

// The target, or the reason it is refused.
std::optional<RecordingTarget> recordingTargetFor(std::string_view source, const std::filesystem::path& tmp,
                                                  const std::filesystem::path& documents,
                                                  const VlmfileResolver& vlmfilePath,
                                                  RecordingRefusal* refusal = nullptr);

// Whether `path` (already resolved) lies strictly inside `folder` (resolved too).
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace tessarin
