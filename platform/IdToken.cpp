/*
 * Verifies signed ID tokens against a published JSON Web Key Set with OpenSSL. decode splits a
 * token into header, claims and signature. verify picks the keys that fit the header, builds an
 * RSA or P-256 public key from each, and checks the SHA-256 signature over the first two parts;
 * only then does it check issuer, audience, times and nonce. IdTokenVerifier caches each fetched
 * key set per URL behind a mutex and fetches it again through the shared HTTP client when the
 * token names a key the cached set lacks.
 */
#include "platform/IdToken.h"

#include "platform/HttpClient.h"
#include "values/Json.h"

#include <ctime>
#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace tessarin::idtoken {
namespace {

// Maps the URL-safe base64 alphabet, which has '-' and '_' in place of '+' and '/'. Any other
// character, padding included, gives -1.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Null when the key is missing; otherwise the pointer points into dict and is valid only as long
// as dict is.
const Value* member(const Dict& dict, std::string_view key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

// Only string values count, so a number stored under the key gives nothing.
std::optional<std::string> textMember(const Dict& dict, std::string_view key) {
    const Value* value = member(dict, key);
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

std::optional<std::string> decodedMember(const Dict& dict, std::string_view key) {
    auto text = textMember(dict, key);
    return text ? base64UrlDecode(*text) : std::nullopt;
}

// Builds a public key from OSSL_PARAMs: "RSA" or "EC".
Pkey keyFromParams(const char* type, OSSL_PARAM_BLD* builder) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    if (!params) return nullptr;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    if (context && EVP_PKEY_fromdata_init(context) > 0)
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    return Pkey(key);
}

Pkey rsaKey(const Dict& jwk) {
    auto n = decodedMember(jwk, "n");
    auto e = decodedMember(jwk, "e");
    // Shorter moduli are breakable; oversized ones only cost time.
    if (!n || !e || n->size() < 256 || n->size() > 1024 || e->empty() || e->size() > 8) return nullptr;
    BIGNUM* bn =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
    BIGNUM* be =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    Pkey key;
    if (bn && be && builder && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, bn) &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, be))
        key = keyFromParams("RSA", builder);
    // The builder and both numbers are freed only after keyFromParams has turned them into
    // parameters.
    OSSL_PARAM_BLD_free(builder);
    BN_free(bn);
    BN_free(be);
    return key;
}

