// PNG and JPEG through the inbuilt loader and the writers: round trips,
// libpng transformations, truncated and empty files, CMYK and memory input.
#include <algorithm>
#include <cmath>
#include <cstdio>  // jpeglib.h uses FILE
#include <cstring>

#include <zlib.h>

#include <jpeglib.h>

#include "image/codecs/codec_fixtures.h"
#include "scene/codecs/decode_limits.h"
#include "scene/codecs/image_save.h"
#include "scene/codecs/jpeg.h"
#include "scene/codecs/png.h"

namespace tb::test {
namespace {

using namespace tb::image;

std::string Bytes(const std::string& path) { return ReadFile(path); }
std::string BE32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

TEST(PNGCodec, RoundTripWithAndWithoutAlpha) {
    TempDir dir;
    const auto pic = TestPicture(37, 23, true);
    for (int32_t alpha : {0, 1}) {
        const std::string file = dir.file("rt" + std::to_string(alpha) + ".png");
        ASSERT_EQ(WritePNGImage(file.c_str(), pic.data(), 37, 23, alpha), 0u);
        // IHDR colour type: 2 RGB, 6 RGB with alpha.
        EXPECT_EQ(uint8_t(Bytes(file)[25]), alpha ? 6 : 2);
        Loaded l;
        LoadInbuilt(&l, file);
        ASSERT_EQ(l.error, 0u);
        EXPECT_EQ(l.image->kind, DECODER_PNG);
        EXPECT_EQ(l.loader, kLoaderInbuilt);
        EXPECT_EQ(l.key, -1);
        EXPECT_EQ(l.alpha, alpha);
        ASSERT_EQ(l.width, 37);
        ASSERT_EQ(l.height, 23);
        const uint32_t keep = alpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
        for (size_t i = 0; i < pic.size(); ++i) ASSERT_EQ(l.pixels()[i], pic[i] & keep) << i;
    }
}

TEST(PNGCodec, TransformationsGiveEightBitRGB) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int32_t alpha;
    } cases[] = {
        {{"-size", "5x4", "xc:red", "PNG8:" + dir.file("pal.png")}, 0},
        {{"-size", "5x4", "xc:none", "-fill", "red", "-draw", "point 1,1", "PNG8:" + dir.file("paltrns.png")}, 1},
        {{"-size", "16x16", "gradient:", "-depth", "16", "PNG48:" + dir.file("grey16.png")}, 0},
        {{"-size", "16x16", "gradient:", "(", "-size", "16x16", "gradient:", "-rotate", "90", ")", "-alpha", "off",
          "-compose", "CopyOpacity", "-composite", "-depth", "16", "-define", "png:color-type=4", "-define",
          "png:bit-depth=16", "PNG:" + dir.file("greya16.png")},
         1},
        {{"-size", "9x3", "xc:gray50", "-depth", "2", "PNG:" + dir.file("grey2.png")}, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Convert(c.args));
        const std::string file = c.args.back().substr(c.args.back().find(':') + 1);
        Loaded l;
        LoadInbuilt(&l, file);
        ASSERT_EQ(l.error, 0u) << file;
        EXPECT_EQ(l.alpha, c.alpha) << file;
        int32_t w, h, a, t;
        platform::FileHandle* fh = platform::FileOpen(file.c_str(), platform::kFileRead, nullptr);
        ASSERT_TRUE(fh);
        EXPECT_EQ(ProbeImage(fh, &w, &h, &a, &t), 0u);
        platform::FileClose(fh);
        EXPECT_EQ(a, c.alpha) << file;
        EXPECT_EQ(w, l.width);
        EXPECT_EQ(h, l.height);
    }
    Loaded pal;
    LoadInbuilt(&pal, dir.file("paltrns.png"));
    EXPECT_EQ(pal.at(1, 1), 0xFFFF0000u);
    EXPECT_EQ(pal.at(0, 0) >> 24, 0u);
    Loaded grey;
    LoadInbuilt(&grey, dir.file("grey2.png"));
    const uint32_t g = grey.at(0, 0);
    EXPECT_EQ(g & 0xFF, (g >> 8) & 0xFF);
    EXPECT_EQ(g & 0xFF, (g >> 16) & 0xFF);
}

