#include "values/NumberText.h"

#include <charconv>
#include <cmath>

namespace tessarin::numbers {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view skipSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

// Reads the longest decimal number at the start of `text`; `used` is how many characters it took.
// std::from_chars never looks at the locale; the checks in front keep it off "inf", "nan" and "0x".
template <typename T> std::optional<T> readNumber(std::string_view text, std::size_t& used) {
    std::size_t at = 0;
    bool plus = !text.empty() && text.front() == '+';
    if (plus) at = 1; // from_chars takes "-" but not "+"
    std::size_t digitsAt = at + (at < text.size() && text[at] == '-' ? 1 : 0);
    if (plus && digitsAt != at) return std::nullopt; // "+-1"
    bool digit = digitsAt < text.size() && isDigit(text[digitsAt]);
    bool pointDigit = digitsAt + 1 < text.size() && text[digitsAt] == '.' && isDigit(text[digitsAt + 1]);
    if (!digit && !pointDigit) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    used = static_cast<std::size_t>(end - text.data());
    return value;
}

} // namespace

std::optional<double> parseDouble(std::string_view text) {
    text = skipSpace(text);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    std::size_t used = 0;
    auto value = readNumber<double>(text, used);
    if (!value || used != text.size()) return std::nullopt;
    return value;
}

std::optional<double> leadingDouble(std::string_view text) {
    std::size_t used = 0;
    return readNumber<double>(skipSpace(text), used);
}

std::optional<float> leadingFloat(std::string_view text) {
    std::size_t used = 0;
    return readNumber<float>(skipSpace(text), used);
}

} // namespace tessarin::numbers
