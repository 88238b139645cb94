/*
 * Checks the base64 codec three ways: fixed pairs in both directions, round trips of pseudo-random
 * data, and refusal of non-canonical text. decode returns a value that tests false when it refuses
 * input and compares equal to the bytes when it succeeds.
 */
#include "bridge/Base64.h"

#include <gtest/gtest.h>
#include <random>

namespace tessarin {
namespace {

// Copies each character as a raw byte, so the high bytes in the last vector keep their values.
Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(Base64, KnownVectors) {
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
    // The fixed seed keeps the data reproducible. Lengths 1 to 5 cover every remainder modulo 3,
    // and the larger sizes cover long inputs.
    std::mt19937 rng(7);
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 1000u, 100001u}) {
        Bytes data(n);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(base64::decode(base64::encode(data)), data) << n;
    }
}

TEST(Base64, StrictDecodingRefusesAnythingButCanonicalText) {
    // These are refused: missing or partial padding, padding anywhere but the end, whitespace,
    // characters outside the alphabet, and non-zero leftover bits, as in Zh== and Zm9=.
    for (const char* bad : {"Zg", "Zg=", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm 9", "Zm9-",
                            "Zh==", "Zm9=", "Zm8=Zm8=", "=Zm8"})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}

} // namespace
} // namespace tessarin