TEST(PNGCodec, InterlacedMatchesPlain) {
    TempDir dir;
    const auto pic = TestPicture(33, 17, true);
    const std::string plain = dir.file("plain.png"), inter = dir.file("inter.png");
    ASSERT_EQ(WritePNGImage(plain.c_str(), pic.data(), 33, 17, 1), 0u);
    ASSERT_TRUE(Convert({plain, "-interlace", "PNG", "PNG32:" + inter}));
    ASSERT_EQ(Bytes(inter)[28], 1) << "fixture is not interlaced";
    Loaded a, b;
    LoadInbuilt(&a, plain);
    LoadInbuilt(&b, inter);
    ASSERT_EQ(a.error, 0u);
    ASSERT_EQ(b.error, 0u);
    ASSERT_EQ(a.width, b.width);
    EXPECT_EQ(std::memcmp(a.pixels(), b.pixels(), size_t(a.width) * a.height * 4), 0);
}

TEST(PNGCodec, BrokenFilesFail) {
    testing::internal::CaptureStderr();
    struct StderrCheck {
        ~StderrCheck() { EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); }
    } stderrCheck;
    TempDir dir;
    const auto pic = TestPicture(64, 64, false);
    const std::string good = dir.file("good.png");
    ASSERT_EQ(WritePNGImage(good.c_str(), pic.data(), 64, 64, 0), 0u);
    const std::string bytes = Bytes(good);
    std::string badCrc = bytes;
    badCrc[30] ^= 0x55;  // inside IHDR: its CRC no longer matches
    std::string huge = bytes;
    // IHDR 60000 x 60000: allowed by libpng, refused before allocating.
    const char dims[8] = {0, 0, char(0xEA), 0x60, 0, 0, char(0xEA), 0x60};
    std::memcpy(&huge[16], dims, 8);
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"header only", bytes.substr(0, 40)},
        {"bad crc", badCrc},
        {"signature only", bytes.substr(0, 8)},
    };
    // A broken CRC in an ancillary chunk is only a warning: the picture loads.
    std::string ancillary = bytes.substr(0, 33) + BE32(4) + "teXt" + "abcd" + BE32(0) + bytes.substr(33);
    WriteFile(dir.file("warn.png"), ancillary);
    Loaded warned;
    LoadInbuilt(&warned, dir.file("warn.png"));
    EXPECT_EQ(warned.error, 0u);
    for (const Case& c : cases) {
        const std::string f = dir.file("bad.png");
        WriteFile(f, c.data);
        Loaded l;
        LoadInbuilt(&l, f);
        EXPECT_EQ(l.error, ERR_LOADPICTURE2) << c.name;
        EXPECT_EQ(l.image, nullptr);
    }
    // A chunk claiming gigabytes: after the pixels it is not read (the
    // picture loads), before them it is refused without being allocated.
    const std::string forged = BE32(0x6E000000) + "tEXt" + "abcd";
    WriteFile(dir.file("tail.png"), bytes.substr(0, bytes.size() - 12) + forged);
    Loaded tail;
    LoadInbuilt(&tail, dir.file("tail.png"));
    EXPECT_EQ(tail.error, 0u);
    WriteFile(dir.file("head.png"), bytes.substr(0, 33) + forged);
    Loaded head;
    LoadInbuilt(&head, dir.file("head.png"));
    EXPECT_EQ(head.error, ERR_LOADPICTURE2);
    // A forged size (with a correct CRC) is no picture to allocate: the
    // decoder refuses it before reading any row.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
    const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    std::memcpy(&huge[29], crcBytes, 4);
    WriteFile(dir.file("huge.png"), huge);
    platform::FileHandle* fh = platform::FileOpen(dir.file("huge.png").c_str(), platform::kFileRead, nullptr);
    int32_t w = 0, h = 0, a = 0;
    uint32_t* px = nullptr;
    ErrorCode result = ERR_NONE;
    DecodePNG(fh, 1, &w, &h, &px, &a, &result);
    EXPECT_EQ(result, ERR_NONE);
    EXPECT_EQ(w, 60000);
    platform::FileSeek(fh, 0, platform::kSeekStart);
    DecodePNG(fh, 0, &w, &h, &px, &a, &result);
    platform::FileClose(fh);
    EXPECT_EQ(result, ERR_MEM);
    EXPECT_EQ(px, nullptr);
    Loaded l;
    LoadInbuilt(&l, dir.file("huge.png"));
    EXPECT_EQ(l.error, ERR_LOADPICTURE2);
}

