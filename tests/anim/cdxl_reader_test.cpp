// CDXL reader: generated files with palette, HAM6 and HAM8 pictures, with
// and without sound; frame rates by chunk size; seeking; broken headers.
#include "anim/video/cdxl_reader.h"

#include <cmath>

#include <gtest/gtest.h>

#include "cdxl_fixtures.h"
#include "support/test_support.h"

namespace tb::test::anim {
namespace {

using tb::anim::OpenCDXL;
using tb::anim::PacketKind;
using tb::anim::VideoFrame;
using tb::anim::VideoInfo;
using tb::anim::VideoPacket;
using tb::anim::VideoSource;

// Writes the given bytes to a file in its own temporary directory and opens that. A null src means
// the reader refused the file, so tests check it before use. Members are destroyed in reverse
// order, so src goes before dir.
struct Opened {
    TempDir dir;
    VideoInfo info;
    std::unique_ptr<VideoSource> src;
    explicit Opened(const std::string& bytes) {
        WriteFile(dir.file("v.cdxl"), bytes);
        src = OpenCDXL(dir.file("v.cdxl").c_str(), nullptr, &info);
    }
};

// Rows are found through bytesPerRow, not the width. Each pixel's four bytes are folded into
// 0x00RRGGBB, the form CdxlExpectedFrame returns, so whole frames compare as vectors.
std::vector<uint32_t> Pixels(const VideoFrame& f, int32_t w, int32_t h) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* row = f.pixels + size_t(y) * f.bytesPerRow;
        for (int32_t x = 0; x < w; x++) {
            const uint8_t* p = row + 4 * x;
            EXPECT_EQ(p[0], 0);  // alpha byte first
            out.push_back(uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
        }
    }
    return out;
}

// Reads the whole stream and checks every picture and every sound packet
// against what the generator wrote.
void CheckStream(const CdxlSpec& s) {
    Opened o(BuildCdxl(s));
    ASSERT_TRUE(o.src);
    EXPECT_EQ(o.info.width, s.width);
    EXPECT_EQ(o.info.height, s.height);
    EXPECT_EQ(o.info.audioChannels, s.soundBytes ? 1 : 0);
    EXPECT_EQ(o.info.packedPixels, 1);
    EXPECT_EQ(o.src->FrameCount(), s.frames);
    EXPECT_STREQ(o.src->FormatName(), "CDXL");
    // The rate comes from the reader's own function, so this helper only checks that times and
    // rates agree with it. The formula itself is pinned in FrameRateFollowsTheChunkSize.
    const double fps = tb::anim::CDXLFramesPerSecond(CdxlChunkSize(s));
    EXPECT_EQ(o.info.duration, int32_t(s.frames / fps * 1000.0));
    // Each chunk carries one frame's sound, so the sample rate is bytes per chunk times frames per
    // second, cut to an integer: 30 bytes at 15.36 fps give 460.
    EXPECT_EQ(o.info.audioRate, s.soundBytes ? int32_t(fps * s.soundBytes) : 0);
    for (int f = 0; f < s.frames; f++) {
        SCOPED_TRACE(f);
        VideoPacket p;
        ASSERT_EQ(o.src->NextPacket(&p), 0);
        ASSERT_EQ(p.kind, PacketKind::kVideo);
        EXPECT_DOUBLE_EQ(p.pts, f / fps);
        VideoFrame fr;
        ASSERT_TRUE(o.src->DecodeVideoFrame(p, &fr));
        EXPECT_EQ(fr.bytesPerRow, size_t(s.width) * 4);
        EXPECT_EQ(fr.pts2, -1.0);
        EXPECT_EQ(Pixels(fr, s.width, s.height), CdxlExpectedFrame(s, f));
        if (s.soundBytes) {
            // A chunk yields its picture first and then its sound, both with the same time.
            // Without sound bytes the next packet is already the next picture.
            ASSERT_EQ(o.src->NextPacket(&p), 0);
            ASSERT_EQ(p.kind, PacketKind::kAudio);
            EXPECT_DOUBLE_EQ(p.pts, f / fps);
            std::vector<int16_t> pcm;
            ASSERT_TRUE(o.src->DecodeAudioFrame(p, &pcm));
            ASSERT_EQ(pcm.size(), s.soundBytes);
            // The stored byte is a signed 8-bit sample, scaled to 16 bits. Sample 29 of frame 3 is
            // 111 + 87 = 198, which reads as -58 and becomes -14848.
            for (uint32_t i = 0; i < s.soundBytes; i++) ASSERT_EQ(pcm[i], int16_t(int8_t(CdxlSample(f, i)) * 256));
        }
    }
    VideoPacket p;
    EXPECT_EQ(o.src->NextPacket(&p), -1);
}

TEST(CdxlReader, PicturesAndSoundMatchTheGenerator) {
    // Palettes have an entry for each index a pixel can hold: 2 to the number of planes, or in HAM
    // only the data bits, so 16 entries for 6 planes and 64 for 8.
    CdxlSpec pal4{21, 5, 4, false, CdxlPalette(16), 100, 0, 3};
    CdxlSpec pal8{17, 3, 8, false, CdxlPalette(256), 0, 0, 2};
    CdxlSpec ham6{33, 4, 6, true, CdxlPalette(16), 50, 0, 3};
    CdxlSpec ham8{24, 4, 8, true, CdxlPalette(64), 0, 0, 2};
    CdxlSpec padded{16, 2, 2, false, CdxlPalette(4), 30, 10000, 4};  // extra bytes after the sound
    for (const CdxlSpec& s : {pal4, pal8, ham6, ham8, padded}) {
        SCOPED_TRACE(testing::Message() << s.planes << " planes ham " << s.ham);
        CheckStream(s);
    }
}

TEST(CdxlReader, FrameRateFollowsTheChunkSize) {
    // The rate is a constant divided by the chunk size, and the constant doubles as chunks grow.
    // 13000 and 13001 pin the first step from both sides; the second lies somewhere between 20000
    // and 40001.
    const struct {
        uint32_t chunk;
        double fps;
    } cases[] = {{10000, 15.36}, {13000, 153600.0 / 13000}, {13001, 307200.0 / 13001},
                 {20000, 15.36}, {40001, 614400.0 / 40001}, {50000, 12.288}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        EXPECT_NEAR(tb::anim::CDXLFramesPerSecond(c.chunk), c.fps, 1e-9);
        // The picture stays tiny and CdxlChunk pads it to the wanted size, so only the chunk size
        // can move the rate.
        CdxlSpec s{8, 2, 1, false, CdxlPalette(2), 16, c.chunk, 5};
        Opened o(BuildCdxl(s));
        ASSERT_TRUE(o.src);
        EXPECT_EQ(o.info.duration, int32_t(5 / c.fps * 1000.0));
        EXPECT_NEAR(o.info.frameDuration, 1.0 / c.fps, 1e-12);
    }
}

TEST(CdxlReader, SeekingLandsOnTheFrameAndClampsToTheLast) {
    // The sound matters here. Each pass ends after reading a picture, so even after frame 5 a
    // sound packet is pending and the next pass's first read returns 0, not -1.
    CdxlSpec s{16, 2, 3, false, CdxlPalette(8), 20, 10000, 6};  // 15.36 fps
    Opened o(BuildCdxl(s));
    ASSERT_TRUE(o.src);
    const struct {
        int64_t ms;
        // The frame is the time multiplied by the rate, rounded down: 65 ms is 0.998 and gives
        // frame 0, 66 ms is 1.014 and gives frame 1. Times outside the file clamp to frame 0 or 5.
        int frame;
    } cases[] = {{0, 0}, {200, 3}, {65, 0}, {66, 1}, {390, 5}, {100000, 5}, {-5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        VideoPacket p;
        ASSERT_EQ(o.src->NextPacket(&p), 0);  // leave the reader between video and sound
        ASSERT_TRUE(o.src->Seek(c.ms, false));
        ASSERT_EQ(o.src->NextPacket(&p), 0);
        ASSERT_EQ(p.kind, PacketKind::kVideo);
        EXPECT_DOUBLE_EQ(p.pts, c.frame / 15.36);
        VideoFrame fr;
        ASSERT_TRUE(o.src->DecodeVideoFrame(p, &fr));
        EXPECT_EQ(Pixels(fr, s.width, s.height), CdxlExpectedFrame(s, c.frame));
    }
}

// With a single chunk there is no second header whose size could confirm the first, and the file
// must still open.
TEST(CdxlReader, OneChunkFileOpens) {
    CdxlSpec s{16, 2, 1, false, CdxlPalette(2), 0, 0, 1};
    Opened o(BuildCdxl(s));
    ASSERT_TRUE(o.src);
    EXPECT_EQ(o.src->FrameCount(), 1);
}

// Patches a big-endian field of the first chunk.
std::string Patch(std::string b, size_t off, uint32_t v, int bytes) {
    // Writes the highest byte first, so 514 in two bytes becomes 2, 2. The range must lie inside
    // b. Adding a multiple of the chunk size to the offset reaches later chunks.
    for (int i = 0; i < bytes; i++) b[off + size_t(i)] = char(uint8_t(v >> (8 * (bytes - 1 - i))));
    return b;
}

TEST(CdxlReader, BrokenFilesDoNotOpen) {
    CdxlSpec s{16, 4, 4, false, CdxlPalette(16), 40, 0, 3};
    const std::string good = BuildCdxl(s);
    const uint32_t chunk = CdxlChunkSize(s);
    // Offsets follow the header CdxlChunk writes: type 0, chunk size 2, width 14, height 16,
    // planes 19, palette bytes 20, sound bytes 22. For the too-small size, the second patch sits
    // where a reader stepping by chunk - 1 would look, so both sizes agree and only the contents
    // give it away. An odd palette of 31 bytes still fits the chunk, so its oddness alone must
    // refuse it.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 20)},
        {"type 2", Patch(good, 0, 2, 1)},
        {"chunk size 0 everywhere", Patch(Patch(good, 2, 0, 4), chunk + 2, 0, 4)},
        {"chunk size below its contents", Patch(Patch(good, 2, chunk - 1, 4), chunk - 1 + 2, chunk - 1, 4)},
        {"second chunk of another size", Patch(good, chunk + 2, chunk + 2, 4)},
        {"12 planes", Patch(good, 19, 12, 1)},
        {"0 planes", Patch(good, 19, 0, 1)},
        {"width 0", Patch(good, 14, 0, 2)},
        {"height 0", Patch(good, 16, 0, 2)},
        {"palette beyond 256 entries", Patch(good, 20, 514, 2)},
        {"odd palette size", Patch(good, 20, 31, 2)},
        {"sound beyond the chunk", Patch(good, 22, 0xFFFF, 2)},
        {"file shorter than a chunk", good.substr(0, chunk - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o(c.bytes);
        EXPECT_FALSE(o.src);
    }
}

// Damage in the third chunk does not stop the file from opening. There is no sound, so each packet
// is one picture: two arrive, then the stream ends.
TEST(CdxlReader, ABrokenLaterChunkEndsTheStream) {
    CdxlSpec s{16, 4, 4, false, CdxlPalette(16), 0, 0, 3};
    const uint32_t chunk = CdxlChunkSize(s);
    const struct {
        const char* what;
        size_t off;
        uint32_t v;
        int bytes;
    } cases[] = {{"other width", 14, 32, 2}, {"other planes", 19, 2, 1}, {"type 0", 0, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o(Patch(BuildCdxl(s), size_t(chunk) * 2 + c.off, c.v, c.bytes));
        ASSERT_TRUE(o.src);
        VideoPacket p;
        EXPECT_EQ(o.src->NextPacket(&p), 0);
        EXPECT_EQ(o.src->NextPacket(&p), 0);
        EXPECT_EQ(o.src->NextPacket(&p), -1);
    }
}

// ffmpeg's own CDXL decoder agrees on a palette frame.
TEST(CdxlReader, AgreesWithFfmpeg) {
    CdxlSpec s{32, 8, 4, false, CdxlPalette(16), 0, 0, 2};
    TempDir dir;
    WriteFile(dir.file("v.cdxl"), BuildCdxl(s));
    const RunResult r = RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "cdxl", "-i", dir.file("v.cdxl"),
                                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", dir.file("f.rgb")});
    // A missing or unsuitable ffmpeg skips the test instead of failing it.
    if (r.exitCode != 0) GTEST_SKIP() << "ffmpeg cannot read CDXL here: " << r.err;
    const std::string rgb = ReadFile(dir.file("f.rgb"));
    ASSERT_EQ(rgb.size(), size_t(s.width) * s.height * 3);
    const std::vector<uint32_t> want = CdxlExpectedFrame(s, 0);
    // The casts to uint8_t keep bytes above 127 from being sign-extended where char is signed.
    for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(uint32_t(uint8_t(rgb[3 * i])) << 16 | uint32_t(uint8_t(rgb[3 * i + 1])) << 8 | uint8_t(rgb[3 * i + 2]),
                  want[i])
            << i;
}

}  // namespace
}  // namespace tb::test::anim
