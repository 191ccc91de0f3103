// The ripple and swirl kernels pinned bit for bit: every output byte
// (pixels, mask, alpha) of a table of runs over noise pictures goes into one
// hash per run, so a faster kernel must reproduce the same frames in both
// pixel sizes, as a filter and as a transition, with and without planes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/pixel_format.h"
#include "gfx/raster/effects.h"

namespace {

using namespace tb::gfx;

// FNV-1a: xor in a byte, then multiply modulo 2^64. The running hash comes in as h, so callers
// start it with the offset basis 0xcbf29ce484222325 and chain buffers by passing the last result
// on. The order of bytes and buffers counts, and an empty buffer returns h unchanged.
uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Xorshift generator: the seed must not be 0, since 0 stays 0 through the shifts and the picture
// would be blank. Narrowing to T keeps the low bits, so a 16-bit picture is the low half of the
// 32-bit one for the same size and seed.
template <typename T>
std::vector<T> Noise(int32_t w, int32_t h, uint32_t seed) {
    std::vector<T> v(size_t(w) * h);
    uint32_t s = seed;
    for (T& p : v) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        p = T(s);
    }
    return v;
}

// Takes bits 16 to 23 of a linear congruential generator, because its lowest bits repeat after a
// few steps. Unlike Noise it accepts seed 0.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t s = seed;
    for (uint8_t& b : v) {
        s = s * 1103515245u + 12345u;
        b = uint8_t(s >> 16);
    }
    return v;
}

// Gives the four planes their own seeds, seed to seed + 3, so that mixing them up shows in the
// hash. Alpha rows are w bytes; mask rows are rounded up to 16 pixels, so w = 61 gives (61 + 15) /
// 16 * 2 = 8 bytes, and the 3 unused bits per row of mask are hashed as well.
struct Planes {
    // Declared before the vectors because members are initialised in declaration order and the
    // mask sizes use maskBpr.
    int32_t w, h, maskBpr;
    std::vector<uint8_t> maskSrc, mask, alphaSrc, alpha;
    Planes(int32_t w_, int32_t h_, uint32_t seed)
        : w(w_), h(h_), maskBpr((w_ + 15) / 16 * 2), maskSrc(Bytes(size_t(maskBpr) * h_, seed)),
          mask(Bytes(size_t(maskBpr) * h_, seed + 1)), alphaSrc(Bytes(size_t(w_) * h_, seed + 2)),
          alpha(Bytes(size_t(w_) * h_, seed + 3)) {}
};

// What a run draws with besides the pixels.
enum PlaneUse { kNone, kMask, kOwnMask, kAlpha, kTransitionAlpha };

// One row of kRipples, filled by position, so the field order must match the rows. The filter rows
// pass step -1 with halfSteps 0; the transition rows pass a step between 1 and 2 * halfSteps - 1
// and leave amplitude and phase at 0.
struct RippleRun {
    int32_t w, h, cx, cy, damping;
    double wavelength, amplitude, phase;
    int32_t step, halfSteps;
    bool second, reverse;
    PlaneUse planes;
};

