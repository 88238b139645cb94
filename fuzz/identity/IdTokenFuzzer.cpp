// The ID token decoder and verifier on hostile input: the input is a token and a key set separated by a
// zero byte (the key set defaults to one fixed RSA and one EC key). Nothing may crash, and a token
// without a signature that holds is never accepted.
#include "platform/IdToken.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
// Public keys only; no private half exists anywhere, so no input can carry a valid signature.
constexpr std::string_view kKeys =
    R"({"keys":[{"kty":"RSA","kid":"r1","alg":"RS256","e":"AQAB","n":"ALqQ3GlFZ1-qAf3PEHJQHOk2ddjq4Pl8zvSLrYrUgyYwaU2N3hGK6HWkoCt6JvDg8zM9o9Jf87xvpqJLNl0EK7HuHu0ZTYaSkqZDc7vnVydZ5AI8S9c0JGxaiM7H2mNfnHxJgRbcf3QoUZxJpC5W3eb5yDhLrEM6wY-WqBDmcJv5Q-ZXpC5EEgCbwYwNf4jzQ8vyWQkdHrK_sYyT9UkbbtkHhN9NhUEM4kHhiEhxxRRMP4lc2hFw0T6WjtZtB3Z7CtNqE4LsD8wGq8UWrBk03yNNU1vQ8FbQBpJpsC7iC_5TTVSDaZwWnWDBCvBNfUwbU43oHq29FeLyT2VcyhZKSlc"},)"
    R"({"kty":"EC","kid":"e1","crv":"P-256","x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU","y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"}]})";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\0');
    std::string_view token = input.substr(0, split);
    std::string_view keys = split == std::string_view::npos ? kKeys : input.substr(split + 1);
    tessarin::idtoken::decode(token);
    tessarin::idtoken::Expectations expected;
    expected.issuers = {"https://issuer.test"};
    expected.audience = "client";
    expected.nonce = "n";
    expected.now = 1'800'000'000;
    auto result = tessarin::idtoken::verify(token, keys, expected);
    if (split == std::string_view::npos && result.claims) std::abort(); // nothing can be signed by kKeys
    if (auto text = tessarin::idtoken::base64UrlDecode(token))
        if (tessarin::idtoken::base64UrlDecode(tessarin::idtoken::base64UrlEncode(*text)) != text)
            std::abort();
    return 0;
}
