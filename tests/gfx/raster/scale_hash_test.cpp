// The bilinear scaler pinned bit for bit: noise pictures scaled down, up
// and by odd factors, with and without index tables, in every 4-byte format
// and with mask or alpha planes; each run's output (pixels and planes) goes
// into one hash, so a faster scaler must give the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/raster/scale.h"

namespace {

using namespace tb::gfx;

uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

std::vector<uint8_t> NoiseBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t s = seed;
    for (uint8_t& b : v) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = uint8_t(s >> 7);
    }
    return v;
}

struct ScaleRun {
    int32_t sw, sh, dw, dh;
    uint32_t format, bytesPerPixel;
    bool tables;
    int planes;  // 0 none, 1 mask, 2 alpha
};

const ScaleRun kRuns[] = {
    {96, 54, 64, 36, 10, 4, true, 0},     // down by 1.5
    {64, 36, 96, 54, 10, 4, true, 0},     // up by 1.5
    {40, 30, 160, 120, 10, 4, true, 0},   // up by 4: many rows from one pair
    {160, 120, 37, 23, 10, 4, true, 0},   // down by odd factors
    {97, 61, 211, 17, 10, 4, false, 0},   // up across, down along; no tables
    {33, 77, 33, 77, 10, 4, true, 0},     // same size
    {1, 9, 7, 3, 10, 4, true, 0},         // one source column (row kernel not used)
    {9, 1, 13, 5, 10, 4, true, 0},        // one source row
    {2, 2, 4096 + 7, 3, 10, 4, true, 0},  // wider than one column chunk
    {50, 40, 75, 31, 11, 4, true, 0},     // BGRA
    {50, 40, 75, 31, 12, 4, true, 1},     // RGBA with a mask
    {50, 40, 75, 31, 13, 4, false, 2},    // ABGR with alpha
    {70, 50, 45, 90, 10, 4, true, 2},     // alpha
    {70, 50, 45, 90, 10, 4, false, 1},    // mask
    {31, 29, 47, 19, 4, 2, true, 0},      // 16-bit pixels
    {31, 29, 47, 19, 8, 3, true, 2},      // 24-bit pixels with alpha
    {700, 20, 300, 9, 10, 4, true, 0},    // down by 2.33: groups of four columns near and far apart
    {1920, 1080, 1280, 720, 10, 4, true, 0},  // a whole frame down
    {1280, 720, 1920, 1080, 11, 4, false, 0}, // and up
};

uint64_t RunScale(const ScaleRun& c) {
    const int32_t srcMod = c.sw + 3, dstMod = c.dw + 5;  // rows longer than the pictures
    const size_t srcBytes = size_t(srcMod) * c.sh * c.bytesPerPixel, dstBytes = size_t(dstMod) * c.dh * c.bytesPerPixel;
    std::vector<uint8_t> src = NoiseBytes(srcBytes, 99 + c.sw), dst = NoiseBytes(dstBytes, 7);
    const int32_t smb = (c.sw + 15) / 16 * 2, dmb = (c.dw + 15) / 16 * 2;
    std::vector<uint8_t> srcMask = NoiseBytes(size_t(smb) * c.sh, 5), dstMask(size_t(dmb) * c.dh, 0x55);
    std::vector<uint8_t> srcAlpha = NoiseBytes(size_t(c.sw) * c.sh, 6), dstAlpha(size_t(c.dw) * c.dh, 0x33);
    ScaleBlock b;
    b.srcPixels = src.data();
    b.destPixels = dst.data();
    b.srcWidth = c.sw;
    b.srcHeight = c.sh;
    b.destWidth = c.dw;
    b.destHeight = c.dh;
    b.srcModulo = srcMod;
    b.destModulo = dstMod;
    b.smooth = 1;
    b.format = c.format;
    b.bytesPerPixel = c.bytesPerPixel;
    if (c.planes == 1) {
        b.srcMask = srcMask.data();
        b.srcMaskBytesPerRow = smb;
        b.destMask = dstMask.data();
        b.destMaskBytesPerRow = dmb;
    } else if (c.planes == 2) {
        b.srcAlpha = srcAlpha.data();
        b.srcAlphaBytesPerRow = c.sw;
        b.destAlpha = dstAlpha.data();
        b.destAlphaBytesPerRow = c.dw;
    }
    ScaleTables t;
    if (c.tables) {
        EXPECT_EQ(EnsureScaleTables(c.dw, c.dh, &t), 0u);
        b.xSteps = t.xSteps;
        b.xFractions = t.xFractions;
        b.ySteps = t.ySteps;
        b.yFractions = t.yFractions;
    }
    ScaleBitmap(&b);
    FreeScaleTableSet(&t);
    uint64_t h = Fnv(0xcbf29ce484222325ull, dst.data(), dst.size());
    h = Fnv(h, dstMask.data(), dstMask.size());
    return Fnv(h, dstAlpha.data(), dstAlpha.size());
}

// The outputs as the scaler made them when these runs were written.
const uint64_t kHashes[] = {
    0x36a0a69898046347ull,
    0x2a532cd0bf218c78ull,
    0x28bacbe74207bfc7ull,
    0x1d7967fc71c69d2bull,
    0x47a680d7249243faull,
    0xab40a8219a2bde56ull,
    0xc62ab99ec5abefeaull,
    0xacad98d134384796ull,
    0x12d2e21b5a58eca8ull,
    0x2f8cb66651ddea14ull,
    0xb8879fa2edd4f5cfull,
    0x15bc20cc432b333bull,
    0x45a897e4160e4e76ull,
    0xe52ae98c27114fd6ull,
    0x6e13a547f22aebfaull,
    0xab8b2b06b7a15d6full,
    0x00ceb3f1dd6f80cdull,
    0xfd22293319d9c9a1ull,
    0xcde9b8cd7c3b1503ull,
};

std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%016llxull", static_cast<unsigned long long>(v));
    return b;
}

TEST(ScaleHash, BilinearOutputsStayTheSame) {
    static_assert(std::size(kRuns) == std::size(kHashes));
    for (size_t i = 0; i < std::size(kRuns); ++i) EXPECT_EQ(Hex(RunScale(kRuns[i])), Hex(kHashes[i])) << "run " << i;
}

}  // namespace
