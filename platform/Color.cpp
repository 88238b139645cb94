#include "platform/Color.h"

#include <cmath>
#include <fmt/format.h>

namespace tessarin {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int toByte(double component) {
    double clamped = std::fmin(1.0, std::fmax(0.0, component));
    return static_cast<int>(std::lround(clamped * 255.0));
}

} // namespace

std::string Rgba::hexText() const {
    return fmt::format("#{:02x}{:02x}{:02x}", toByte(red), toByte(green), toByte(blue));
}

std::optional<Rgba> parseHexColor(std::string_view text) {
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
