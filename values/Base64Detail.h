#pragma once
// Internal: the portable codec on its own, so tests and fuzzers can check the vector path against it.

#include "values/Base64.h"

namespace tessarin::base64::detail {

// True when encode/decode take the vector path on this machine.
bool vectorPathAvailable();

void appendEncodedScalar(std::string& out, std::span<const std::uint8_t> bytes);
std::optional<Bytes> decodeScalar(std::string_view text);

} // namespace tessarin::base64::detail
