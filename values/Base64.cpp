#include "values/Base64.h"

#include "values/Base64Detail.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// AVX2 code is compiled per function and only run when the CPU has it.
#define TESSARIN_BASE64_AVX2 1
#endif

namespace tessarin::base64 {
namespace {

static_assert(std::endian::native == std::endian::little, "the codec stores words little-endian");

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit group, so one lookup emits two characters.
struct PairTable {
    std::array<std::uint16_t, 4096> pairs{};
    constexpr PairTable() {
        for (unsigned i = 0; i < 4096; ++i) {
            auto hi = static_cast<std::uint8_t>(kAlphabet[i >> 6]);
            auto lo = static_cast<std::uint8_t>(kAlphabet[i & 63]);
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
                shifted[p][c] = ((x >> 16) & 0xff) | (x & 0xff00) | ((x & 0xff) << 16);
            }
        }
    }
};
constexpr DecodeTables kDecode;

inline int valueOf(char c) {
    std::uint32_t v = kDecode.shifted[3][static_cast<std::uint8_t>(c)];
    return v & kInvalid ? -1 : static_cast<int>(v >> 16);
}

// Encodes `n` bytes to (n + 2) / 3 * 4 characters at `o`.
void encodeScalar(const std::uint8_t* in, std::size_t n, char* o) {
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        std::uint32_t x = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::uint16_t a = kPairs.pairs[x >> 12], b = kPairs.pairs[x & 0xfff];
        std::memcpy(o, &a, 2);
        std::memcpy(o + 2, &b, 2);
    }
    if (std::size_t rest = n - i) {
        std::uint32_t x = std::uint32_t{in[i]} << 16;
        if (rest == 2) x |= std::uint32_t{in[i + 1]} << 8;
        o[0] = kAlphabet[(x >> 18) & 63];
        o[1] = kAlphabet[(x >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(x >> 6) & 63] : '=';
        o[3] = '=';
    }
}

#ifdef TESSARIN_BASE64_AVX2
#define AVX2 __attribute__((target("avx2")))

bool cpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Six-bit indices of one 24-byte group (12 bytes per 128-bit lane) in the low six bits of each byte.
AVX2 inline __m256i encodeIndices(__m256i in) {
    // Per 3-byte group b0 b1 b2 make the 32-bit word [b1 b0 b2 b1], so that each 16-bit half holds the
    // bits of two indices and multiplies can move them into place.
    const __m256i shuffle = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, //
                                             1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    in = _mm256_shuffle_epi8(in, shuffle);
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(ac, bd);
}

// Maps indices 0..63 to the alphabet by adding an offset chosen per range: 0..25 -> 'A', 26..51 -> 'a',
// 52..61 -> '0', 62 -> '+', 63 -> '/'.
AVX2 inline __m256i encodeCharacters(__m256i indices) {
    // 0 for 26..51, 1..12 for 52..63, 13 for 0..25: the slot of the offset in the table below.
    __m256i slot = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    const __m256i low = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
    slot = _mm256_or_si256(slot, _mm256_and_si256(low, _mm256_set1_epi8(13)));
    const __m256i offsets =
        _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, //
                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, slot), indices);
}

// Encodes whole 24-byte groups while a 16-byte load at offset 12 stays inside the input; returns the
// number of bytes consumed (a multiple of 24), each producing 32 characters at `o`.
AVX2 std::size_t encodeAvx2(const std::uint8_t* in, std::size_t n, char* o) {
    std::size_t i = 0;
    for (; i + 28 <= n; i += 24, o += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        const __m256i block = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), encodeCharacters(encodeIndices(block)));
    }
    return i;
}

// Decodes 32-character blocks while the 32-byte store (of which 24 bytes are output) fits in `room`.
// Returns the number of characters consumed; `invalid` is set if any of them is outside the alphabet.
AVX2 std::size_t decodeAvx2(const std::uint8_t* in, std::size_t n, std::uint8_t* o, std::size_t room,
                            bool& invalid) {
    // Classification by nibbles: a character is in the alphabet iff the bit sets looked up by its low
    // and high nibble are disjoint.
    const __m256i lowClass = _mm256_setr_epi8(
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a, //
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i highClass = _mm256_setr_epi8(
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, //
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Offset from character to value by high nibble; slot 1 (high nibble 2 minus one) is for '/'.
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, //
                                             0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i slash = _mm256_set1_epi8('/');
    // Within each lane: bytes 2 1 0 of every 32-bit word, then the three 12-byte lanes' results packed.
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    __m256i bad = _mm256_setzero_si256();
    std::size_t i = 0, out = 0;
    for (; i + 32 <= n && out + 32 <= room; i += 32, out += 24) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
        const __m256i low = _mm256_and_si256(text, nibble);
        bad = _mm256_or_si256(
            bad, _mm256_and_si256(_mm256_shuffle_epi8(lowClass, low), _mm256_shuffle_epi8(highClass, high)));
        const __m256i slot = _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high);
        const __m256i values = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, slot));
        // Pairs of six-bit values into 12 bits, then pairs of those into 24 bits per 32-bit word.
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + out), bytes);
    }
    invalid = !_mm256_testz_si256(bad, bad);
    return i;
}