// Draws one run and hashes the destination, mask, alpha and cursor in that order. T has to fit
// format: uint32_t for 4-byte pixels, uint16_t for 2-byte ones.
template <typename T>
uint64_t RunRipple(const RippleRun& c, uint32_t format) {
    // dest starts as noise rather than zeros, so a pixel that the kernel newly skips, or newly
    // writes, alters the hash.
    auto src = Noise<T>(c.w, c.h, 7), second = Noise<T>(c.w, c.h, 11), dest = Noise<T>(c.w, c.h, 13);
    Planes pl(c.w, c.h, 17);
    std::vector<int32_t> distances(size_t(c.w) * c.h);
    std::vector<double> sine(kTrigTableSize);
    RippleRecord r;
    r.src = reinterpret_cast<const uint8_t*>(src.data());
    r.srcModulo = c.w;
    r.second = c.second ? reinterpret_cast<const uint8_t*>(second.data()) : nullptr;
    r.secondModulo = c.w;
    r.dest = reinterpret_cast<uint8_t*>(dest.data());
    r.destModulo = c.w;
    r.distances = distances.data();
    r.sine = sine.data();
    r.width = c.w;
    r.height = c.h;
    r.centreX = c.cx;
    r.centreY = c.cy;
    // Runs after the table buffers, size and centre are set and before the wave settings, which it
    // therefore cannot depend on.
    WaterRippleTables(&r);
    r.wavelength = c.wavelength;
    r.amplitude = c.amplitude;
    r.amplitudePerStep = 0.05;
    r.halfSteps = c.halfSteps;
    r.phase = c.phase;
    r.dampingRadius = c.damping;
    r.format = format;
    r.reverse = c.reverse ? 1 : 0;
    // kMask passes source and destination masks, kOwnMask the destination mask alone; kAlpha
    // passes the destination alpha alone, and kTransitionAlpha adds a source alpha.
    if (c.planes == kMask || c.planes == kOwnMask) {
        r.srcMask = c.planes == kMask ? pl.maskSrc.data() : nullptr;
        r.srcMaskBytesPerRow = pl.maskBpr;
        r.mask = pl.mask.data();
        r.maskBytesPerRow = pl.maskBpr;
    } else if (c.planes == kAlpha || c.planes == kTransitionAlpha) {
        if (c.planes == kTransitionAlpha) {
            r.alphaSource = pl.alphaSrc.data();
            r.alphaSourceBytesPerRow = c.w;
        }
        r.alpha = pl.alpha.data();
        r.alphaBytesPerRow = c.w;
    }
    if (sizeof(T) == 4) WaterRipple32(&r, c.step);
    else WaterRipple16(&r, c.step);
    uint64_t hsh = Fnv(0xcbf29ce484222325ull, dest.data(), dest.size() * sizeof(T));
    hsh = Fnv(hsh, pl.mask.data(), pl.mask.size());
    hsh = Fnv(hsh, pl.alpha.data(), pl.alpha.size());
    // The cursor left in the record counts as output too. Its raw bytes are hashed, so a change of
    // its width would change the ripple hashes.
    return Fnv(hsh, &r.cursor, sizeof r.cursor);
}

// Row i belongs to entry i of kRipple32 and kRipple16, so a row added or moved here needs the same
// change in both.
const RippleRun kRipples[] = {
    // The static ripple of the filter.
    {61, 37, 30, 18, 30, 2.0, 0.5, 0.0, -1, 0, false, false, kNone},
    {61, 37, 30, 18, 30, 16.0, 3.0, 1.7, -1, 0, false, false, kMask},
    {61, 37, 0, 0, 0, 5.0, -2.0, 0.3, -1, 0, false, false, kOwnMask},
    {37, 61, 5, 50, 12, 0.5, 40.0, -9.0, -1, 0, false, false, kAlpha},
    {64, 48, 32, 24, 32, 0.0, 1.0, 0.0, -1, 0, false, false, kNone},   // no wavelength: 1
    {64, 48, 32, 24, 32, 8.0, 1e12, 0.0, -1, 0, false, false, kNone},  // a huge amplitude saturates
    // Transition steps of a 2 x 12 step run, wavelengths 32 and 8.
    {67, 41, 33, 20, 33, 32.0, 0, 0, 1, 12, true, false, kNone},
    {67, 41, 33, 20, 33, 32.0, 0, 0, 5, 12, true, false, kNone},
    {67, 41, 33, 20, 33, 8.0, 0, 0, 12, 12, true, false, kNone},
    {67, 41, 33, 20, 33, 8.0, 0, 0, 23, 12, true, false, kNone},
    {41, 67, 20, 33, 33, 16.0, 0, 0, 7, 12, false, false, kTransitionAlpha},
    {41, 67, 20, 33, 33, 64.0, 0, 0, 17, 12, false, true, kTransitionAlpha},
    {200, 120, 100, 60, 100, 32.0, 0, 0, 25, 50, true, false, kNone},
    // Larger pictures: a centre outside (distances beyond the per-step
    // table) and a layer canvas step.
    {1100, 900, 1500, -200, 700, 32.0, 0, 0, 9, 20, true, false, kNone},
    {1283, 721, 641, 360, 641, 8.0, 0, 0, 33, 50, false, false, kTransitionAlpha},
};

// degrees goes straight to the kernel as an argument; the rows cover 0, negative angles and angles
// beyond a full turn, up to 712.
struct SwirlRun {
    int32_t w, h, degrees;
    bool second, reverse;
    PlaneUse planes;
};

