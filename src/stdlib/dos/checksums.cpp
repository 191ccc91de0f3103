/*
 * Computes CRC-32 and MD5 and converts Base64, over bytes in memory. The CRC update chooses
 * between a carry-less multiplication path and a table loop; both work on the inverted value, so
 * one can continue where the other stopped. MD5 keeps its running state in the caller's struct:
 * initialise, append as often as needed, then finish once, which pads through the same append. The
 * lookup tables are built at compile time, and the text functions at the end are thin wrappers.
 */
#include "stdlib/dos/checksums.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/byteorder.h"
#include "common/error_codes.h"

namespace tb::stdlib::dos {

namespace {

// Table 0 is the byte-wise table; tables 1-7 let the loop take eight bytes
// per step (slicing-by-8), which gives the same CRC several times faster.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 holds the effect of one byte, shifted out bit by bit with the reflected polynomial. For
// n = 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    // Entry t[k][n] is byte n followed by k zero bytes, each made from the entry one table below.
    // Table 0 must be complete first, since it is looked up at arbitrary indices here.
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

constexpr uint32_t kMD5Init[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

constexpr uint32_t kMD5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// c must be 1 to 31: a count of 0 would shift right by 32, which is undefined. The MD5 steps use 4
// to 23.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Only a is assigned. The callers rotate the argument order instead of moving the four words, so
// after four steps each word is back in its place.
#define MD5_STEP(f, a, b, c, d, x, k, s) a = b + Rotl(a + f(b, c, d) + x + k, s)
// Selects bits of y where x is set and of z elsewhere, without needing a NOT. G is the same
// selection with z as the selector.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Mixes one 64-byte block into the state. The words are read as little-endian on every host, which
// the digest depends on.
void MD5Transform(uint32_t abcd[4], const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
    static constexpr int s1[4] = {7, 12, 17, 22}, s2[4] = {5, 9, 14, 20}, s3[4] = {4, 11, 16, 23},
                         s4[4] = {6, 10, 15, 21};
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_F, a, b, c, d, x[i], kMD5K[i], s1[0]);
        MD5_STEP(MD5_F, d, a, b, c, x[i + 1], kMD5K[i + 1], s1[1]);
        MD5_STEP(MD5_F, c, d, a, b, x[i + 2], kMD5K[i + 2], s1[2]);
        MD5_STEP(MD5_F, b, c, d, a, x[i + 3], kMD5K[i + 3], s1[3]);
    }
    for (int i = 16; i < 32; i += 4) {
        // The rounds differ in the order they read the words. Here i = 16 gives (5 * 16 + 1) & 15
        // = 1, then 6, 11 and 0.
        MD5_STEP(MD5_G, a, b, c, d, x[(5 * i + 1) & 15], kMD5K[i], s2[0]);
        MD5_STEP(MD5_G, d, a, b, c, x[(5 * (i + 1) + 1) & 15], kMD5K[i + 1], s2[1]);
        MD5_STEP(MD5_G, c, d, a, b, x[(5 * (i + 2) + 1) & 15], kMD5K[i + 2], s2[2]);
        MD5_STEP(MD5_G, b, c, d, a, x[(5 * (i + 3) + 1) & 15], kMD5K[i + 3], s2[3]);
    }
    for (int i = 32; i < 48; i += 4) {
        // Word order 5, 8, 11, 14 for the first four steps: (3 * 32 + 5) & 15 = 5.
        MD5_STEP(MD5_H, a, b, c, d, x[(3 * i + 5) & 15], kMD5K[i], s3[0]);
        MD5_STEP(MD5_H, d, a, b, c, x[(3 * (i + 1) + 5) & 15], kMD5K[i + 1], s3[1]);
        MD5_STEP(MD5_H, c, d, a, b, x[(3 * (i + 2) + 5) & 15], kMD5K[i + 2], s3[2]);
        MD5_STEP(MD5_H, b, c, d, a, x[(3 * (i + 3) + 5) & 15], kMD5K[i + 3], s3[3]);
    }
    for (int i = 48; i < 64; i += 4) {
        // Word order 0, 7, 14, 5 for the first four steps: (7 * 48) & 15 = 0.
        MD5_STEP(MD5_I, a, b, c, d, x[(7 * i) & 15], kMD5K[i], s4[0]);
        MD5_STEP(MD5_I, d, a, b, c, x[(7 * (i + 1)) & 15], kMD5K[i + 1], s4[1]);
        MD5_STEP(MD5_I, c, d, a, b, x[(7 * (i + 2)) & 15], kMD5K[i + 2], s4[2]);
        MD5_STEP(MD5_I, b, c, d, a, x[(7 * (i + 3)) & 15], kMD5K[i + 3], s4[3]);
    }
    // The state from before the block is added back, modulo 2^32, so each block's result depends
    // on all the blocks before it.
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = int8_t(i);
    // Padding gets 64, apart from the valid values 0 to 63 and the -1 of foreign characters.
    // Masked with 63 it becomes 0, so it adds no bits to a group.
    t['='] = 64;
    return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TB_CRC_FOLD 1
// CRC-32 by carry-less multiplication: 64-byte blocks are folded four lanes
// at a time, then to one 128-bit lane, reduced to 64 and 32 bits, and the
// last step is a Barrett reduction. The constants are powers of x modulo
// the polynomial in the bit-reflected domain (k1..k5), the polynomial
// itself and its Barrett quotient. Takes and returns the inverted state;
// len is a multiple of 16 and at least 64.
#define TB_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))
TB_FOLD_TARGET inline __m128i Load16(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }
// x * k (both halves) added to the next 128 bits.
TB_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    // The low halves (0x00) and high halves (0x11) are multiplied separately, because they lie at
    // different distances from the data they are folded onto; hence two constants in each k.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

TB_FOLD_TARGET uint32_t CrcFold(const uint8_t* p, size_t len, uint32_t state) {
    alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124, 0};
    alignas(16) static const uint64_t poly[2] = {0x01db710641, 0x01f7011641};
    // The state goes into the first four bytes, just as the table loop combines it with its next
    // input.
    __m128i a = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(int(state)));
    __m128i b = Load16(p + 16), c = Load16(p + 32), d = Load16(p + 48);
    p += 64;
    len -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    // Each lane moves 64 bytes ahead per round, so the four never depend on each other within the
    // loop.
    for (; len >= 64; p += 64, len -= 64) {
        a = Fold(a, k, Load16(p));
        b = Fold(b, k, Load16(p + 16));
        c = Fold(c, k, Load16(p + 32));
        d = Fold(d, k, Load16(p + 48));
    }
    // From here a fold moves only 16 bytes ahead, which needs the other pair of constants. The
    // lanes must be joined in the order a to d, as that is their order in the data.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    a = Fold(a, k, b);
    a = Fold(a, k, c);
    a = Fold(a, k, d);
    for (; len >= 16; p += 16, len -= 16) a = Fold(a, k, Load16(p));
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    // 128 to 64 bits: the low half is multiplied by the high constant of k, which still holds
    // k3k4, and added to the upper half.
    a = _mm_xor_si128(_mm_srli_si128(a, 8), _mm_clmulepi64_si128(a, k, 0x10));
    const __m128i k5 = _mm_load_si128(reinterpret_cast<const __m128i*>(k5k0));
    a = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(a, low32), k5, 0x00), _mm_srli_si128(a, 4));
    const __m128i pm = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    // t is the multiple of the polynomial that cancels the low 32 bits of a. After the XOR the
    // remainder stands in the second 32-bit element, which is the one extracted.
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(a, low32), pm, 0x10), low32);
    a = _mm_xor_si128(a, _mm_clmulepi64_si128(t, pm, 0x00));
    return uint32_t(_mm_extract_epi32(a, 1));
}

