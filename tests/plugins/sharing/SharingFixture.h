#pragma once
// A bundle with www/ files, a container and a Pictures folder in a fresh temporary folder, and small
// pictures: a real 1x1 PNG and one whose header claims a huge picture.

#include "values/Value.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tessarin::testing {

inline constexpr std::string_view kTinyPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

inline std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG signature and header that claim `width` x `height`, and nothing else: a decoder would allocate
// the whole picture before finding out the data is missing.
inline std::string pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + chunk + be32(crc32(chunk));
}

struct SharingFolders {
    std::filesystem::path root;
    std::filesystem::path bundle;
    std::filesystem::path container;

    SharingFolders() {
        char pattern[] = "/tmp/sharing-XXXXXX";
        root = mkdtemp(pattern);
        bundle = root / "App.app";
        container = root / "container";
        std::filesystem::create_directories(bundle / "www" / "img");
        std::filesystem::create_directories(container / "Documents");
        std::filesystem::create_directories(container / "tmp");
    }
    ~SharingFolders() { std::filesystem::remove_all(root); }

    static void write(const std::filesystem::path& path, std::string_view bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace tessarin::testing