TEST(PNGCodec, WriteErrors) {
    TempDir dir;
    const auto pic = TestPicture(4, 4, false);
    const std::string target = dir.file("no/such/dir/x.png");
    EXPECT_EQ(WritePNGImage(target.c_str(), pic.data(), 4, 4, 0), ERR_WRITEFILE);
    EXPECT_EQ(std::string(kernel::GetErrorArg()), target);
    // /dev/full takes the open but no byte: a full disk is an error, not a
    // truncated file reported as written. A small file fails when the
    // buffered bytes are flushed at close, a large one while writing.
    EXPECT_EQ(WritePNGImage("/dev/full", pic.data(), 4, 4, 0), ERR_CLOSEFILE);
    std::vector<uint32_t> noise(512 * 512);
    uint32_t seed = 1;
    for (uint32_t& p : noise) p = seed = seed * 1664525u + 1013904223u;
    EXPECT_EQ(WritePNGImage("/dev/full", noise.data(), 512, 512, 1), ERR_WRITE);
    EXPECT_EQ(std::string(kernel::GetErrorArg()), "/dev/full");
}

double MaxChannelError(const uint32_t* a, const std::vector<uint32_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < b.size(); ++i)
        for (int s = 0; s < 24; s += 8)
            worst = std::max(worst, std::abs(int((a[i] >> s) & 0xFF) - int((b[i] >> s) & 0xFF)));
    return worst;
}

TEST(JPEGCodec, RoundTripThroughSaver) {
    TempDir dir;
    const auto pic = TestPicture(64, 48, false);
    const std::string file = dir.file("rt.jpg");
    ASSERT_EQ(SaveImageFile(IMGFMT_JPEG, pic.data(), 64, 48, file.c_str(), -1, 0, 95, 256, 0), 0u);
    Loaded l;
    LoadInbuilt(&l, file);
    ASSERT_EQ(l.error, 0u);
    EXPECT_EQ(l.image->kind, DECODER_JPEG);
    ASSERT_EQ(l.width, 64);
    ASSERT_EQ(l.height, 48);
    EXPECT_EQ(l.alpha, 0);
    EXPECT_EQ(l.pixels()[0] >> 24, 0u);
    EXPECT_LE(MaxChannelError(l.pixels(), pic), 12);
}

TEST(JPEGCodec, OnePixelAndByteOrders) {
    const uint32_t pixel = 0x80102030u;
    const uint8_t bytes[4] = {0x80, 0x10, 0x20, 0x30};
    for (int order : {0, 1}) {
        JPEGEncodeJob job;
        job.pixels = order ? static_cast<const void*>(bytes) : static_cast<const void*>(&pixel);
        job.rowBytes = 4;
        job.width = job.height = 1;
        job.quality = 100;
        job.byteOrder = order;
        EncodeJPEG(&job);
        ASSERT_EQ(job.error, 0u);
        ASSERT_GT(job.size, 3u);  // beyond the initial width * height * 3 bytes
        int32_t w = 0, h = 0;
        uint32_t* px = nullptr;
        ASSERT_EQ(DecodeJPEG(job.data, job.size, 0, &w, &h, &px), 0u);
        EXPECT_EQ(w, 1);
        EXPECT_LE(MaxChannelError(px, {pixel & 0xFFFFFF}), 3);
        std::free(px);
        FreeJPEGBuffer(job.buffer);
    }
}

