/*
 * Reads at most the first 32 bytes of a file and matches them against each format's signature,
 * taking the pixel size from fixed header offsets. JPEG alone needs more reads, and walks its
 * segments on the same stream. The number readers do no bounds checks of their own, so each caller
 * first checks that the header is long enough. isSafeRasterImage builds on probeImage and compares
 * the pixel count with a limit.
 */
#include "platform/ImageProbe.h"

#include <cstdint>
#include <fstream>
#include <string_view>
#include <vector>

namespace tessarin {
namespace {

using Header = std::vector<unsigned char>;

std::uint32_t be16(const Header& h, std::size_t at) {
    return std::uint32_t(h[at]) << 8 | h[at + 1];
}
std::uint32_t le16(const Header& h, std::size_t at) {
    return std::uint32_t(h[at + 1]) << 8 | h[at];
}
std::uint32_t be32(const Header& h, std::size_t at) {
    return be16(h, at) << 16 | be16(h, at + 2);
}
std::uint32_t le24(const Header& h, std::size_t at) {
    return std::uint32_t(h[at + 2]) << 16 | le16(h, at);
}
std::int32_t le32(const Header& h, std::size_t at) {
    return static_cast<std::int32_t>(std::uint32_t(le16(h, at + 2)) << 16 | le16(h, at));
}
bool startsWith(const Header& h, std::size_t at, std::string_view bytes) {
    if (h.size() < at + bytes.size()) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (h[at + i] != static_cast<unsigned char>(bytes[i])) return false;
    return true;
}

// JPEG: the first start-of-frame segment holds the size; segments before it (EXIF, ICC) are skipped.
std::optional<ImageInfo> probeJpeg(std::ifstream& in) {
    // Skips the two-byte start marker. The caller's clear() lets this seek work even when the
    // header read reached end of file.
    in.seekg(2);
    // Caps the walk at 1000 segments, so a file made of endless small segments ends with nothing.
    for (int segments = 0; segments < 1000; ++segments) {
        Header marker(4);
        if (!in.read(reinterpret_cast<char*>(marker.data()), 4)) return std::nullopt;
        if (marker[0] != 0xFF) return std::nullopt;
        unsigned type = marker[1];
        std::uint32_t length = be16(marker, 2);
        // The length counts its own two bytes, so a value under 2 cannot be a segment. The seek
        // below skips the remaining length - 2 body bytes.
        if (length < 2) return std::nullopt;
        // C0 to CF are the start-of-frame markers, except C4, C8 and CC, which share the range
        // without being frame headers.
        bool frame = type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
        if (frame) {
            Header size(5);
            // A frame header starts with one precision byte, then the height and the width as
            // big-endian 16-bit numbers.
            if (!in.read(reinterpret_cast<char*>(size.data()), 5)) return std::nullopt;
            return ImageInfo{"image/jpeg", be16(size, 3), be16(size, 1)};
        }
        in.seekg(length - 2, std::ios::cur);
    }
    return std::nullopt;
}

} // namespace

std::optional<ImageInfo> probeImage(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    Header h(32);
    in.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(h.size()));
    // Keeps only the bytes actually read, so startsWith and the size checks reject short files. A
    // file under 32 bytes leaves the stream at end of file, and clear() undoes that.
    h.resize(static_cast<std::size_t>(in.gcount()));
    in.clear();
    if (startsWith(h, 0, "\x89PNG\r\n\x1a\n") && startsWith(h, 12, "IHDR") && h.size() >= 24)
        return ImageInfo{"image/png", be32(h, 16), be32(h, 20)};
    if ((startsWith(h, 0, "GIF87a") || startsWith(h, 0, "GIF89a")) && h.size() >= 10)
        return ImageInfo{"image/gif", le16(h, 6), le16(h, 8)};
    if (startsWith(h, 0, "\xFF\xD8\xFF")) return probeJpeg(in);
    if (startsWith(h, 0, "RIFF") && startsWith(h, 8, "WEBP") && h.size() >= 30) {
        if (startsWith(h, 12, "VP8 "))
            return ImageInfo{"image/webp", le16(h, 26) & 0x3FFF, le16(h, 28) & 0x3FFF};
        if (startsWith(h, 12, "VP8L")) {
            std::uint32_t bits = static_cast<std::uint32_t>(le32(h, 21));
            // Width and height are packed as 14-bit values minus one: low bits of 799 give a width
            // of 800.
            return ImageInfo{"image/webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
        }
        if (startsWith(h, 12, "VP8X")) return ImageInfo{"image/webp", le24(h, 24) + 1, le24(h, 27) + 1};
        return std::nullopt;
    }
    if (startsWith(h, 0, "BM") && h.size() >= 26) {
        long long height = le32(h, 22);
        // A negative height marks rows stored top-down, so its magnitude is used. The width stays
        // signed, and a negative width fails isSafeRasterImage.
        return ImageInfo{"image/bmp", le32(h, 18), height < 0 ? -height : height};
    }
    return std::nullopt;
}

bool isSafeRasterImage(const std::filesystem::path& file, long long maxPixels) {
    auto info = probeImage(file);
    if (!info || info->width <= 0 || info->height <= 0) return false;
    // Dividing instead of multiplying cannot overflow. For 8000 x 8000 against 64,000,000, the
    // limit divided by 8000 is 8000, so the image passes.
    return info->width <= maxPixels / info->height;
}

} // namespace tessarin
