// Pixel kernels on a 1920x1080 ARGB frame against the memory-bandwidth
// references (memcpy, memset) and pixman on the same data. Bytes processed
// count reads plus writes, so the rates compare directly within one group.
//
// Groups: Copy, Fill, Over (source blended through an 8-bit alpha plane),
// MaskedCopy (1-bit mask), ToRGB565, FromRGB565.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "gfx/kernels.h"
#include "gfx/raster/yuv.h"
#include "gfx/pixel_format.h"

#ifdef TB_HAVE_PIXMAN
#include <pixman.h>
#endif

using namespace tb::gfx;

namespace {

constexpr int kW = 1920, kH = 1080;
// 2,073,600 pixels. The width is a multiple of 32, so rows of one-bit masks fill whole bytes and
// whole 32-bit words without padding, and the loops in Frame can run through the planes as one
// sequence.
constexpr size_t kPixels = size_t{kW} * kH;

// Returns uninitialised memory on a 64-byte boundary. aligned_alloc wants a size that is a
// multiple of the alignment, so the byte count is rounded up: 100 bytes become 128.
template <typename T>
T* Buffer(size_t count) {
    return static_cast<T*>(std::aligned_alloc(64, (count * sizeof(T) + 63) & ~size_t{63}));
}

// The working buffers that all benchmarks share. src, alpha and the two masks are only read after
// construction, while dst and rgb565 are overwritten, so their contents depend on which benchmarks
// ran before.
struct Frame {
    uint32_t* src = Buffer<uint32_t>(kPixels);
    uint32_t* dst = Buffer<uint32_t>(kPixels);
    uint16_t* rgb565 = Buffer<uint16_t>(kPixels);
    uint8_t* alpha = Buffer<uint8_t>(kPixels);
    uint8_t* mask = Buffer<uint8_t>(kPixels / 8);       // MSB first, 240 bytes per row
    uint32_t* maskA1 = Buffer<uint32_t>(kPixels / 32);  // pixman a1, same bits
    Frame() {
        std::mt19937 rng(1);
        for (size_t i = 0; i < kPixels; i++) {
            // Source pixels are fully opaque, so the separate alpha plane or mask alone decides
            // how much of them shows.
            src[i] = rng() | 0xFF000000u;
            dst[i] = rng();
            rgb565[i] = static_cast<uint16_t>(rng());
            // a realistic alpha plane: mostly opaque or clear, with soft edges
            const uint32_t r = rng() % 100;
            // About 40 percent of the pixels are 255, 40 percent are 0, and the rest lie between 1
            // and 254. The mix matters because a kernel may treat the two extremes faster than a
            // true blend.
            alpha[i] = static_cast<uint8_t>(r < 40 ? 255 : r < 80 ? 0 : 1 + rng() % 254);
        }
        for (size_t i = 0; i < kPixels / 8; i++) mask[i] = static_cast<uint8_t>(rng());
        // The loop below only sets bits, and the buffer comes uninitialised, so it has to be
        // cleared first.
        std::memset(maskA1, 0, kPixels / 8);
        // Copies the mask into the other bit order, lowest bit first within 32-bit words. Pixel 33
        // is bit 6 of mask[4] and becomes bit 1 of maskA1[1]. Both masked-copy benchmarks thus
        // select the same pixels.
        for (size_t i = 0; i < kPixels; i++)
            if ((mask[i >> 3] >> (7 - (i & 7))) & 1) maskA1[i >> 5] |= 1u << (i & 31);
    }
};

// Builds the frame on first use. Benchmarks call this before their timing loop, so the filling
// isn't measured.
Frame& F() {
    static Frame frame;
    return frame;
}

void Bytes(benchmark::State& state, size_t perIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
}

// ---- copy

void Copy_Memcpy(benchmark::State& state) {
    Frame& f = F();
    for (auto _ : state) {
        std::memcpy(f.dst, f.src, kPixels * 4);
        benchmark::ClobberMemory();
    }
    // Per pixel, 4 bytes read and 4 written.
    Bytes(state, kPixels * 8);
}
BENCHMARK(Copy_Memcpy);

void Copy_CopyPixels32(benchmark::State& state) {
    Frame& f = F();
    // The four zeros are the offsets; the last two values are row lengths in pixels, so kW and not
    // kW * 4.
    CopyBlock b{reinterpret_cast<const uint8_t*>(f.src), reinterpret_cast<uint8_t*>(f.dst), 0, 0, 0, 0, kW, kH, kW, kW};
    for (auto _ : state) {
        CopyPixels32(&b);
        benchmark::ClobberMemory();
    }
    Bytes(state, kPixels * 8);
}
BENCHMARK(Copy_CopyPixels32);

// ---- fill

void Fill_Memset(benchmark::State& state) {
    Frame& f = F();
    for (auto _ : state) {
        std::memset(f.dst, 0x5A, kPixels * 4);
        benchmark::ClobberMemory();
    }
    // A fill reads nothing, so only the 4 bytes written per pixel count.
    Bytes(state, kPixels * 4);
}
BENCHMARK(Fill_Memset);

void Fill_FillPixels32(benchmark::State& state) {
    Frame& f = F();
    for (auto _ : state) {
        FillPixels32(reinterpret_cast<uint8_t*>(f.dst), kW, 0, 0, kW, kH, 0x00123456);
        benchmark::ClobberMemory();
    }
    Bytes(state, kPixels * 4);
}
BENCHMARK(Fill_FillPixels32);

// ---- over through an 8-bit alpha plane

void Over_BlendAlpha32(benchmark::State& state) {
    Frame& f = F();
    // Zeroes the whole block, so fields not set below, such as any offsets, start at 0.
    AlphaBlitBlock b{};
    b.srcPixels = reinterpret_cast<const uint8_t*>(f.src);
    b.dstPixels = reinterpret_cast<uint8_t*>(f.dst);
    b.srcModulo = b.dstModulo = kW;
    b.alpha = f.alpha;
    // The alpha plane has one byte per pixel, so its row length in bytes equals the width.
    b.alphaBytesPerRow = kW;
    b.w = kW;
    b.h = kH;
    b.format = ARGB32;
    for (auto _ : state) {
        BlendAlpha32(&b);
        benchmark::ClobberMemory();
    }
    // 13 bytes per pixel: 4 of source, 1 of alpha and 4 of destination read, then 4 written back.
    Bytes(state, kPixels * 13);
}
BENCHMARK(Over_BlendAlpha32);

void Over_ColorThroughAlpha32(benchmark::State& state) {
    Frame& f = F();
    ColorAlphaBlock b{};
    b.dstPixels = reinterpret_cast<uint8_t*>(f.dst);
    b.dstModulo = kW;
    b.w = kW;
    b.h = kH;
    b.alpha = f.alpha;
    b.alphaBytesPerRow = kW;
    b.format = ARGB32;
    // The same colour as in the pixman counterpart, which writes each channel with 16 bits.
    b.penColour = 0x3366CC;
    b.mode = 1;
    for (auto _ : state) {
        ColorThroughAlpha32(&b);
        benchmark::ClobberMemory();
    }
    // With one colour in place of source pixels, 4 bytes fewer are read than in the blend above: 4
    // + 1 + 4 = 9.
    Bytes(state, kPixels * 9);
}
BENCHMARK(Over_ColorThroughAlpha32);

// ---- masked copy

void MaskedCopy_CopyThroughMask32(benchmark::State& state) {
    Frame& f = F();
    // The mask row is kW / 8 = 240 bytes long, while the pixel rows are counted in pixels.
    MaskCopyBlock b{reinterpret_cast<const uint8_t*>(f.src), reinterpret_cast<uint8_t*>(f.dst), f.mask, 0, 0, 0, 0,
                    kW, kH, kW, kW / 8, kW};
    for (auto _ : state) {
        CopyThroughMask32(&b);
        benchmark::ClobberMemory();
    }
    // One mask bit per pixel adds kPixels / 8 bytes to the 8 bytes of source and destination.
    Bytes(state, kPixels * 8 + kPixels / 8);
}
BENCHMARK(MaskedCopy_CopyThroughMask32);

// ---- conversions

void ToRGB565_ARGBToPixels16(benchmark::State& state) {
    Frame& f = F();
    // Both row lengths are kW although a target pixel has 2 bytes and a source pixel 4, because
    // they count pixels. The result goes into the shared rgb565 buffer that the reverse conversion
    // reads.
    ARGBConvertBlock b{f.src, reinterpret_cast<uint8_t*>(f.rgb565), 0, 0, 0, 0, kW, kH, kW, kW, RGB16};
    for (auto _ : state) {
        ARGBToPixels16(&b);
        benchmark::ClobberMemory();
    }
    Bytes(state, kPixels * 6);
}
BENCHMARK(ToRGB565_ARGBToPixels16);

void FromRGB565_PixelsToARGBRows(benchmark::State& state) {
    Frame& f = F();
    const PixelRect rect{0, 0, kW, kH};
    for (auto _ : state) {
        PixelsToARGBRows(reinterpret_cast<const uint8_t*>(f.rgb565), f.dst, rect, kW, 2, RGB16);
        benchmark::ClobberMemory();
    }
    // 2 bytes read and 4 written per pixel, the same total as in the other direction.
    Bytes(state, kPixels * 6);
}
BENCHMARK(FromRGB565_PixelsToARGBRows);

#ifdef TB_HAVE_PIXMAN

// Wraps an existing buffer without copying it. The stride is in bytes and must be a multiple of 4.
// The caller releases the image with pixman_image_unref, which leaves the buffer to Frame.
pixman_image_t* Image(pixman_format_code_t format, void* bits, int strideBytes) {
    return pixman_image_create_bits(format, kW, kH, static_cast<uint32_t*>(bits), strideBytes);
}

void Copy_PixmanBlt(benchmark::State& state) {
    Frame& f = F();
    for (auto _ : state) {
        // Unlike the image calls, pixman_blt takes its strides in 32-bit words, so kW is the full
        // row of 32-bit pixels.
        pixman_blt(f.src, f.dst, kW, kW, 32, 32, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    Bytes(state, kPixels * 8);
}
BENCHMARK(Copy_PixmanBlt);

void Fill_PixmanFill(benchmark::State& state) {
    Frame& f = F();
    for (auto _ : state) {
        pixman_fill(f.dst, kW, 32, 0, 0, kW, kH, 0x00123456);
        benchmark::ClobberMemory();
    }
    Bytes(state, kPixels * 4);
}
BENCHMARK(Fill_PixmanFill);

void Over_PixmanOverA8(benchmark::State& state) {
    Frame& f = F();
    // The x8 format ignores the top byte and treats each pixel as opaque, so the coverage comes
    // from the a8 mask alone.
    pixman_image_t* src = Image(PIXMAN_x8r8g8b8, f.src, kW * 4);
    pixman_image_t* mask = Image(PIXMAN_a8, f.alpha, kW);
    pixman_image_t* dst = Image(PIXMAN_x8r8g8b8, f.dst, kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(mask);
    pixman_image_unref(dst);
    Bytes(state, kPixels * 13);
}
BENCHMARK(Over_PixmanOverA8);

void Over_PixmanSolidOverA8(benchmark::State& state) {
    Frame& f = F();
    // pixman colours have 16 bits per channel, so each byte is doubled: 0x33 becomes 0x3333. Full
    // alpha leaves the blending to the mask.
    pixman_color_t colour{0x3333, 0x6666, 0xCCCC, 0xFFFF};
    pixman_image_t* src = pixman_image_create_solid_fill(&colour);
    pixman_image_t* mask = Image(PIXMAN_a8, f.alpha, kW);
    pixman_image_t* dst = Image(PIXMAN_x8r8g8b8, f.dst, kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(mask);
    pixman_image_unref(dst);
    Bytes(state, kPixels * 9);
}
BENCHMARK(Over_PixmanSolidOverA8);

void MaskedCopy_PixmanOverA1(benchmark::State& state) {
    Frame& f = F();
    pixman_image_t* src = Image(PIXMAN_x8r8g8b8, f.src, kW * 4);
    // OVER with an opaque source and a one-bit mask either replaces a pixel or leaves it, which
    // makes it a masked copy. The stride is again 240 bytes.
    pixman_image_t* mask = Image(PIXMAN_a1, f.maskA1, kW / 8);
    pixman_image_t* dst = Image(PIXMAN_x8r8g8b8, f.dst, kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(mask);
    pixman_image_unref(dst);
    Bytes(state, kPixels * 8 + kPixels / 8);
}
BENCHMARK(MaskedCopy_PixmanOverA1);

void ToRGB565_PixmanSrc(benchmark::State& state) {
    Frame& f = F();
    pixman_image_t* src = Image(PIXMAN_x8r8g8b8, f.src, kW * 4);
    pixman_image_t* dst = Image(PIXMAN_r5g6b5, f.rgb565, kW * 2);
    for (auto _ : state) {
        // SRC without a mask overwrites the destination and never blends, so what remains is the
        // format conversion.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    Bytes(state, kPixels * 6);
}
BENCHMARK(ToRGB565_PixmanSrc);

void FromRGB565_PixmanSrc(benchmark::State& state) {
    Frame& f = F();
    pixman_image_t* src = Image(PIXMAN_r5g6b5, f.rgb565, kW * 2);
    pixman_image_t* dst = Image(PIXMAN_x8r8g8b8, f.dst, kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    Bytes(state, kPixels * 6);
}
BENCHMARK(FromRGB565_PixmanSrc);

#endif  // TB_HAVE_PIXMAN

}  // namespace
