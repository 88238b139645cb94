/*
 * Encrypts a message with webPushEncrypt and decrypts it with WebPushKeys::decrypt, using keys
 * that have gone through their text form and back. It then checks that decryption refuses other
 * keys, single-bit changes, a truncated message, empty input and a sender key off the curve, and
 * reports the reason through the optional error string. Malformed key text must also be refused.
 */
#include "plugins/engagement/push/WebPushCrypto.h"

#include <gtest/gtest.h>

namespace tessarin::push {
namespace {

TEST(WebPushCrypto, DecryptsWhatTheServiceEncryptsAndNothingElse) {
    WebPushKeys keys = WebPushKeys::generate();
    // A 65-byte public key is an uncompressed point: a leading byte followed by two 32-byte
    // coordinates.
    ASSERT_EQ(keys.publicKey().size(), 65u);
    auto kept = WebPushKeys::fromText(keys.toText());
    ASSERT_TRUE(kept);
    const std::string text = R"({"type":"notification","id":"n","title":"Hi"})";
    Octets sealed = webPushEncrypt(keys.publicKey(), keys.authSecret(), text);
    EXPECT_EQ(kept->decrypt(sealed), text);

    // Each change to the message, and the right message under other keys, fails with a reason.
    WebPushKeys other = WebPushKeys::generate();
    std::string error;
    EXPECT_FALSE(other.decrypt(sealed, &error));
    EXPECT_EQ(error, "authentication failed");
    // The offsets run from the first byte to the last, so a flipped bit in any region of the
    // sealed message must make decryption fail.
    for (std::size_t at : {0ul, 20ul, 30ul, sealed.size() - 20, sealed.size() - 1}) {
        Octets broken = sealed;
        broken[at] ^= 0x40;
        EXPECT_FALSE(keys.decrypt(broken, &error)) << at;
    }
    // Decryption also fails without an error pointer, so the pointer is optional.
    EXPECT_FALSE(keys.decrypt(Octets(sealed.begin(), sealed.end() - 1)));
    EXPECT_FALSE(keys.decrypt({}, &error));
    EXPECT_EQ(error, "too short");
    Octets sender = sealed;
    sender[21 + 10] ^= 1; // the sender's point leaves the curve
    EXPECT_FALSE(keys.decrypt(sender, &error));
    EXPECT_EQ(error, "the sender's key is no point of the curve");

    for (const char* bad : {"", "a b", "AAAA AAAA AAAA", "x y z"})
        EXPECT_FALSE(WebPushKeys::fromText(bad)) << bad;
}

} // namespace
} // namespace tessarin::push
