/*
 * Encodes bytes as standard base64 with '=' padding and decodes it back strictly: the length must
 * be a multiple of four, and a padded quad's unused trailing bits must be zero. Encoding splits
 * each 3-byte group into two 12-bit halves and looks each half up in a pair table built at compile
 * time, which yields two characters per lookup. Decoding ORs four per-position tables so that each
 * quad becomes three bytes in a single 32-bit store. Whether any character was invalid is checked
 * only once, after the loop.
 */
#include "bridge/Base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace tessarin::base64 {
namespace {

// Both tables rely on memcpy of an integer writing its low byte first; on a big-endian machine
// characters and bytes would come out swapped.
static_assert(std::endian::native == std::endian::little, "the codec stores words little-endian");

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit group, so one lookup emits two characters.
struct PairTable {
    std::array<std::uint16_t, 4096> pairs{};
    constexpr PairTable() {
        for (unsigned i = 0; i < 4096; ++i) {
            auto hi = static_cast<std::uint8_t>(kAlphabet[i >> 6]);
            auto lo = static_cast<std::uint8_t>(kAlphabet[i & 63]);
            // The first character goes in the low byte so that memcpy writes it first. For
            // example, i = 65 (000001 000001) stores 'B' in both bytes.
            pairs[i] = static_cast<std::uint16_t>(hi | (lo << 8)); // little-endian byte order in memory
        }
    }
};
constexpr PairTable kPairs;

// For each position in a quad, the character's six bits already shifted into their place in the output
// bytes (laid out little-endian), or kInvalid.
constexpr std::uint32_t kInvalid = 0x01000000;
struct DecodeTables {
    std::array<std::array<std::uint32_t, 256>, 4> shifted{};
    constexpr DecodeTables() {
        for (auto& table : shifted)
            table.fill(kInvalid);
        for (unsigned v = 0; v < 64; ++v) {
            auto c = static_cast<std::uint8_t>(kAlphabet[v]);
            // 24 bits b0 b1 b2 in big-endian order = v0<<18 | v1<<12 | v2<<6 | v3; store byte-swapped so the
            // little-endian store writes b0 first.
            std::uint32_t bits[4] = {v << 18, v << 12, v << 6, v};
            for (int p = 0; p < 4; ++p) {
                std::uint32_t x = bits[p];
                // This swaps bytes 0 and 2 of the 24-bit value. For example, v = 1 at position 3
                // gives x = 1, stored as 0x010000, so memcpy writes 00 00 01 and the value lands
                // in the third output byte.
                shifted[p][c] = ((x >> 16) & 0xff) | (x & 0xff00) | ((x & 0xff) << 16);
            }
        }
    }
};
constexpr DecodeTables kDecode;

inline int valueOf(char c) {
    // Position 3 holds the value unshifted, which the swap moves into bits 16 to 23, so v >> 16
    // recovers it.
    std::uint32_t v = kDecode.shifted[3][static_cast<std::uint8_t>(c)];
    return v & kInvalid ? -1 : static_cast<int>(v >> 16);
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    appendEncoded(out, bytes);
    return out;
}

void appendEncoded(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    const std::size_t start = out.size();
    // Every three input bytes, or a 1- or 2-byte tail, take four characters; n = 4 gives (6 / 3) *
    // 4 = 8.
    out.resize(start + (n + 2) / 3 * 4);
    const std::uint8_t* in = bytes.data();
    char* o = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        std::uint32_t x = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        // The top 12 bits give the first two characters and the low 12 bits give the last two.
        std::uint16_t a = kPairs.pairs[x >> 12], b = kPairs.pairs[x & 0xfff];
        std::memcpy(o, &a, 2);
        std::memcpy(o + 2, &b, 2);
    }
    // For a 1-byte tail, only the top 12 bits are used and the quad ends with "=="; a 2-byte tail
    // uses 18 bits and ends with one '='.
    if (std::size_t rest = n - i) {
        std::uint32_t x = std::uint32_t{in[i]} << 16;
        if (rest == 2) x |= std::uint32_t{in[i + 1]} << 8;
        o[0] = kAlphabet[(x >> 18) & 63];
        o[1] = kAlphabet[(x >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(x >> 6) & 63] : '=';
        o[3] = '=';
    }
}

std::optional<Bytes> decode(std::string_view text) {
    const std::size_t n = text.size();
    // A length such as 5 or 6 can never come from encode, so it is rejected before any table
    // lookup.
    if (n % 4 != 0) return std::nullopt;
    if (n == 0) return Bytes{};
    // n is at least 4 here, so reading text[n - 2] stays in range.
    std::size_t padding = text[n - 1] == '=' ? (text[n - 2] == '=' ? 2 : 1) : 0;
    // One spare byte: the loop stores four bytes for every three it produces.
    Bytes out(n / 4 * 3 + 1);
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    std::uint8_t* o = out.data();
    // The padded last quad is decoded separately because '=' maps to kInvalid in every table.
    const std::size_t fullQuads = n / 4 - (padding ? 1 : 0);
    std::uint32_t invalid = 0;
    for (std::size_t q = 0; q < fullQuads; ++q, in += 4, o += 3) {
        std::uint32_t v = kDecode.shifted[0][in[0]] | kDecode.shifted[1][in[1]] | kDecode.shifted[2][in[2]] |
                          kDecode.shifted[3][in[3]];
        // kInvalid lies above the 24 data bits, so a bad character in any quad sets it; bytes
        // already written for bad input are discarded by the nullopt return.
        invalid |= v;
        std::memcpy(o, &v, 4);
    }
    if (invalid & kInvalid) return std::nullopt;
    if (padding) {
        int a = valueOf(static_cast<char>(in[0])), b = valueOf(static_cast<char>(in[1]));
        if (a < 0 || b < 0) return std::nullopt;
        // "==" leaves 12 bits: one byte made from a's six bits and b's top two.
        if (padding == 2) {
            if (b & 0x0f) return std::nullopt; // non-canonical trailing bits
            *o++ = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        } else {
            int c = valueOf(static_cast<char>(in[2]));
            // Three characters carry 18 bits, which make two bytes; c's low two bits are unused
            // and must be zero.
            if (c < 0 || (c & 0x03)) return std::nullopt;
            *o++ = static_cast<std::uint8_t>((a << 2) | (b >> 4));
            *o++ = static_cast<std::uint8_t>(((b & 0x0f) << 4) | (c >> 2));
        }
    }
    // This drops the spare byte and any unused room. For example, "QQ==" allocates 4 bytes, writes
    // 1 and ends with size 1.
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

} // namespace tessarin::base64
