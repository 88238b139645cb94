/*
 * Makes a fresh RSA-2048 or P-256 key with OpenSSL for each object, publishes its public half as a
 * JWK dictionary or as JWKS text, and signs claims into compact JWS tokens. The key lives in the
 * private Key struct, which frees it when the object dies, and jwk and sign only read it. sign
 * merges caller header entries over defaults, joins the base64url JSON of header and claims with a
 * dot, signs SHA-256 over that text and, for ES256, rewrites the DER signature as fixed-width r ||
 * s.
 */
#include "tests/support/TestSigningKeys.h"

#include "platform/IdToken.h"
#include "values/Json.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace tessarin::testing {

// Holds the OpenSSL key behind the header's forward declaration; its destructor frees it, and
// EVP_PKEY_free does nothing on null.
struct TestSigningKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// Reads a named big-number key parameter as big-endian bytes. Width 0 gives the minimal length,
// used for RSA n and e; width 32 left-pads, so a P-256 coordinate with a leading zero byte still
// yields 32 bytes. Throws if the key lacks the parameter.
std::string bignumBytes(EVP_PKEY* key, const char* name, int width = 0) {
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &number)) throw std::runtime_error("key parameter");
    std::vector<unsigned char> out(width ? width : BN_num_bytes(number));
    if (width)
        BN_bn2binpad(number, out.data(), width);
    else
        BN_bn2bin(number, out.data());
    BN_free(number);
    return std::string(out.begin(), out.end());
}

} // namespace

TestSigningKey::TestSigningKey(Kind kind, std::string kid)
    : kind_(kind)
    , kid_(std::move(kid))
    , key_(std::make_unique<Key>()) {
    key_->pkey = kind == Kind::RS256 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                                     : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    // Throwing here means a constructed object never holds a null key.
    if (!key_->pkey) throw std::runtime_error("key generation failed");
}

// Defaulted here, where Key is complete, so unique_ptr can delete it.
TestSigningKey::~TestSigningKey() = default;

Dict TestSigningKey::jwk() const {
    using idtoken::base64UrlEncode;
    if (kind_ == Kind::RS256)
        return Dict{{"kty", "RSA"},
                    {"kid", kid_},
                    {"use", "sig"},
                    {"alg", "RS256"},
                    {"n", base64UrlEncode(bignumBytes(key_->pkey, OSSL_PKEY_PARAM_RSA_N))},
                    {"e", base64UrlEncode(bignumBytes(key_->pkey, OSSL_PKEY_PARAM_RSA_E))}};
    return Dict{{"kty", "EC"},
                {"kid", kid_},
                {"use", "sig"},
                {"alg", "ES256"},
                {"crv", "P-256"},
                {"x", base64UrlEncode(bignumBytes(key_->pkey, OSSL_PKEY_PARAM_EC_PUB_X, 32))},
                {"y", base64UrlEncode(bignumBytes(key_->pkey, OSSL_PKEY_PARAM_EC_PUB_Y, 32))}};
}

std::string TestSigningKey::jwks(std::initializer_list<const TestSigningKey*> keys) {
    Array list;
    for (const auto* key : keys)
        list.push_back(key->jwk());
    return json::toJson(Dict{{"keys", list}});
}

std::string TestSigningKey::sign(const Dict& claims, const Dict& header) const {
    // Caller header entries replace these defaults by name. For example, {"alg": "none"} gives a
    // token whose header says none but which is still signed with this key.
    Dict fullHeader{{"alg", kind_ == Kind::RS256 ? "RS256" : "ES256"}, {"kid", kid_}, {"typ", "JWT"}};
    for (const auto& [name, value] : header)
        fullHeader.insert_or_assign(name, value);
    std::string input = idtoken::base64UrlEncode(json::toJson(fullHeader)) + "." +
                        idtoken::base64UrlEncode(json::toJson(claims));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->pkey);
    // The first call, with a null buffer, only reports the maximum signature size; the second
    // writes the signature and updates length.
    EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    std::vector<unsigned char> signature(length);
    EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    EVP_MD_CTX_free(context);
    // An ECDSA DER signature can be shorter than the size reported first.
    signature.resize(length);
    std::string raw(signature.begin(), signature.end());
    // JWS ES256 wants r and s each left-padded to 32 bytes and concatenated, 64 bytes in all.
    if (kind_ == Kind::ES256) { // DER to r || s
        const unsigned char* p = signature.data();
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(signature.size()));
        unsigned char rs[64];
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 32, 32);
        ECDSA_SIG_free(sig);
        raw.assign(reinterpret_cast<char*>(rs), 64);
    }
    return input + "." + idtoken::base64UrlEncode(raw);
}

} // namespace tessarin::testing
