/*
 * Decrypts and encrypts Web Push messages in the aes128gcm format on P-256 keys with OpenSSL. A
 * message carries a header of salt, record size, key id length and the sender's public point, then
 * one AES-128-GCM record. decrypt rebuilds both keys with makeKey, derives the ECDH secret, turns
 * it through two HMAC-SHA256 extract and expand steps into a 16-byte key and 12-byte nonce, opens
 * the record and strips its padding and delimiter. webPushEncrypt runs the same derivation from a
 * fresh sender key, so its output can be passed to decrypt. WebPushKeys stores the receiver's
 * scalar, point and auth secret and round-trips them as text.
 */
#include "plugins/engagement/push/WebPushCrypto.h"

#include "values/Base64.h"

#include <memory>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

namespace tessarin::push {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kPointBytes = 65;
constexpr std::size_t kScalarBytes = 32;
constexpr std::size_t kSecretBytes = 16;
constexpr std::size_t kTagBytes = 16;
// The header is salt (16) + record size (4) + key id length (1) + uncompressed P-256 point (65) =
// 86 bytes.
constexpr std::size_t kHeaderBytes = kSaltBytes + 4 + 1 + kPointBytes;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A P-256 key from its public point and, when given, its private scalar. Points off the curve fail.
Key makeKey(const Octets& publicKey, const Octets* privateKey) {
    // Only the uncompressed point form is accepted: 65 bytes beginning with 0x04; the library then
    // refuses points that are not on the curve.
    if (publicKey.size() != kPointBytes || publicKey[0] != 0x04) return nullptr;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    BIGNUM* scalar =
        privateKey ? BN_bin2bn(privateKey->data(), static_cast<int>(privateKey->size()), nullptr) : nullptr;
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(), publicKey.size());
    // With a scalar the key is built as a key pair for deriving; without one it is a public key
    // only, which is all a peer needs.
    if (scalar) OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, scalar);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (params && context && EVP_PKEY_fromdata_init(context.get()) > 0)
        EVP_PKEY_fromdata(context.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    // The scalar is cleared before it is freed so the private key does not linger in freed memory.
    BN_clear_free(scalar);
    return Key(key);
}

std::optional<Octets> sharedSecret(EVP_PKEY* own, EVP_PKEY* peer) {
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(EVP_PKEY_CTX_new(own, nullptr));
    std::size_t length = 0;
    // The first derive call passes no buffer and only reports the secret's length; the second
    // fills a buffer of that size.
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
        EVP_PKEY_derive_set_peer(context.get(), peer) <= 0 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) <= 0)
        return std::nullopt;
    Octets secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) <= 0) return std::nullopt;
    secret.resize(length);
    return secret;
}

// HMAC-SHA256 with `key` as the HMAC key; called as hmac(salt, input) it is the HKDF extract step.
Octets hmac(const Octets& key, const Octets& data) {
    Octets out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
         &length);
    out.resize(length);
    return out;
}

// HKDF-Expand for at most one block of output.
Octets expand(const Octets& prk, Octets info, std::size_t length) {
    // The single-block expand step is HMAC(prk, info || 0x01) cut to `length`, so `length` may be
    // at most 32, the SHA-256 output size.
    info.push_back(1);
    Octets out = hmac(prk, info);
    out.resize(length);
    return out;
}

