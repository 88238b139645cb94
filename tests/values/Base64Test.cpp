/*
 * Checks the base64 codec: fixed vectors, random round trips, strict refusal of non-canonical
 * text, and agreement between the public functions and the portable routines in base64::detail.
 * The public functions use the vector path when the CPU allows. Random data comes from fixed-seed
 * generators so failures reproduce, and tests that need the vector path skip on CPUs without it.
 */
#include "values/Base64.h"

#include "values/Base64Detail.h"

#include <cctype>
#include <gtest/gtest.h>
#include <random>

namespace tessarin {
namespace {

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(Base64, KnownVectors) {
    // Lengths 0 to 6 cover every remainder modulo three: 1 and 4 bytes end in two '=', 2 and 5 in
    // one, 3 and 6 in none.
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"},
                                                           {"\xff\xfe\xfd", "//79"}};
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64::decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, RoundTripsRandomBytesOfEveryLengthClass) {
    std::mt19937 rng(7);
    // Each remainder modulo three, sizes around 64, and 100001 bytes, which spans many of the
    // encoder's 3072-byte chunks.
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 1000u, 100001u}) {
        Bytes data(n);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(base64::decode(base64::encode(data)), data) << n;
    }
}

TEST(Base64, StrictDecodingRefusesAnythingButCanonicalText) {
    // Wrong length, too much padding, padding inside the text, characters outside the alphabet,
    // and "Zh==" and "Zm9=", whose last character carries non-zero bits that a canonical encoder
    // leaves zero.
    for (const char* bad : {"Zg", "Zg=", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm 9", "Zm9-",
                            "Zh==", "Zm9=", "Zm8=Zm8=", "=Zm8"})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}

// The public functions take the vector path when the CPU allows; these check it against the portable one.

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    Bytes data(n);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    return data;
}

std::string scalarEncoding(const Bytes& data) {
    std::string out;
    base64::detail::appendEncodedScalar(out, data);
    return out;
}

TEST(Base64, VectorPathMatchesPortablePathOnRandomBytes) {
    if (!base64::detail::vectorPathAvailable()) GTEST_SKIP() << "no vector path on this CPU";
    std::mt19937 rng(11);
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 200; ++n)
        sizes.push_back(n);
    // These byte counts exceed one 3072-byte encoder chunk and give texts longer than one
    // 4096-character decoder chunk.
    for (std::size_t n : {4095u, 4096u, 4097u, (1u << 20) + 1})
        sizes.push_back(n);
    for (std::size_t n : sizes) {
        const Bytes data = randomBytes(rng, n);
        const std::string text = scalarEncoding(data);
        ASSERT_EQ(base64::encode(data), text) << n;
        // The prefix checks that appendEncoded keeps existing text and writes after it.
        std::string appended = "prefix";
        base64::appendEncoded(appended, data);
        ASSERT_EQ(appended, "prefix" + text) << n;
        ASSERT_EQ(base64::decode(text), data) << n;
        ASSERT_EQ(base64::detail::decodeScalar(text), data) << n;
        if (n < 4095) continue;
        // Corruption at chunk and block boundaries deep inside long text.
        for (std::size_t pos :
             {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, text.size() / 2 + 1, text.size() - 5}) {
            std::string bad = text;
            bad[pos] = '*';
            EXPECT_FALSE(base64::decode(bad)) << n << " at " << pos;
            EXPECT_FALSE(base64::detail::decodeScalar(bad)) << n << " at " << pos;
        }
    }
}

// Every byte value at every position of texts long enough for several vector blocks, ending in each
// padding form: both paths must agree, refuse anything outside the alphabet before the final quad, and
// accept only text that re-encodes to itself.
TEST(Base64, EverySingleCharacterCorruptionIsJudgedAlikeByBothPaths) {
    std::mt19937 rng(5);
    // 192, 191 and 190 bytes all give 256 characters, ending with no '=', one '=' and two '='
    // respectively.
    for (std::size_t n : {192u, 191u, 190u}) {
        const std::string text = scalarEncoding(randomBytes(rng, n));
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            // Only the last four characters may be '=', so characters outside the alphabet there
            // are not required to be refused; the re-encoding check below still judges them.
            const bool finalQuad = pos + 4 >= text.size();
            for (int c = 0; c < 256; ++c) {
                std::string bad = text;
                bad[pos] = static_cast<char>(c);
                const auto vector = base64::decode(bad), scalar = base64::detail::decodeScalar(bad);
                ASSERT_EQ(vector, scalar) << "length " << n << " position " << pos << " byte " << c;
                const bool inAlphabet = std::isalnum(c) || c == '+' || c == '/';
                if (!inAlphabet && !finalQuad) {
                    ASSERT_FALSE(vector) << pos << " byte " << c;
                }
                // Accepted text must re-encode to exactly the input, so a character with stray
                // trailing bits is never accepted.
                if (vector) {
                    ASSERT_EQ(base64::encode(*vector), bad) << pos << " byte " << c;
                }
            }
        }
    }
}

TEST(Base64, NonCanonicalPaddingIsRefusedAfterALongPrefix) {
    // 96 bytes give 128 characters, four 32-character vector blocks.
    const std::string prefix = scalarEncoding(Bytes(96, 0xa5)); // several vector blocks
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t v = 0; v < 64; ++v) {
        const std::string one = prefix + "Q" + alphabet[v] + "==", two = prefix + "QU" + alphabet[v] + "=";
        // With two '=', only second characters whose low four bits are zero (A, Q, g, w) decode.
        // With one '=', the third character needs its low two bits zero, which 16 of the 64 have.
        EXPECT_EQ(base64::decode(one).has_value(), (v & 0x0f) == 0) << one;
        EXPECT_EQ(base64::decode(two).has_value(), (v & 0x03) == 0) << two;
    }
    for (const char* tail : {"Q===", "====", "QQ=Q", "=QQQ", "Q=Q=", "QQ==QQ=="})
        EXPECT_FALSE(base64::decode(prefix + tail)) << tail;
    // Dropping the first quad and adding four characters keeps the length at 128, a multiple of
    // four, so only the misplaced '=' can reject it.
    EXPECT_FALSE(base64::decode(prefix.substr(4) + "==" + prefix.substr(0, 2))); // padding in the middle
}

} // namespace
} // namespace tessarin
