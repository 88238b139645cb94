#pragma once
// Colours as the shell's views and plugins use them, and the hexadecimal colour text that several plugins
// accept ("#" and six hexadecimal digits, opaque).

#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

struct Rgba {
    double red = 0;   // 0..1
    double green = 0; // 0..1
    double blue = 0;  // 0..1
    double alpha = 1; // 0..1

    bool operator==(const Rgba&) const = default;

    static Rgba white() { return {1, 1, 1, 1}; }
    // "#rrggbb" (alpha is dropped).
    std::string hexText() const;
};

// "#" followed by exactly six hexadecimal digits, read as red, green and blue bytes over 255; anything
// else is nothing.
std::optional<Rgba> parseHexColor(std::string_view text);

} // namespace tessarin

namespace tessarin {

// The fifteen classic named colours of the phone's toolkit, by the name its colour accessors are formed
// from ("darkGray" for darkGrayColor, "clear"); anything else is nothing.
std::optional<Rgba> classicNamedColor(std::string_view name);

} // namespace tessarin