// All texts come first and then all byte parts, which is the order every info string here needs.
Octets concat(std::initializer_list<std::string_view> texts, std::initializer_list<const Octets*> parts) {
    Octets out;
    for (auto text : texts)
        out.insert(out.end(), text.begin(), text.end());
    for (const Octets* part : parts)
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

struct Derived {
    Octets key;
    Octets nonce;
};

// The content key and nonce from the ECDH secret (both public keys as the receiver sees them).
Derived derive(const Octets& ecdhSecret, const Octets& authSecret, const Octets& receiverPublic,
               const Octets& senderPublic, const Octets& salt) {
    // Each string_view length counts the trailing NUL: "WebPush: info" is 13 characters, so 14
    // bytes are taken, and the info is that text, the receiver's point and then the sender's
    // point.
    Octets keyInfo = concat({std::string_view("WebPush: info\0", 14)}, {&receiverPublic, &senderPublic});
    // The auth secret acts as the extract salt for the ECDH secret, and the expanded 32 bytes are
    // the input for the second extract with the message's salt.
    Octets ikm = expand(hmac(authSecret, ecdhSecret), keyInfo, 32);
    Octets prk = hmac(salt, ikm);
    // The same key material gives a 16-byte AES-128 key and a 12-byte GCM nonce, separated only by
    // their info texts.
    return {expand(prk, concat({std::string_view("Content-Encoding: aes128gcm\0", 28)}, {}), 16),
            expand(prk, concat({std::string_view("Content-Encoding: nonce\0", 24)}, {}), 12)};
}

Octets publicPoint(EVP_PKEY* key) {
    Octets point(kPointBytes);
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                    &length);
    // The buffer is cut to what the library wrote, so a P-256 key gives its 65-byte point.
    point.resize(length);
    return point;
}

Octets randomOctets(std::size_t count) {
    Octets out(count);
    RAND_bytes(out.data(), static_cast<int>(count));
    return out;
}

std::optional<Octets> fromBase64(std::string_view text) {
    return base64::decode(text);
}

} // namespace

WebPushKeys WebPushKeys::generate() {
    Key key(EVP_EC_gen("P-256"));
    WebPushKeys keys;
    keys.publicKey_ = publicPoint(key.get());
    BIGNUM* scalar = nullptr;
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar);
    keys.privateKey_.assign(kScalarBytes, 0);
    // The scalar is padded on the left to 32 bytes, so a scalar with leading zero bytes still
    // stores at fixed length and passes fromText's size check.
    BN_bn2binpad(scalar, keys.privateKey_.data(), kScalarBytes);
    BN_clear_free(scalar);
    // The 16-byte auth secret comes from the random generator independently of the key pair.
    keys.authSecret_ = randomOctets(kSecretBytes);
    return keys;
}

std::optional<WebPushKeys> WebPushKeys::fromText(std::string_view text) {
    // The text is "scalar point secret" in base64, split at the first two spaces; fewer than two
    // spaces refuses it.
    auto first = text.find(' ');
    auto second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    WebPushKeys keys;
    auto scalar = fromBase64(text.substr(0, first));
    auto point = fromBase64(text.substr(first + 1, second - first - 1));
    auto secret = fromBase64(text.substr(second + 1));
    // Each part is checked: 32-byte scalar, 16-byte secret, and a point and scalar that make a
    // valid key together.
    if (!scalar || !point || !secret || scalar->size() != kScalarBytes || secret->size() != kSecretBytes ||
        !makeKey(*point, &*scalar))
        return std::nullopt;
    keys.privateKey_ = std::move(*scalar);
    keys.publicKey_ = std::move(*point);
    keys.authSecret_ = std::move(*secret);
    return keys;
}

std::string WebPushKeys::toText() const {
    return base64::encode(privateKey_) + " " + base64::encode(publicKey_) + " " + base64::encode(authSecret_);
}

