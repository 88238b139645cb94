// Checks the vector base64 path against the portable one: the input encoded both ways must match and
// decode back to itself, and the input read as text must be judged alike by both decoders, with anything
// accepted re-encoding to exactly that text.
#include "values/Base64.h"
#include "values/Base64Detail.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace base64 = tessarin::base64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    const std::string encoded = base64::encode(bytes);
    std::string portable;
    base64::detail::appendEncodedScalar(portable, bytes);
    if (encoded != portable) std::abort();
    const auto back = base64::decode(encoded);
    if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) std::abort();

    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = base64::decode(text);
    if (decoded != base64::detail::decodeScalar(text)) std::abort();
    if (decoded && base64::encode(*decoded) != text) std::abort();
    return 0;
}
