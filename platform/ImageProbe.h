#pragma once
// What kind of image a file holds, read from its header only: nothing is decoded, so a small file that
// claims a huge picture costs nothing here, and callers refuse it before anything decodes it. Any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace tessarin {

struct ImageInfo {
    std::string mimeType; // the format's first MIME type
    int width = 0;
    int height = 0;
    bool scalable = false; // a vector format (no pixel size to check)
};

// The image format and size of `file`, or nothing when it is no image the system can read.
std::optional<ImageInfo> probeImage(const std::filesystem::path& file);

// A raster image of at most `maxPixels` pixels: safe to decode.
bool isSafeRasterImage(const std::filesystem::path& file, long long maxPixels = 64LL * 1000 * 1000);

} // namespace tessarin
