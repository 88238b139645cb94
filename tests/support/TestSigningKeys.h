#pragma once
// Fresh signing keys for sign-in tests: an RSA (RS256) or P-256 (ES256) key made at run time, its public
// half as a JWKS entry, and tokens signed with it (or forged: any header, any signature).

#include "values/Value.h"

#include <memory>
#include <string>

namespace tessarin::testing {

class TestSigningKey {
public:
    enum class Kind { RS256, ES256 };
    explicit TestSigningKey(Kind kind, std::string kid = "test-key");
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    // {"kty", "kid", "use", "alg", ...} of the public key.
    Dict jwk() const;
    // {"keys": [jwk of each]} as JSON text.
    static std::string jwks(std::initializer_list<const TestSigningKey*> keys);
    // A compact JWS of `claims` with this key; `header` entries are added to the header.
    std::string sign(const Dict& claims, const Dict& header = {}) const;

private:
    Kind kind_;
    std::string kid_;
    struct Key;
    std::unique_ptr<Key> key_;
};

} // namespace tessarin::testing
