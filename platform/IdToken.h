#pragma once
// ID tokens (signed JWTs) as the sign-in kits receive them: decoding, and verification against a key set
// (JWKS) with OpenSSL 3. Only RS256 and ES256 signatures count; "none", HMAC and anything else are
// refused, as is a token whose header names a key type other than the key's. Claims checked: iss, aud,
// exp (with a minute's leeway), and nonce when one is expected.
//
// IdTokenVerifier adds the key sets' transport: fetched through the shared HTTP client, cached per URL,
// fetched once more when a token names a key the cached set lacks (providers rotate keys). Thread-safe.

#include "values/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::idtoken {

// RFC 4648 base64url without padding (padding is tolerated when decoding).
std::optional<std::string> base64UrlDecode(std::string_view text);
std::string base64UrlEncode(std::string_view bytes);

struct Jwt {
    Dict header;
    Dict claims;
    std::string signingInput; // "header.payload", the signed text
    std::string signature;    // raw bytes
};

// A compact JWS with three parts whose header and payload are JSON objects; nothing otherwise.
std::optional<Jwt> decode(std::string_view token, std::string* error = nullptr);

struct Expectations {
    std::vector<std::string> issuers; // any one of them
    std::string audience;
    std::optional<std::string> nonce; // when set, the "nonce" claim must equal it
    std::int64_t now = 0;             // seconds since 1970; 0: the system clock
    std::int64_t leewaySeconds = 60;
};

struct Verification {
    std::optional<Dict> claims; // set when the token is good
    std::string error;          // why not; never holds the token
    bool unknownKey = false;    // the key set has no key for the token's "kid"
};

Verification verify(std::string_view token, std::string_view jwksJson, const Expectations& expected);

// Text claim, or "" when absent or of another kind.
std::string claimText(const Dict& claims, std::string_view name);

class IdTokenVerifier {
public:
    static IdTokenVerifier& shared();

    // Verifies `token` against the key set at `keysUrl`. `done` runs once, on the HTTP client's thread
    // when keys had to be fetched, else on the caller's.
    void verify(std::string token, std::string keysUrl, Expectations expected,
                std::function<void(Verification)> done);
    void forgetKeys();

private:
    void fetchAndVerify(std::string token, std::string keysUrl, Expectations expected,
                        std::function<void(Verification)> done);
    std::mutex mutex_;
    std::map<std::string, std::string> keySets_; // URL -> JWKS text
};

} // namespace tessarin::idtoken