// Must be asked before CrcFold runs, since that is built for instructions the processor may lack.
// The answer is found once and kept.
bool HaveCrcFold() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

}  // namespace

const uint32_t* Crc32Table() { return kCrc[0].data(); }

// Takes and returns the finished CRC, so a result can be passed back in to continue with more
// data.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
#ifdef TB_CRC_FOLD
    if (length >= 64 && HaveCrcFold()) {
        // The fold takes whole 16-byte units and the table loop the rest: of 100 bytes, 96 are
        // folded and 4 go through the table.
        const size_t blocks = length & ~size_t(15);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        crc = ~CrcFold(p, blocks, ~crc);
        return Crc32UpdateTable(crc, p + blocks, length - blocks);
    }
#endif
    return Crc32UpdateTable(crc, data, length);
}

uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    while (length >= 8) {
        // The state only reaches the first four of the eight bytes. The first byte has seven more
        // after it and so uses table 7, the last uses table 0.
        const uint32_t lo = LoadLE32(p) ^ c, hi = LoadLE32(p + 4);
        c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
            kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) c = kCrc[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

// The buffer needs no clearing, because the count alone tells how many of its bytes are valid.
void MD5Init(MD5State* s) {
    s->count[0] = s->count[1] = 0;
    std::memcpy(s->abcd, kMD5Init, sizeof kMD5Init);
}

void MD5Append(MD5State* s, const void* data, size_t length) {
    if (length == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The count is in bits, so this is the number of bytes waiting in the buffer. It must be taken
    // before the count is raised below.
    size_t offset = (s->count[0] >> 3) & 63;
    const uint64_t bits = (uint64_t(s->count[1]) << 32 | s->count[0]) + uint64_t(length) * 8;
    s->count[0] = uint32_t(bits);
    s->count[1] = uint32_t(bits >> 32);
    if (offset) {
        // Tops up a partly filled buffer first. With 10 bytes waiting and 60 arriving, 54 complete
        // the block and the last 6 start the next one.
        const size_t take = offset + length > 64 ? 64 - offset : length;
        std::memcpy(s->buffer + offset, p, take);
        if (offset + take < 64) return;
        p += take;
        length -= take;
        MD5Transform(s->abcd, s->buffer);
    }
    // Whole blocks straight from the caller's bytes (the transform loads
    // them byte-wise, so their alignment does not matter).
    for (; length >= 64; p += 64, length -= 64) MD5Transform(s->abcd, p);
    // The remainder goes to the start of the buffer, where the next call finds it through the
    // count.
    if (length) std::memcpy(s->buffer, p, length);
}

void MD5Finish(MD5State* s, uint8_t digest[16]) {
    uint8_t lengthBytes[8];
    // The length is saved before padding, because the appends below raise the count too.
    StoreLE32(lengthBytes, s->count[0]);
    StoreLE32(lengthBytes + 4, s->count[1]);
    static const uint8_t kPad[64] = {0x80};
    const size_t used = (s->count[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, so that the 8 length bytes complete a block. With 55 bytes used
    // this adds 1; with 56 it adds 64, the largest amount and the full size of kPad.
    MD5Append(s, kPad, (used < 56 ? 56 : 120) - used);
    MD5Append(s, lengthBytes, 8);
    for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, s->abcd[i]);
}

std::string DigestHex(const uint8_t digest[16]) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

std::string MD5Hex(const void* data, size_t length) {
    MD5State s;
    MD5Init(&s);
    MD5Append(&s, data, length);
    uint8_t digest[16];
    MD5Finish(&s, digest);
    return DigestHex(digest);
}

std::string Base64Encode(const void* data, size_t length, bool fileForm) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const size_t chars = (length + 2) / 3 * 4;
    std::string out;
    out.reserve(chars + (fileForm ? chars / kBase64LineLength : 0));
    size_t column = 0;
    auto put = [&](char c) {
        // The break is written before the character that would overflow the line, so the output
        // never ends with a newline.
        if (fileForm && column == kBase64LineLength) {
            out.push_back('\n');
            column = 0;
        }
        out.push_back(c);
        ++column;
    };
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = length - i < 3 ? length - i : 3;
        // Absent bytes count as zero and their characters become padding. The single byte 0x41
        // gives the indices 16 and 16, hence QQ==.
        const uint32_t b0 = p[i], b1 = n > 1 ? p[i + 1] : 0, b2 = n > 2 ? p[i + 2] : 0;
        put(kAlphabet[b0 >> 2]);
        put(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        put(n > 1 ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        put(n > 2 ? kAlphabet[b2 & 63] : '=');
    }
    return out;
}

// Characters up to the space are skipped wherever they stand. On an error, out keeps the bytes
// decoded so far.
ErrorCode Base64Decode(std::string_view text, std::string* out) {
    out->clear();
    int group[4];
    int n = 0;
    for (unsigned char c : text) {
        if (c <= 32) continue;
        const int v = kDecode[c];
        if (v < 0) return ERR_BADBASE64;
        group[n++] = v;
        if (n < 4) continue;
        n = 0;
        const uint32_t bits = uint32_t(group[0] & 63) << 18 | uint32_t(group[1] & 63) << 12 |
                              uint32_t(group[2] & 63) << 6 | uint32_t(group[3] & 63);
        // For QQ== the bits are 0x410000, so this writes 0x41 and the padding check below ends the
        // decoding.
        out->push_back(char(bits >> 16));
        if (group[2] == 64) return ERR_NONE;  // a padded group ends the text
        out->push_back(char(bits >> 8));
        if (group[3] == 64) return ERR_NONE;
        out->push_back(char(bits));
    }
    // Leftover characters that do not fill a group of four are an error: padding may not be left
    // out.
    return n == 0 ? ERR_NONE : ERR_BADBASE64;
}

// Empty text is refused and hex is left untouched.
ErrorCode TextMD5Hex(std::string_view text, std::string* hex) {
    if (text.empty()) return ERR_WRONGUSAGE;
    *hex = MD5Hex(text.data(), text.size());
    return ERR_NONE;
}

ErrorCode TextCrc32(std::string_view text, uint32_t* crc) {
    if (text.empty()) return ERR_WRONGUSAGE;
    *crc = Crc32(text.data(), text.size());
    return ERR_NONE;
}

// When decoding, an error is not reported: the result is whatever was decoded before it.
std::string Base64Text(std::string_view text, bool encode) {
    if (encode) return Base64Encode(text.data(), text.size(), false);
    std::string out;
    (void)Base64Decode(text, &out);
    return out;
}

}  // namespace tb::stdlib::dos