// Same scheme as RunRipple with other seeds, and no cursor in the hash. SwirlTables runs with the
// sine and cosine buffers set but before width and height, so its tables cannot depend on the
// picture size.
template <typename T>
uint64_t RunSwirl(const SwirlRun& c, uint32_t format) {
    auto src = Noise<T>(c.w, c.h, 23), second = Noise<T>(c.w, c.h, 29), dest = Noise<T>(c.w, c.h, 31);
    Planes pl(c.w, c.h, 37);
    std::vector<double> sine(kTrigTableSize), cosine(kTrigTableSize);
    SwirlRecord r;
    r.src = reinterpret_cast<const uint8_t*>(src.data());
    r.srcModulo = c.w;
    r.second = c.second ? reinterpret_cast<const uint8_t*>(second.data()) : nullptr;
    r.secondModulo = c.w;
    r.dest = reinterpret_cast<uint8_t*>(dest.data());
    r.destModulo = c.w;
    r.sine = sine.data();
    r.cosine = cosine.data();
    SwirlTables(&r);
    r.width = c.w;
    r.height = c.h;
    r.format = format;
    r.reverse = c.reverse ? 1 : 0;
    if (c.planes == kMask || c.planes == kOwnMask) {
        r.srcMask = c.planes == kMask ? pl.maskSrc.data() : nullptr;
        r.srcMaskBytesPerRow = pl.maskBpr;
        r.mask = pl.mask.data();
        r.maskBytesPerRow = pl.maskBpr;
    } else if (c.planes == kAlpha || c.planes == kTransitionAlpha) {
        if (c.planes == kTransitionAlpha) {
            r.alphaSource = pl.alphaSrc.data();
            r.alphaSourceBytesPerRow = c.w;
        }
        r.alpha = pl.alpha.data();
        r.alphaBytesPerRow = c.w;
    }
    if (sizeof(T) == 4) Swirl32(&r, c.degrees);
    else Swirl16(&r, c.degrees);
    uint64_t hsh = Fnv(0xcbf29ce484222325ull, dest.data(), dest.size() * sizeof(T));
    hsh = Fnv(hsh, pl.mask.data(), pl.mask.size());
    return Fnv(hsh, pl.alpha.data(), pl.alpha.size());
}

// Row i pairs with entry i of kSwirl32 and kSwirl16. The sizes go down to 1 x 1, where centre and
// edge fall on the same pixel.
const SwirlRun kSwirls[] = {
    {61, 37, 0, false, false, kNone},     {61, 37, 45, false, false, kMask},
    {37, 61, 200, false, false, kOwnMask}, {37, 61, 359, false, false, kAlpha},
    {50, 50, 500, false, false, kNone},    {61, 37, -30, false, false, kNone},
    {40, 40, -400, false, false, kMask},   {67, 41, 8, true, false, kNone},
    {67, 41, 360, true, false, kNone},     {41, 67, 712, true, false, kNone},
    {67, 41, 96, false, false, kTransitionAlpha}, {41, 67, 600, false, true, kTransitionAlpha},
    {1, 1, 90, true, false, kNone},        {2, 9, 300, true, false, kNone},
    {192, 108, 240, true, false, kNone},
    // Larger pictures: rings in the thousands, a strip, a layer canvas step.
    {1603, 1201, 431, true, false, kNone}, {4099, 3, 300, true, false, kNone},
    {1283, 721, 97, false, true, kTransitionAlpha},
};