#undef AVX2
#endif

void appendEncodedWith(std::string& out, std::span<const std::uint8_t> bytes, bool vector) {
    const std::size_t n = bytes.size();
    const std::size_t needed = out.size() + (n + 2) / 3 * 4;
    if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity())); // keep appends amortised
    // A chunk at a time through a small buffer, so the result is written once instead of being
    // zero-filled first.
    constexpr std::size_t kChunk = 3072; // bytes, a multiple of three
    char buffer[kChunk / 3 * 4];
    for (std::size_t pos = 0; pos < n; pos += kChunk) {
        const std::uint8_t* in = bytes.data() + pos;
        const std::size_t length = std::min(kChunk, n - pos);
        std::size_t done = 0;
#ifdef TESSARIN_BASE64_AVX2
        if (vector) done = encodeAvx2(in, length, buffer);
#else
        (void)vector;
#endif
        encodeScalar(in + done, length - done, buffer + done / 3 * 4);
        out.append(buffer, (length + 2) / 3 * 4);
    }
}

// Decodes whole quads (`n` a multiple of four) to n / 4 * 3 bytes at `o`, which has room for at least one
// byte more. False if a character is outside the alphabet.
bool decodeQuads(const std::uint8_t* in, std::size_t n, std::uint8_t* o, std::size_t room, bool vector) {
    std::size_t done = 0;
#ifdef TESSARIN_BASE64_AVX2
    if (vector) {
        bool invalid = false;
        done = decodeAvx2(in, n, o, room, invalid);
        if (invalid) return false;
        in += done;
        o += done / 4 * 3;
    }
#else
    (void)vector, (void)room;
#endif
    std::uint32_t invalid = 0;
    for (std::size_t q = done / 4; q < n / 4; ++q, in += 4, o += 3) {
        std::uint32_t v = kDecode.shifted[0][in[0]] | kDecode.shifted[1][in[1]] | kDecode.shifted[2][in[2]] |
                          kDecode.shifted[3][in[3]];
        invalid |= v;
        std::memcpy(o, &v, 4);
    }
    return !(invalid & kInvalid);
}

std::optional<Bytes> decodeWith(std::string_view text, bool vector) {
    const std::size_t n = text.size();
    if (n % 4 != 0) return std::nullopt;
    if (n == 0) return Bytes{};
    std::size_t padding = text[n - 1] == '=' ? (text[n - 2] == '=' ? 2 : 1) : 0;
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t unpadded = n - (padding ? 4 : 0);
    Bytes out;
    out.reserve(n / 4 * 3);
    // A chunk at a time through a small buffer, so the result is written once instead of being
    // zero-filled first. The slack lets both loops store whole words.
    constexpr std::size_t kChunk = 4096; // characters
    std::uint8_t buffer[kChunk / 4 * 3 + 8];
    for (std::size_t pos = 0; pos < unpadded; pos += kChunk) {
        const std::size_t length = std::min(kChunk, unpadded - pos);
        if (!decodeQuads(in + pos, length, buffer, sizeof buffer, vector)) return std::nullopt;
        out.insert(out.end(), buffer, buffer + length / 4 * 3);
    }
    if (padding) {
        in += unpadded;
        int a = valueOf(static_cast<char>(in[0])), b = valueOf(static_cast<char>(in[1]));
        if (a < 0 || b < 0) return std::nullopt;
        if (padding == 2) {
            if (b & 0x0f) return std::nullopt; // non-canonical trailing bits
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
        } else {
            int c = valueOf(static_cast<char>(in[2]));
            if (c < 0 || (c & 0x03)) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
            out.push_back(static_cast<std::uint8_t>(((b & 0x0f) << 4) | (c >> 2)));
        }
    }
    return out;
}

} // namespace

namespace detail {

bool vectorPathAvailable() {
#ifdef TESSARIN_BASE64_AVX2
    return cpuHasAvx2();
#else
    return false;
#endif
}

void appendEncodedScalar(std::string& out, std::span<const std::uint8_t> bytes) {
    appendEncodedWith(out, bytes, false);
}

std::optional<Bytes> decodeScalar(std::string_view text) {
    return decodeWith(text, false);
}

} // namespace detail

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    appendEncoded(out, bytes);
    return out;
}

void appendEncoded(std::string& out, std::span<const std::uint8_t> bytes) {
    appendEncodedWith(out, bytes, detail::vectorPathAvailable());
}

std::optional<Bytes> decode(std::string_view text) {
    return decodeWith(text, detail::vectorPathAvailable());
}

} // namespace tessarin::base64