TEST(JPEGCodec, TruncatedEmptyAndUnrecognised) {
    // Neither libjpeg's warnings (the truncated file) nor its errors print.
    testing::internal::CaptureStderr();
    struct StderrCheck {
        ~StderrCheck() { EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); }
    } stderrCheck;
    TempDir dir;
    const auto pic = TestPicture(200, 150, false);
    const std::string file = dir.file("full.jpg");
    ASSERT_EQ(SaveImageFile(IMGFMT_JPEG, pic.data(), 200, 150, file.c_str(), -1, 0, 90, 256, 0), 0u);
    const std::string bytes = Bytes(file);

    // The missing rest of a truncated file is filled in by libjpeg.
    WriteFile(dir.file("cut.jpg"), bytes.substr(0, bytes.size() * 2 / 3));
    Loaded cut;
    LoadInbuilt(&cut, dir.file("cut.jpg"));
    EXPECT_EQ(cut.error, 0u);
    EXPECT_EQ(cut.height, 150);

    WriteFile(dir.file("empty.jpg"), "");
    Loaded empty;
    LoadInbuilt(&empty, dir.file("empty.jpg"));
    EXPECT_EQ(empty.error, ERR_LOADPICTURE2);
    platform::FileHandle* fh = platform::FileOpen(dir.file("empty.jpg").c_str(), platform::kFileRead, nullptr);
    int32_t w, h;
    uint32_t* px = nullptr;
    EXPECT_EQ(DecodeJPEG(fh, 0, 0, &w, &h, &px), ERR_LOADPICTURE2);
    platform::FileClose(fh);

    // Our encoder writes JFIF; with another name in the APP0 segment the
    // file is not recognised as a JPEG at all.
    ASSERT_EQ(bytes.substr(6, 4), "JFIF");
    std::string other = bytes;
    other.replace(6, 4, "ABCD");
    WriteFile(dir.file("other.jpg"), other);
    Loaded o;
    LoadInbuilt(&o, dir.file("other.jpg"));
    EXPECT_EQ(o.error, ERR_LOADPICTURE2);
    EXPECT_NE(std::string(kernel::GetErrorArg()).find("other.jpg"), std::string::npos);
    // The decoder itself reads it.
    px = nullptr;
    ASSERT_EQ(DecodeJPEG(other.data(), other.size(), 0, &w, &h, &px), 0u);
    std::free(px);
    for (const std::string& garbage : {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0", 11), bytes.substr(0, 300)}) {
        px = nullptr;
        EXPECT_EQ(DecodeJPEG(garbage.data(), garbage.size(), 0, &w, &h, &px), ERR_LOADPICTURE2);
        EXPECT_EQ(px, nullptr);
    }
}

// Baseline, progressive and greyscale files decode to the pixels that
// ImageMagick (on the same libjpeg) reads from them.
TEST(JPEGCodec, MatchesImageMagickReading) {
    TempDir dir;
    const auto pic = TestPicture(61, 37, false);
    const std::string src = dir.file("src.png");
    ASSERT_EQ(WritePNGImage(src.c_str(), pic.data(), 61, 37, 0), 0u);
    for (const char* variant : {"baseline", "progressive", "grey"}) {
        const std::string jpg = dir.file(std::string(variant) + ".jpg"), raw = dir.file("out.rgb");
        std::vector<std::string> args = {src, "-quality", "85"};
        if (std::string(variant) == "progressive") args.insert(args.end(), {"-interlace", "JPEG"});
        if (std::string(variant) == "grey") args.insert(args.end(), {"-colorspace", "Gray"});
        args.push_back(jpg);
        ASSERT_TRUE(Convert(args));
        ASSERT_TRUE(Convert({jpg, "-depth", "8", "rgb:" + raw}));
        const std::string expect = Bytes(raw);
        Loaded l;
        LoadInbuilt(&l, jpg);
        ASSERT_EQ(l.error, 0u) << variant;
        ASSERT_EQ(expect.size(), size_t(l.width) * l.height * 3) << variant;
        int worst = 0;
        for (size_t i = 0; i < size_t(l.width) * l.height; ++i) {
            const uint32_t p = l.pixels()[i];
            ASSERT_EQ(p >> 24, 0u);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int((p >> (16 - 8 * c)) & 0xFF) - int(uint8_t(expect[i * 3 + c]))));
        }
        EXPECT_LE(worst, 1) << variant;
    }
}

TEST(JPEGCodec, ForgedSizeIsRefusedBeforeDecoding) {
    TempDir dir;
    const auto pic = TestPicture(16, 16, false);
    const std::string file = dir.file("small.jpg");
    ASSERT_EQ(SaveImageFile(IMGFMT_JPEG, pic.data(), 16, 16, file.c_str(), -1, 0, 90, 256, 0), 0u);
    std::string bytes = Bytes(file);
    const size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    bytes.replace(sof + 5, 4, "\xEA\x60\xEA\x60");  // 60000 x 60000
    int32_t w = 0, h = 0;
    uint32_t* px = nullptr;
    ASSERT_EQ(DecodeJPEG(bytes.data(), bytes.size(), 1, &w, &h, &px), 0u);
    EXPECT_EQ(w, 60000);
    EXPECT_EQ(DecodeJPEG(bytes.data(), bytes.size(), 0, &w, &h, &px), ERR_MEM);
    EXPECT_EQ(px, nullptr);
    WriteFile(file, bytes);
    Loaded l;
    LoadInbuilt(&l, file);
    EXPECT_EQ(l.error, ERR_LOADPICTURE2);
}

