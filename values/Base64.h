#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks). Decoding is strict: anything but
// canonical padded base64 is refused.

#include "values/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarin::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
// Appends the encoding of `bytes` to `out` (no intermediate string).
void appendEncoded(std::string& out, std::span<const std::uint8_t> bytes);
std::optional<Bytes> decode(std::string_view text);

} // namespace tessarin::base64
