#pragma once
// What raster image a file holds (PNG, JPEG, GIF, WebP, BMP), read from its header only: nothing is
// decoded, so a small file that claims a huge picture costs nothing here, and callers refuse it before
// anything decodes it. Vector and other formats are no image here. Any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace tessarin {

struct ImageInfo {
    std::string mimeType;
    long long width = 0;
    long long height = 0;
};

// The format and pixel size of `file`, or nothing when it is none of the raster formats above.
std::optional<ImageInfo> probeImage(const std::filesystem::path& file);

// A raster image of at most `maxPixels` pixels: safe to decode.
bool isSafeRasterImage(const std::filesystem::path& file, long long maxPixels = 64LL * 1000 * 1000);

} // namespace tessarin