Pkey ecKey(const Dict& jwk) {
    // Only P-256 is taken, since ES256 names that curve, and each of its coordinates is 32 bytes.
    if (textMember(jwk, "crv") != "P-256") return nullptr;
    auto x = decodedMember(jwk, "x");
    auto y = decodedMember(jwk, "y");
    if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
    // Builds the uncompressed point form: the 0x04 tag, then x, then y, 65 bytes in all.
    // prime256v1 is OpenSSL's name for P-256.
    std::string point = "\x04" + *x + *y;
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    Pkey key;
    if (builder && OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
        OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        key = keyFromParams("EC", builder);
    OSSL_PARAM_BLD_free(builder);
    return key;
}

// JWS carries ECDSA signatures as r || s; OpenSSL wants DER.
std::optional<std::string> ecdsaDer(std::string_view raw) {
    // r is the first 32 bytes and s the last 32, each big-endian, so only a 64-byte signature fits
    // ES256.
    if (raw.size() != 64) return std::nullopt;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + 32), 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    int length = i2d_ECDSA_SIG(sig, &der);
    // ECDSA_SIG_set0 took ownership of r and s, so freeing sig frees them too.
    ECDSA_SIG_free(sig);
    if (length <= 0) return std::nullopt;
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

// SHA-256 serves both algorithms: RS256 with the RSA key's default PKCS #1 v1.5 padding, and
// ES256. Only a result of 1 counts, so errors count as failures.
bool signatureHolds(EVP_PKEY* key, std::string_view input, std::string_view signature) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok =
        context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// Text that doesn't parse, or JSON that is not an object, gives nothing.
std::optional<Dict> jsonObject(std::string_view text) {
    auto parsed = json::parse(text, false);
    if (!parsed.value || !parsed.value->isDict()) return std::nullopt;
    return std::move(parsed.value->asDict());
}

std::optional<Dict> decodedObject(std::string_view part) {
    auto text = base64UrlDecode(part);
    return text ? jsonObject(*text) : std::nullopt;
}

std::optional<std::int64_t> numberClaim(const Dict& claims, std::string_view name) {
    const Value* value = member(claims, name);
    if (!value) return std::nullopt;
    if (value->isInt()) return value->asInt();
    if (value->isDouble() && value->asDouble() > -1e15 && value->asDouble() < 1e15)
        return static_cast<std::int64_t>(value->asDouble());
    return std::nullopt;
}

// Returns an empty string when every claim holds; otherwise it returns the first failing reason.
std::string checkClaims(const Dict& claims, const Expectations& expected) {
    // The issuer must equal one of the expected ones exactly; a missing iss reads as empty.
    std::string issuer = claimText(claims, "iss");
    bool knownIssuer = false;
    for (const auto& candidate : expected.issuers)
        knownIssuer = knownIssuer || issuer == candidate;
    if (!knownIssuer) return "unexpected issuer";
    // aud may be a single string or an array; one matching entry in the array is enough.
    const Value* audience = member(claims, "aud");
    bool forUs = false;
    if (audience && audience->isString()) forUs = audience->asString() == expected.audience;
    if (audience && audience->isArray())
        for (const auto& entry : audience->asArray())
            forUs = forUs || (entry.isString() && entry.asString() == expected.audience);
    if (!forUs) return "token issued for another audience";
    // A nonzero expected.now replaces the clock, so the checks can run at a fixed time.
    std::int64_t now = expected.now ? expected.now : static_cast<std::int64_t>(std::time(nullptr));
    auto expires = numberClaim(claims, "exp");
    if (!expires) return "token without expiry";
    // Leeway works both ways. With exp 1000 and 60 seconds of leeway, the token still holds at now
    // 1060 and has expired at 1061. An iat more than 60 seconds ahead of now is refused.
    if (*expires + expected.leewaySeconds < now) return "token expired";
    if (auto issued = numberClaim(claims, "iat"); issued && *issued - expected.leewaySeconds > now)
        return "token issued in the future";
    // An expected nonce must not be empty. A token without a nonce claim reads as empty and would
    // otherwise match it.
    if (expected.nonce && (expected.nonce->empty() || claimText(claims, "nonce") != *expected.nonce))
        return "nonce mismatch";
    return {};
}

} // namespace

// Drops trailing '=', then gathers 6 bits per character and emits a byte at every 8. So 3
// characters give 18 bits: 2 bytes, with 2 left-over bits ignored. A length of 1 modulo 4 can't
// form a whole byte and is refused, and any character outside the alphabet fails, an inner '='
// included.
std::optional<std::string> base64UrlDecode(std::string_view text) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    // Only the low bits are ever read, so the older bits that are shifted out of the 32-bit buffer
    // do no harm.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = valueOf(c);
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// The output is unpadded: 1 byte gives 2 characters, 2 bytes give 3, and 3 bytes give 4. The last
// character's unused low bits are zero.
std::string base64UrlEncode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 0x3F]);
        }
    }
    if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 0x3F]);
    return out;
}

// Needs exactly two dots. It decodes header and claims to JSON objects and the signature to raw
// bytes. When error is given, it receives the reason on failure.
std::optional<Jwt> decode(std::string_view token, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<Jwt> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (token.size() > 64 * 1024) return fail("token too long");
    auto first = token.find('.');
    auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return fail("not a signed token");
    auto header = decodedObject(token.substr(0, first));
    auto claims = decodedObject(token.substr(first + 1, second - first - 1));
    auto signature = base64UrlDecode(token.substr(second + 1));
    if (!header || !claims || !signature) return fail("malformed token");
    // The signing input is kept as the text received, header, dot and claims. The signature covers
    // exactly those bytes, not a re-encoding of them.
    return Jwt{std::move(*header), std::move(*claims), std::string(token.substr(0, second)),
               std::move(*signature)};
}

// Empty for a missing or non-string claim, so callers can compare the result without checking
// first.
std::string claimText(const Dict& claims, std::string_view name) {
    return textMember(claims, name).value_or("");
}

