#pragma once
// Web Push message encryption (RFC 8291 over the aes128gcm content coding of RFC 8188): this
// installation's P-256 key pair and 16-byte authentication secret, and decryption of what the push service
// sends. A message is salt (16) | record size (4) | key id length (1) | the sender's public key (65) | one
// record (ciphertext with its 16-byte tag) whose plaintext ends in the delimiter 2 and zero padding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::push {

using Octets = std::vector<std::uint8_t>;

class WebPushKeys {
public:
    // A new key pair and secret.
    static WebPushKeys generate();
    // Keys kept as text by toText(); nothing when the text does not hold a valid pair.
    static std::optional<WebPushKeys> fromText(std::string_view text);
    std::string toText() const;

    const Octets& publicKey() const { return publicKey_; } // uncompressed point, 65 bytes
    const Octets& authSecret() const { return authSecret_; }

    // The plaintext, or nothing (with the reason in `error`) for a message that does not decrypt.
    std::optional<std::string> decrypt(const Octets& message, std::string* error = nullptr) const;

private:
    Octets privateKey_; // the scalar, 32 bytes
    Octets publicKey_;
    Octets authSecret_;
};

// Encrypts `plaintext` for a receiver the way a push service does (tests, tools and benchmarks); `salt` and
// the sender's key are drawn at random unless given.
Octets webPushEncrypt(const Octets& receiverPublicKey, const Octets& authSecret, std::string_view plaintext,
                      const std::optional<Octets>& salt = std::nullopt);

} // namespace tessarin::push