TEST(JPEGCodec, MemoryBlockOnPortionBoundary) {
    TempDir dir;
    const auto pic = TestPicture(300, 300, false);
    const std::string file = dir.file("big.jpg");
    ASSERT_EQ(SaveImageFile(IMGFMT_JPEG, pic.data(), 300, 300, file.c_str(), -1, 0, 95, 256, 0), 0u);
    std::string bytes = Bytes(file);
    ASSERT_GT(bytes.size(), 8192u);
    int32_t w, h;
    uint32_t *whole = nullptr, *cut = nullptr;
    ASSERT_EQ(DecodeJPEG(bytes.data(), bytes.size(), 0, &w, &h, &whole), 0u);
    // Two full portions and nothing more: the fake end marker comes only
    // after the second one, so the first rows decode as in the whole file.
    ASSERT_EQ(DecodeJPEG(bytes.data(), 8192, 0, &w, &h, &cut), 0u);
    EXPECT_EQ(std::memcmp(whole, cut, 300 * 4 * 8), 0);
    std::free(whole);
    std::free(cut);
}

// libjpeg's own RGB rows of a file in memory, as 0x00RRGGBB words.
std::vector<uint32_t> ReferenceRGB(const std::string& bytes, int32_t* w, int32_t* h) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *w = int32_t(cinfo.output_width);
    *h = int32_t(cinfo.output_height);
    std::vector<uint32_t> out(size_t(*w) * size_t(*h));
    std::vector<JSAMPLE> row(size_t(*w) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t y = cinfo.output_scanline;
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (int32_t x = 0; x < *w; ++x)
            out[y * size_t(*w) + size_t(x)] = uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// Colour pictures are decoded a few rows at a time and copied into the
// pixels; big ones with streaming stores, which start at the first 16- or
// 32-byte boundary of each row. Widths whose rows do and do not start on
// such a boundary, with both chroma samplings (which libjpeg hands out one
// and two rows at a time), give libjpeg's own RGB words with a zero top byte.
TEST(JPEGCodec, ColourRowsMatchLibjpegAtEveryWidth) {
    TempDir dir;
    struct Case {
        int32_t w, h;
        const char* sampling;
    };
    // From 1024 x 1024 pixels on, the copies stream.
    const Case cases[] = {{7, 5, "2x2"},      {641, 479, "2x2"},   {643, 411, "1x1"},  {9, 700, "2x1"},
                          {1024, 1024, "1x1"}, {1025, 1025, "2x2"}, {1027, 1030, "2x1"}, {1023, 1025, "1x1"}};
    for (const Case& c : cases) {
        const auto pic = TestPicture(c.w, c.h, false);
        const std::string src = dir.file("src.png"), jpg = dir.file("out.jpg");
        ASSERT_EQ(WritePNGImage(src.c_str(), pic.data(), c.w, c.h, 0), 0u);
        ASSERT_TRUE(Convert({src, "-quality", "90", "-sampling-factor", c.sampling, jpg}));
        const std::string bytes = Bytes(jpg);
        int32_t rw = 0, rh = 0, w = 0, h = 0;
        const std::vector<uint32_t> expect = ReferenceRGB(bytes, &rw, &rh);
        uint32_t* px = nullptr;
        ASSERT_EQ(DecodeJPEG(bytes.data(), bytes.size(), 0, &w, &h, &px), 0u) << c.w << "x" << c.h;
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        ASSERT_EQ(rw, w);
        size_t differing = 0;
        for (size_t i = 0; i < expect.size(); ++i) differing += px[i] != expect[i];
        EXPECT_EQ(differing, 0u) << c.w << "x" << c.h << " " << c.sampling;
        std::free(px);
    }
}

// A progressive colour JPEG of exactly `scans` scans (2 to 190), written by
// libjpeg: one DC scan of all components, then one AC coefficient of one
// component a scan (coefficients left out are legal and read as zero).
std::string ProgressiveJPEG(const std::vector<uint32_t>& pic, int32_t w, int32_t h, int scans) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    std::vector<jpeg_scan_info> script(static_cast<size_t>(scans));
    script[0] = {3, {0, 1, 2, 0}, 0, 0, 0, 0};
    for (int i = 1; i < scans; ++i) {
        const int k = 1 + (i - 1) / 3;
        script[size_t(i)] = {1, {(i - 1) % 3, 0, 0, 0}, k, k, 0, 0};
    }
    cinfo.scan_info = script.data();
    cinfo.num_scans = scans;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(w) * 3);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = pic[size_t(y) * size_t(w) + size_t(x)];
            row[3 * size_t(x)] = JSAMPLE(p >> 16);
            row[3 * size_t(x) + 1] = JSAMPLE(p >> 8);
            row[3 * size_t(x) + 2] = JSAMPLE(p);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// Every scan of a progressive picture walks all of its blocks, so a small