// Only RS256 and ES256 are accepted, so any other alg, 'none' included, is refused before any key
// is read.
Verification verify(std::string_view token, std::string_view jwksJson, const Expectations& expected) {
    Verification out;
    auto jwt = decode(token, &out.error);
    if (!jwt) return out;
    std::string algorithm = textMember(jwt->header, "alg").value_or("");
    const char* keyType = algorithm == "RS256" ? "RSA" : algorithm == "ES256" ? "EC" : nullptr;
    if (!keyType) {
        out.error = "signature algorithm not accepted";
        return out;
    }
    auto keys = jsonObject(jwksJson);
    const Value* list = keys ? member(*keys, "keys") : nullptr;
    if (!list || !list->isArray()) {
        out.error = "malformed key set";
        return out;
    }
    auto kid = textMember(jwt->header, "kid");
    bool candidate = false;
    for (const auto& entry : list->asArray()) {
        if (!entry.isDict()) continue;
        const Dict& jwk = entry.asDict();
        // A key qualifies when its kid matches the token's (if the token names one) and its kty
        // fits; alg and use must fit too when present.
        if (kid && textMember(jwk, "kid") != kid) continue;
        if (textMember(jwk, "kty") != keyType) continue;
        if (auto alg = textMember(jwk, "alg"); alg && *alg != algorithm) continue;
        if (auto use = textMember(jwk, "use"); use && *use != "sig") continue;
        // A key counts as a candidate before it is built. So an unusable key of the right kind
        // ends as 'bad signature', not as an unknown key.
        candidate = true;
        Pkey key = algorithm == "RS256" ? rsaKey(jwk) : ecKey(jwk);
        if (!key) continue;
        std::optional<std::string> signature =
            algorithm == "ES256" ? ecdsaDer(jwt->signature) : std::optional<std::string>(jwt->signature);
        // The first key whose signature holds decides. The claims are checked then, and copied out
        // only when they pass.
        if (signature && signatureHolds(key.get(), jwt->signingInput, *signature)) {
            out.error = checkClaims(jwt->claims, expected);
            if (out.error.empty()) out.claims = std::move(jwt->claims);
            return out;
        }
    }
    // unknownKey is set only when nothing matched a kid that the token names; verify below takes
    // it as the cue to fetch the key set again.
    out.unknownKey = !candidate && kid.has_value();
    out.error = candidate ? "bad signature" : "no key for the token";
    return out;
}

IdTokenVerifier& IdTokenVerifier::shared() {
    static IdTokenVerifier verifier;
    return verifier;
}

void IdTokenVerifier::forgetKeys() {
    std::lock_guard lock(mutex_);
    keySets_.clear();
}

// The cached set is copied out under the lock and used outside it. Only an unknown key leads to a
// fetch. A bad signature or a failed claim from the cached set is final, and in that case done
// runs on the calling thread.
void IdTokenVerifier::verify(std::string token, std::string keysUrl, Expectations expected,
                             std::function<void(Verification)> done) {
    std::optional<std::string> cached;
    {
        std::lock_guard lock(mutex_);
        if (auto it = keySets_.find(keysUrl); it != keySets_.end()) cached = it->second;
    }
    if (cached) {
        Verification result = idtoken::verify(token, *cached, expected);
        if (!result.unknownKey) return done(std::move(result));
    }
    fetchAndVerify(std::move(token), std::move(keysUrl), std::move(expected), std::move(done));
}

// The key set is capped at 256 KiB and 20 seconds, and done runs on the HTTP client's thread. A
// failed fetch leaves the cache as it was. A successful one stores the body as received, before it
// is parsed, and a kid still unknown afterwards ends as an error without another fetch.
void IdTokenVerifier::fetchAndVerify(std::string token, std::string keysUrl, Expectations expected,
                                     std::function<void(Verification)> done) {
    HttpRequest request;
    request.url = keysUrl;
    request.maxBodyBytes = 256 * 1024;
    request.timeoutSeconds = 20;
    HttpClient::shared().start(std::move(request), [this, token = std::move(token), keysUrl, expected,
                                                    done = std::move(done)](HttpResponse response) {
        if (!response.succeeded()) {
            Verification failed;
            failed.error = "key set unavailable";
            return done(std::move(failed));
        }
        {
            std::lock_guard lock(mutex_);
            keySets_[keysUrl] = response.body;
        }
        done(idtoken::verify(token, response.body, expected));
    });
}

} // namespace tessarin::idtoken