// Hashes of the frames as the kernels drew them when these runs were
// written; a kernel change that moves a single byte fails here.
const uint64_t kRipple32[] = {
    0xda588847b3a92970ull,
    0xa2d9a7e7be088230ull,
    0x29e6979fe0e1e52dull,
    0xded0e68f0202df76ull,
    0x490f3f20fc90d90cull,
    0x8dd4b2958549ae15ull,
    0x76b667b725ceac8dull,
    0x5499628d940ea75eull,
    0x408c687b3297a587ull,
    0xf1aa54b7ad0a40e4ull,
    0x348b97b38cd4876dull,
    0x8e3b64ed8213fa49ull,
    0x3dabb3f2a9888b38ull,
    0x327b2ae86c07ab76ull,
    0xd6e5df0bcf278ca6ull,
};
const uint64_t kRipple16[] = {
    0xc99c2ac723896a40ull,
    0x7d9756249c3322f1ull,
    0x484ef6631c595a4cull,
    0xeeb94b9f7baac522ull,
    0x5e3a5c52332e77adull,
    0xfab2f8395730f2b8ull,
    0x264fc9f4687ad67eull,
    0xfec5508b4c2ad382ull,
    0x0633f22f23ee6455ull,
    0xe3745fe44b7e20bbull,
    0xb29df43863ff4363ull,
    0xd9a89fb23180d44bull,
    0x28ee69caa9621f39ull,
    0xae56df88429b5e08ull,
    0xba7d629c99c7adaeull,
};
const uint64_t kSwirl32[] = {
    0x844c973e95e86675ull,
    0x27045d5fe4020e0dull,
    0xe110babaa7b99bc4ull,
    0xa690d586b3f72bc7ull,
    0x3f402a4d3df099aeull,
    0x580b2cc59ad0d712ull,
    0xa5db49417ae04402ull,
    0xd542c1d6dad292c3ull,
    0x49d91a573920fe05ull,
    0x08d5b6a66748c753ull,
    0x77e2fdf131db00a6ull,
    0xabcaa05afc052ed2ull,
    0xf5b452b08ee681f7ull,
    0xd37a10851a828612ull,
    0xf556d5a38b945d2dull,
    0x20d6da0d44541111ull,
    0x4a72658c42e6758eull,
    0x65dce3f7dc15864cull,
};
const uint64_t kSwirl16[] = {
    0x944be357f417406aull,
    0xc8d64f65c35f3f05ull,
    0x6cd7053328c34c12ull,
    0x1ada7791c631783full,
    0xb2012a0e6f7e7f9eull,
    0x7b52f5d0af2e1532ull,
    0x278fea0c6c4d64c4ull,
    0x71594939b3a8d7b0ull,
    0x1b961eda9ec959c6ull,
    0x309e2f73d19464c9ull,
    0x13f8421a0e9fad7dull,
    0xe3da16ccad8c8b9dull,
    0x9b88cc0ed7e9f31full,
    0xd8ee516f4c5bec28ull,
    0x922b02945116a877ull,
    0x573207f8b681616dull,
    0x59fc76c828e6f476ull,
    0x10484d44854af33cull,
};

// Writes a hash in the form the tables use, so the actual value in a failure message can be
// compared with them directly. %016 keeps leading zeros, as in 0x0633f22f23ee6455ull; the text
// takes 21 characters and a terminator.
std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%016llxull", static_cast<unsigned long long>(v));
    return b;
}

TEST(DistortHash, RippleFramesStayTheSame) {
    // A length mismatch stops the build, before the loop could index past a hash table. It cannot
    // notice rows in a different order.
    static_assert(std::size(kRipples) == std::size(kRipple32) && std::size(kRipples) == std::size(kRipple16));
    for (size_t i = 0; i < std::size(kRipples); ++i) {
        EXPECT_EQ(Hex(RunRipple<uint32_t>(kRipples[i], ARGB32)), Hex(kRipple32[i])) << "ripple run " << i << " (32)";
        EXPECT_EQ(Hex(RunRipple<uint16_t>(kRipples[i], RGB16)), Hex(kRipple16[i])) << "ripple run " << i << " (16)";
    }
}

TEST(DistortHash, SwirlFramesStayTheSame) {
    static_assert(std::size(kSwirls) == std::size(kSwirl32) && std::size(kSwirls) == std::size(kSwirl16));
    for (size_t i = 0; i < std::size(kSwirls); ++i) {
        // EXPECT lets the loop go on after a mismatch, so one pass reports each run that moved, by
        // its index in kSwirls.
        EXPECT_EQ(Hex(RunSwirl<uint32_t>(kSwirls[i], ARGB32)), Hex(kSwirl32[i])) << "swirl run " << i << " (32)";
        EXPECT_EQ(Hex(RunSwirl<uint16_t>(kSwirls[i], RGB16)), Hex(kSwirl16[i])) << "swirl run " << i << " (16)";
    }
}

}  // namespace