// file of many scans costs as much as a huge picture: a file of more scans
// than the limit is refused as corrupt, from a file (pictures) and from
// memory (Motion JPEG frames); one of exactly the limit decodes to libjpeg's
// own pixels.
TEST(JPEGCodec, ScansBeyondTheLimitAreRefused) {
    TempDir dir;
    const auto pic = TestPicture(40, 24, false);
    for (const int scans : {kMaxJPEGScans, kMaxJPEGScans + 1}) {
        SCOPED_TRACE(scans);
        const std::string bytes = ProgressiveJPEG(pic, 40, 24, scans);
        size_t sos = 0;
        for (size_t at = bytes.find("\xFF\xDA"); at != std::string::npos; at = bytes.find("\xFF\xDA", at + 2)) ++sos;
        ASSERT_EQ(sos, size_t(scans));
        const bool refused = scans > kMaxJPEGScans;
        int32_t w = 0, h = 0;
        uint32_t* px = nullptr;
        ASSERT_EQ(DecodeJPEG(bytes.data(), bytes.size(), 0, &w, &h, &px), refused ? ERR_LOADPICTURE2 : ERR_NONE);
        const std::string file = dir.file("scans.jpg");
        WriteFile(file, bytes);
        Loaded l;
        LoadInbuilt(&l, file);
        EXPECT_EQ(l.error, refused ? ERR_LOADPICTURE2 : ERR_NONE);
        if (refused) {
            EXPECT_EQ(px, nullptr);
            continue;
        }
        int32_t rw = 0, rh = 0;
        const std::vector<uint32_t> expect = ReferenceRGB(bytes, &rw, &rh);
        ASSERT_EQ(w, 40);
        ASSERT_EQ(h, 24);
        ASSERT_EQ(l.width, 40);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), px));
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), l.pixels()));
        std::free(px);
    }
}

TEST(JPEGCodec, CMYKWithAndWithoutAdobeMarker) {
    TempDir dir;
    const std::string file = dir.file("cmyk.jpg");
    ASSERT_TRUE(Convert({"-size", "8x8", "xc:white", "-colorspace", "CMYK", file}));
    std::string bytes = Bytes(file);
    // ImageMagick's CMYK file starts with the Adobe segment, not JFIF, Exif
    // or Lavc: the inbuilt loader does not take it for a JPEG.
    Loaded l;
    LoadInbuilt(&l, file);
    EXPECT_EQ(l.error, ERR_LOADPICTURE2);
    const size_t adobe = bytes.find("Adobe");
    ASSERT_NE(adobe, std::string::npos);
    ASSERT_EQ(uint8_t(bytes[adobe - 3]), 0xEE);
    int32_t w, h;
    uint32_t* px = nullptr;
    ASSERT_EQ(DecodeJPEG(bytes.data(), bytes.size(), 0, &w, &h, &px), 0u);
    EXPECT_EQ(px[0], 0xFFFFFFu);  // white as stored (inverted CMYK 255s)
    std::free(px);
    // The same samples without the Adobe marker are read as not inverted:
    // stored 255s are full ink, black.
    bytes[adobe - 3] = char(0xEF);
    px = nullptr;
    ASSERT_EQ(DecodeJPEG(bytes.data(), bytes.size(), 0, &w, &h, &px), 0u);
    EXPECT_EQ(px[0], 0x000000u);
    std::free(px);
}

}  // namespace
}  // namespace tb::test