std::optional<std::string> WebPushKeys::decrypt(const Octets& message, std::string* error) const {
    auto fail = [error](const char* why) -> std::optional<std::string> {
        if (error) *error = why;
        return std::nullopt;
    };
    // The shortest acceptable message is the 86-byte header, a 16-byte tag and one byte of
    // plaintext for the delimiter: 103 bytes.
    if (message.size() < kHeaderBytes + kTagBytes + 1) return fail("too short");
    Octets salt(message.begin(), message.begin() + kSaltBytes);
    // The record size is big-endian in bytes 16 to 19, right after the salt.
    std::uint32_t recordSize = (std::uint32_t{message[16]} << 24) | (std::uint32_t{message[17]} << 16) |
                               (std::uint32_t{message[18]} << 8) | message[19];
    // Byte 20 is the key id length; only a 65-byte P-256 point is accepted as key id.
    if (message[20] != kPointBytes) return fail("the key id is no P-256 public key");
    Octets senderPublic(message.begin() + 21, message.begin() + kHeaderBytes);
    std::size_t cipherBytes = message.size() - kHeaderBytes;
    // One record only: it holds the whole ciphertext.
    if (recordSize < kTagBytes + 1 || cipherBytes > recordSize) return fail("more than one record");
    // This installation's own key pair is rebuilt on every call from the stored point and scalar.
    Key own = makeKey(publicKey_, &privateKey_);
    Key sender = makeKey(senderPublic, nullptr);
    if (!own || !sender) return fail("the sender's key is no point of the curve");
    auto secret = sharedSecret(own.get(), sender.get());
    if (!secret) return fail("no shared secret");
    // The derivation gets the points in the receiver's order, own point first, matching what
    // webPushEncrypt uses as the sender.
    Derived derived = derive(*secret, authSecret_, publicKey_, senderPublic, salt);

    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> cipher(EVP_CIPHER_CTX_new());
    const std::uint8_t* data = message.data() + kHeaderBytes;
    std::size_t dataBytes = cipherBytes - kTagBytes;
    // The output buffer is given 16 spare bytes beyond the ciphertext length.
    Octets plain(dataBytes + 16);
    int length = 0, finalLength = 0;
    // The last 16 bytes of the record are the GCM tag; the rest is ciphertext.
    Octets tag(data + dataBytes, data + cipherBytes);
    if (EVP_DecryptInit_ex(cipher.get(), EVP_aes_128_gcm(), nullptr, derived.key.data(),
                           derived.nonce.data()) <= 0 ||
        EVP_DecryptUpdate(cipher.get(), plain.data(), &length, data, static_cast<int>(dataBytes)) <= 0 ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) <= 0 ||
        EVP_DecryptFinal_ex(cipher.get(), plain.data() + length, &finalLength) <= 0)
        return fail("authentication failed");
    plain.resize(static_cast<std::size_t>(length + finalLength));
    // Strip the padding: zeros after the last record's delimiter 2.
    while (!plain.empty() && plain.back() == 0)
        plain.pop_back();
    if (plain.empty() || plain.back() != 2) return fail("no last-record delimiter");
    plain.pop_back();
    return std::string(plain.begin(), plain.end());
}

Octets webPushEncrypt(const Octets& receiverPublicKey, const Octets& authSecret, std::string_view plaintext,
                      const std::optional<Octets>& salt) {
    Key receiver = makeKey(receiverPublicKey, nullptr);
    Key sender(EVP_EC_gen("P-256"));
    if (!receiver || !sender) return {};
    Octets senderPublic = publicPoint(sender.get());
    // A given salt is used as is; otherwise 16 random bytes are taken.
    Octets usedSalt = salt.value_or(randomOctets(kSaltBytes));
    auto secret = sharedSecret(sender.get(), receiver.get());
    if (!secret) return {};
    Derived derived = derive(*secret, authSecret, receiverPublicKey, senderPublic, usedSalt);
    Octets plain(plaintext.begin(), plaintext.end());
    // The delimiter 2 marks the single, last record; no padding is added.
    plain.push_back(2);
    // The record holds the whole text plus tag, so decrypt's one-record check passes: "hi" gives 3
    // plaintext bytes, record size 19 and an output of 86 + 3 + 16 = 105 bytes.
    std::uint32_t recordSize = static_cast<std::uint32_t>(plain.size() + kTagBytes);
    Octets out = usedSalt;
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(recordSize >> shift));
    // The key id length byte is followed by the sender's fresh public point, from which the
    // receiver derives the same secret.
    out.push_back(static_cast<std::uint8_t>(kPointBytes));
    out.insert(out.end(), senderPublic.begin(), senderPublic.end());
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> cipher(EVP_CIPHER_CTX_new());
    Octets sealed(plain.size() + 16);
    int length = 0, finalLength = 0;
    Octets tag(kTagBytes);
    EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_gcm(), nullptr, derived.key.data(), derived.nonce.data());
    EVP_EncryptUpdate(cipher.get(), sealed.data(), &length, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(cipher.get(), sealed.data() + length, &finalLength);
    EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data());
    sealed.resize(static_cast<std::size_t>(length + finalLength));
    out.insert(out.end(), sealed.begin(), sealed.end());
    // The tag goes after the ciphertext, where decrypt reads it as the record's last 16 bytes.
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

} // namespace tessarin::push
