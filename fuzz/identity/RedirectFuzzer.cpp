// The redirect and form readers on hostile input: redirect matching, answer parameters, form bodies and
// log redaction. Nothing may crash, and a redacted URL never keeps a query or fragment value (names stay).
#include "platform/OAuth.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace tessarin::oauth;
    isRedirect(input, "https://app.test/cb");
    isRedirect("https://app.test/cb?x=1", input);
    auto params = redirectParameters(input);
    auto form = parseForm(input);
    std::string redacted = redact(input);
    std::string marker = "SECRETVALUE";
    std::string url = "https://a.test/p?k=" + marker + "&" + std::string(input) + "#f=" + marker;
    // Values are redacted; names stay (the input may itself name the marker).
    if (input.find(marker) == std::string_view::npos && redact(url).find(marker) != std::string::npos)
        std::abort();
    formEncode({{std::string(input), std::string(input)}});
    return 0;
}
