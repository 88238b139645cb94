/*
 * Converts between Rgba and "#rrggbb" text and looks up the classic named colours in a fixed
 * table. hexText clamps each component to 0..1 and rounds it to a byte, while parseHexColor reads
 * three digit pairs and divides each by 255, always giving alpha 1.
 */
#include "platform/Color.h"

#include <cmath>
#include <fmt/format.h>

namespace tessarin {
namespace {

// Value of one hexadecimal digit in either case, or -1, which parseHexColor takes as a reject.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Out-of-range components are clamped first, so 1.2 gives 255 and -0.1 gives 0, and 0.5 gives
// lround(127.5) = 128.
int toByte(double component) {
    double clamped = std::fmin(1.0, std::fmax(0.0, component));
    return static_cast<int>(std::lround(clamped * 255.0));
}

} // namespace

std::string Rgba::hexText() const {
    return fmt::format("#{:02x}{:02x}{:02x}", toByte(red), toByte(green), toByte(blue));
}

std::optional<Rgba> parseHexColor(std::string_view text) {
    // Only the exact seven-character form passes: "#fff" or a trailing space gives nothing.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        int high = hexDigit(text[1 + 2 * i]);
        int low = hexDigit(text[2 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = high * 16 + low;
    }
    return Rgba{bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, 1.0};
}

} // namespace tessarin

namespace tessarin {

std::optional<Rgba> classicNamedColor(std::string_view name) {
    struct Named {
        std::string_view name;
        Rgba color;
    };
    static constexpr Named kColors[] = {
        {"black", {0, 0, 0, 1}},
        {"darkGray", {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}},
        {"lightGray", {2 / 3.0, 2 / 3.0, 2 / 3.0, 1}},
        {"white", {1, 1, 1, 1}},
        {"gray", {0.5, 0.5, 0.5, 1}},
        {"red", {1, 0, 0, 1}},
        {"green", {0, 1, 0, 1}},
        {"blue", {0, 0, 1, 1}},
        {"cyan", {0, 1, 1, 1}},
        {"yellow", {1, 1, 0, 1}},
        {"magenta", {1, 0, 1, 1}},
        {"orange", {1, 0.5, 0, 1}},
        {"purple", {0.5, 0, 0.5, 1}},
        {"brown", {0.6, 0.4, 0.2, 1}},
        {"clear", {0, 0, 0, 0}},
    };
    // A linear, case-sensitive search, so "Red" finds nothing.
    for (const auto& entry : kColors)
        if (entry.name == name) return entry.color;
    return std::nullopt;
}

} // namespace tessarin
