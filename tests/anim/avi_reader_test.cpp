// AVI reader: ffmpeg-made Motion JPEG (with PCM sound) and raw BGR files,
// frames without Huffman tables, broken headers and indexes.
#include "anim/formats/avi_reader.h"

#include <cstdio>

#include "avi_fixtures.h"

namespace tb::test::anim {
namespace {

using tb::anim::AVIReader;
using tb::anim::CloseAVIReader;
using tb::anim::GetAVIFrame;
using tb::anim::OpenAVIReader;

// Checks the AVI reader against other decoders, on files made by ffmpeg or BuildAvi, some of them
// patched afterwards. Avi opens a file and closes its reader at the end of the scope, so the same
// path can be rewritten for the next case. Its frame() copies w x h pixels and turns a refused
// frame into an empty vector, so frames can be compared with ==. Reference pictures come from
// djpeg or ffmpeg; Rgb and Ppm bring them into the same pixel form, and MaxChannelDiff compares
// them where two JPEG decoders may round differently.
struct Avi {
    AVIReader* r = nullptr;
    int32_t w = 0, h = 0, frames = 0;
    explicit Avi(const std::string& path) { r = OpenAVIReader(OpenRead(path), &w, &h, &frames); }
    ~Avi() { CloseAVIReader(r); }
    std::vector<uint32_t> frame(int32_t n) {
        Pixels p(GetAVIFrame(r, n));
        if (!p) return {};
        return std::vector<uint32_t>(p.get(), p.get() + size_t(w) * size_t(h));
    }
};

RunResult Ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/ffmpeg", "-v", "error", "-y"});
    return RunProgram(args);
}

// rgb24 bytes as 0x00RRGGBB pixels.
std::vector<uint32_t> Rgb(const std::string& bytes, size_t offset, size_t count) {
    std::vector<uint32_t> out;
    // offset counts bytes, count counts pixels. The uint8_t casts come first because a plain char
    // of 0xFF may be negative and would fill the upper bits when widened.
    for (size_t i = 0; i < count; i++)
        out.push_back(uint32_t(uint8_t(bytes[offset + 3 * i])) << 16 | uint32_t(uint8_t(bytes[offset + 3 * i + 1])) << 8 |
                      uint8_t(bytes[offset + 3 * i + 2]));
    return out;
}

// Pixels of a binary PPM (maxval 255).
std::vector<uint32_t> Ppm(const std::string& bytes, size_t count) {
    // Takes the pixels from the end of the file, so the length of the text header does not matter:
    // 40 x 24 pixels are the last 2880 bytes. A file too short gives an empty vector.
    return bytes.size() >= count * 3 ? Rgb(bytes, bytes.size() - count * 3, count) : std::vector<uint32_t>{};
}

int MaxChannelDiff(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    // Channels differ by 255 at most, so 999 fails every tolerance used here when a frame is
    // missing. The top byte of a pixel is not compared.
    if (a.size() != b.size()) return 999;
    int m = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (int s : {0, 8, 16}) m = std::max(m, std::abs(int((a[i] >> s) & 0xFF) - int((b[i] >> s) & 0xFF)));
    return m;
}

class AviReaderTest : public ::testing::Test {
protected:
    TempDir dir;
    // An ffmpeg AVI of testsrc frames; extra arguments choose the codecs.
    std::string Make(const std::string& name, int32_t w, int32_t h, int frames, std::vector<std::string> codec,
                     bool sound = true) {
        std::vector<std::string> args{"-f", "lavfi", "-i",
                                      "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25"};
        if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=r=44100:f=440"});
        args.insert(args.end(), {"-frames:v", std::to_string(frames)});
        // The sine source has no end and -frames:v bounds the video alone, so -t is what stops the
        // sound. The extra 0.04 s is one frame at 25 fps and keeps -t from cutting the last
        // picture: 10 frames give 0.44 s.
        if (sound) args.insert(args.end(), {"-ac", "2", "-t", std::to_string(frames / 25.0 + 0.04)});
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(dir.file(name));
        RunResult rr = Ffmpeg(args);
        EXPECT_EQ(rr.exitCode, 0) << rr.err;
        return dir.file(name);
    }
    // djpeg's decode of every video frame, copied out of the AVI by ffmpeg.
    std::vector<std::vector<uint32_t>> DjpegFrames(const std::string& avi, int frames, size_t pixels) {
        RunResult rr = Ffmpeg({"-i", avi, "-map", "0:v", "-c:v", "copy", "-f", "image2", dir.file("f%03d.jpg")});
        EXPECT_EQ(rr.exitCode, 0) << rr.err;
        std::vector<std::vector<uint32_t>> out;
        // The image2 output numbers its files from 1, so f001.jpg becomes out[0], the reader's
        // frame 0.
        for (int i = 1; i <= frames; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.jpg", i);
            RunResult d = RunProgram({"/usr/bin/djpeg", "-ppm", "-outfile", dir.file("f.ppm"), dir.file(name)});
            EXPECT_EQ(d.exitCode, 0) << d.err;
            out.push_back(Ppm(ReadFile(dir.file("f.ppm")), pixels));
        }
        return out;
    }
};

TEST_F(AviReaderTest, MotionJpegWithPcmMatchesDjpegAndRandomAccessAgrees) {
    const std::string path = Make("m.avi", 64, 48, 10, {"-c:v", "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le"});
    Avi a(path);
    ASSERT_NE(a.r, nullptr);
    EXPECT_EQ(a.w, 64);
    EXPECT_EQ(a.h, 48);
    EXPECT_EQ(a.frames, 10);
    EXPECT_EQ(tb::anim::GetAVICodec(a.r), tb::anim::AVI_CODEC_MJPEG);
    EXPECT_TRUE(tb::anim::AVIReaderHasIndex(a.r));
    const auto audio = tb::anim::GetAVIAudioFormat(a.r);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.rate, 44100);
    EXPECT_EQ(audio.bits, 16);
    EXPECT_EQ(audio.blockAlign, 4);

    const auto ref = DjpegFrames(path, 10, 64 * 48);
    std::vector<std::vector<uint32_t>> seq;
    for (int32_t n = 0; n < 10; n++) {
        seq.push_back(a.frame(n));
        // Both sides decode the same JPEG bytes, but decoders may round differently, hence a
        // tolerance of 2 instead of equality.
        EXPECT_LE(MaxChannelDiff(seq.back(), ref[size_t(n)]), 2) << "frame " << n;
    }
    EXPECT_NE(seq[0], seq[5]);
    // Jumps back, repeats and the last frame must give exactly the pixels of the pass in order: no
    // result may depend on the frame decoded before.
    for (int32_t n : {7, 2, 7, 0, 9, 9, 3}) EXPECT_EQ(a.frame(n), seq[size_t(n)]) << "frame " << n;
    EXPECT_EQ(a.frame(10), std::vector<uint32_t>{});
    EXPECT_EQ(a.frame(-1), std::vector<uint32_t>{});
}

TEST_F(AviReaderTest, RawBgrEqualsFfmpegDecodeExactly) {
    // ffmpeg writes top-down rows (negative height); a file with the usual
    // bottom-up rows is made from it by flipping each frame.
    const std::string path = Make("raw.avi", 64, 48, 6, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, false);
    RunResult rr = Ffmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", dir.file("raw.rgb")});
    ASSERT_EQ(rr.exitCode, 0) << rr.err;
    const std::string rgb = ReadFile(dir.file("raw.rgb"));
    // 6 frames of 64 x 48 x 3 = 9216 bytes. The loops below index into rgb relying on this size,
    // so a mismatch must end the test.
    ASSERT_EQ(rgb.size(), size_t(64 * 48 * 3 * 6));
    Avi a(path);
    ASSERT_NE(a.r, nullptr);
    EXPECT_EQ(tb::anim::GetAVICodec(a.r), tb::anim::AVI_CODEC_RAW);
    for (int32_t n : {0, 1, 2, 3, 4, 5, 4, 1}) EXPECT_EQ(a.frame(n), Rgb(rgb, size_t(n) * 64 * 48 * 3, 64 * 48)) << n;

    // Bottom-up rows, handler "DIB ", built by the test.
    std::vector<std::string> frames;
    for (int f = 0; f < 6; f++) {
        std::string bgr;
        // BuildAvi writes a positive height, which means that the bottom row is stored first, so y
        // runs down from 47. A row has 192 bytes, already a multiple of 4, and needs no padding.
        for (int y = 47; y >= 0; y--)
            for (int x = 0; x < 64; x++) {
                const size_t i = (size_t(f) * 48 * 64 + size_t(y) * 64 + size_t(x)) * 3;
                bgr += rgb[i + 2];
                bgr += rgb[i + 1];
                bgr += rgb[i];
            }
        frames.push_back(bgr);
    }
    WriteFile(dir.file("up.avi"), BuildAvi(64, 48, frames, false));
    Avi b(dir.file("up.avi"));
    ASSERT_NE(b.r, nullptr);
    for (int32_t n : {5, 0, 3}) EXPECT_EQ(b.frame(n), Rgb(rgb, size_t(n) * 64 * 48 * 3, 64 * 48)) << n;
}

// Baseline JPEGs from cjpeg use the standard tables; without their DHT
// segments they decode to the same pixels.
TEST_F(AviReaderTest, FramesWithoutHuffmanTablesUseTheStandardOnes) {
    std::vector<std::string> full, stripped;
    std::vector<std::vector<uint32_t>> ref;
    for (int f = 0; f < 3; f++) {
        std::mt19937 rng{uint32_t(f)};
        std::string ppm = "P6 40 24 255\n";
        for (int i = 0; i < 40 * 24; i++) PutBE(ppm, (rng() & 0xFFFFFF) | uint32_t(i * 3), 3);
        WriteFile(dir.file("in.ppm"), ppm);
        // Two samplings of three pictures give 6 frames: frame n shows picture n / 2, with
        // subsampled chroma when n is even and full chroma when it is odd.
        for (const char* sub : {"2x2", "1x1"}) {
            RunResult rr = RunProgram({"/usr/bin/cjpeg", "-baseline", "-quality", "85", "-sample", sub, "-outfile",
                                       dir.file("in.jpg"), dir.file("in.ppm")});
            ASSERT_EQ(rr.exitCode, 0) << rr.err;
            RunResult d = RunProgram({"/usr/bin/djpeg", "-ppm", "-outfile", dir.file("ref.ppm"), dir.file("in.jpg")});
            ASSERT_EQ(d.exitCode, 0) << d.err;
            const std::string jpg = ReadFile(dir.file("in.jpg"));
            full.push_back(jpg);
            stripped.push_back(StripDHT(jpg));
            // Coded picture data never holds this pair, since a 0xFF data byte is followed by a
            // stuffed zero; a match would be a table segment left in.
            ASSERT_EQ(stripped.back().find("\xFF\xC4"), std::string::npos);
            ASSERT_LT(stripped.back().size(), jpg.size());
            ref.push_back(Ppm(ReadFile(dir.file("ref.ppm")), 40 * 24));
        }
    }
    WriteFile(dir.file("full.avi"), BuildAvi(40, 24, full, true));
    WriteFile(dir.file("stripped.avi"), BuildAvi(40, 24, stripped, true));
    Avi a(dir.file("full.avi")), b(dir.file("stripped.avi"));
    ASSERT_NE(a.r, nullptr);
    ASSERT_NE(b.r, nullptr);
    for (int32_t n = 0; n < 6; n++) {
        const auto pa = a.frame(n), pb = b.frame(n);
        // Two refused frames would both be empty and compare equal, so this check comes first.
        ASSERT_FALSE(pb.empty()) << n;
        EXPECT_EQ(pa, pb) << n;
        EXPECT_LE(MaxChannelDiff(pb, ref[size_t(n)]), 2) << n;
    }
}

// An 8x8 video: each JPEG frame is larger than 8 x 8 x 3 bytes.
TEST_F(AviReaderTest, TinyMotionJpegFrames) {
    // The raw picture takes 192 bytes, so a buffer or size limit taken from width and height alone
    // would be too small for these chunks.
    const std::string path = Make("tiny.avi", 8, 8, 4, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    Avi a(path);
    ASSERT_NE(a.r, nullptr);
    const auto ref = DjpegFrames(path, 4, 64);
    for (int32_t n : {0, 1, 2, 3}) EXPECT_LE(MaxChannelDiff(a.frame(n), ref[size_t(n)]), 2) << n;
}

// Little-endian 32-bit value at `at`.
void Poke32(std::string& s, size_t at, uint32_t v) {
    // Overwrites in place, lowest byte first, so all later offsets stay valid: 0x01020304 becomes
    // 04 03 02 01. The four bytes must already exist.
    for (int i = 0; i < 4; i++) s[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

TEST_F(AviReaderTest, BrokenIndexesFallBackToScanning) {
    const std::string path = Make("m.avi", 32, 16, 8, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    const std::string good = ReadFile(path);
    std::vector<std::vector<uint32_t>> seq;
    {
        Avi a(path);
        ASSERT_NE(a.r, nullptr);
        for (int32_t n = 0; n < 8; n++) seq.push_back(a.frame(n));
    }
    const size_t idx = good.rfind("idx1");
    ASSERT_NE(idx, std::string::npos);
    std::string noIndex = good, badStream = good, badSuffix = good;
    // The renamed chunk keeps its size, so a walk over the chunks still steps across it.
    noIndex.replace(idx, 4, "JUNK");
    // Skips the 8-byte chunk header and three entries of 16 bytes, to idx + 56; the first two
    // characters of an entry name its stream.
    badStream.replace(idx + 8 + 16 * 3, 2, "09");  // stream 9 does not exist
    badSuffix.replace(idx + 8 + 16 * 2 + 2, 2, "xx");
    for (auto& [name, bytes] : std::vector<std::pair<const char*, std::string>>{
             {"no idx1", noIndex}, {"bad stream", badStream}, {"bad suffix", badSuffix}}) {
        WriteFile(dir.file("p.avi"), bytes);
        Avi a(dir.file("p.avi"));
        ASSERT_NE(a.r, nullptr) << name;
        // One bad entry must make the reader drop the whole index, not just that entry.
        EXPECT_FALSE(tb::anim::AVIReaderHasIndex(a.r)) << name;
        for (int32_t n : {6, 1, 7, 0, 2}) EXPECT_EQ(a.frame(n), seq[size_t(n)]) << name << " " << n;
    }
}

TEST_F(AviReaderTest, RefusedFiles) {
    const std::string path = Make("m.avi", 32, 16, 3, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    const std::string good = ReadFile(path);
    // The 8 bytes skipped are a chunk's id and size, so the three offsets point at the bodies. The
    // first strh and strf belong to the video stream.
    const size_t avih = good.find("avih") + 8;
    const size_t vstrh = good.find("strh") + 8;
    const size_t vstrf = good.find("strf") + 8;
    std::vector<std::pair<const char*, std::string>> cases;
    {
        std::string s = good;
        Poke32(s, avih + 16, 0);
        cases.push_back({"0 frames", s});
        s = good;
        Poke32(s, avih + 24, 17);
        cases.push_back({"17 streams in avih", s});
        s = good;
        Poke32(s, vstrf + 4, 33);
        cases.push_back({"strf width", s});
        s = good;
        s.replace(vstrh + 4, 4, "XVID");
        cases.push_back({"XVID", s});
        s = good;
        s.replace(0, 4, "RIFX");
        cases.push_back({"not RIFF", s});
        s = good;
        // avih holds 14 fields of 4 bytes, 56 in all; 52 is one field short.
        Poke32(s, good.find("avih") + 4, 52);
        cases.push_back({"avih size", s});
        cases.push_back({"truncated", good.substr(0, 300)});
        // 17 stream headers in the walk, avih saying 2.
        s = good;
        const size_t strl = good.find("LIST", good.find("hdrl"));
        // The two low size bytes are enough for a list under 64 KiB; the 8 adds its id and size
        // field.
        const size_t strlEnd = strl + 8 + (uint8_t(good[strl + 4]) | uint8_t(good[strl + 5]) << 8);
        const std::string list = good.substr(strl, strlEnd - strl);
        std::string many;
        for (int i = 0; i < 17; i++) many += list;
        s.insert(strlEnd, many);
        const uint32_t hdrlSize = uint8_t(good[16]) | uint8_t(good[17]) << 8 | uint8_t(good[18]) << 16;
        // The hdrl size at offset 16 must grow with the inserted lists, or a walk bounded by it
        // would end before reaching them all.
        Poke32(s, 16, hdrlSize + uint32_t(many.size()));
        cases.push_back({"17 strh", s});
    }
    // Compressed audio.
    cases.push_back({"adpcm", ReadFile(Make("adpcm.avi", 32, 16, 3, {"-c:v", "mjpeg", "-c:a", "adpcm_ms"}))});
    for (auto& [name, bytes] : cases) {
        WriteFile(dir.file("bad.avi"), bytes);
        Avi a(dir.file("bad.avi"));
        EXPECT_EQ(a.r, nullptr) << name;
    }
}

// The header's frame count is believed only as far as the file can hold
// frames: each in a chunk of its 8-byte header and a whole raw picture (2 x
// 2 BGR: 12 bytes). Four frames and their index leave room for exactly
// `fit` such chunks after the movi list's start.
TEST_F(AviReaderTest, ClaimedFrameCountIsBoundByChunksThatFit) {
    const std::vector<std::string> frames(4, std::string(12, '\x40'));
    const std::string good = BuildAvi(2, 2, frames, false);
    // After the movi tag come 4 x 20 bytes of frames and 8 + 4 x 16 of index, 152 in all. 152 / 20
    // gives fit = 7, while 152 / 12 would give 12.
    const size_t room = good.size() - (good.find("movi") + 4);
    const int32_t fit = int32_t(room / (8 + 12));
    ASSERT_GT(fit, 4);
    ASSERT_LT(fit, int32_t(room / 12)) << "the fixture must tell the header's bytes apart";
    const size_t avih = good.find("avih") + 8;
    // The claims sit just below, at and above the bound of 7, then at 12, which a bound without
    // the chunk headers would let through, then far beyond.
    const struct {
        uint32_t claimed;
        int32_t frames;
    } rows[] = {{4, 4}, {uint32_t(fit) - 1, fit - 1}, {uint32_t(fit), fit}, {uint32_t(fit) + 1, fit},
                {uint32_t(room / 12), fit}, {100000, fit}, {0x7FFFFFFF, fit}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.claimed);
        std::string s = good;
        Poke32(s, avih + 16, row.claimed);
        WriteFile(dir.file("claim.avi"), s);
        Avi a(dir.file("claim.avi"));
        ASSERT_NE(a.r, nullptr);
        EXPECT_EQ(a.frames, row.frames);
        // Frames 0 and 3 are really in the file; numbers from 4 on are only claimed and are not
        // asked for.
        EXPECT_EQ(a.frame(0).size(), 4u);
        EXPECT_EQ(a.frame(3).size(), 4u);
    }
}

// Broken frames and offsets: the reader gives no frame, never reads or
// writes outside its buffers.
TEST_F(AviReaderTest, BrokenFramesFailCleanly) {
    const std::string path = Make("m.avi", 32, 16, 4, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    const std::string good = ReadFile(path);
    const size_t movi = good.find("movi");
    const size_t idx = good.rfind("idx1");
    std::vector<std::string> variants;
    {
        std::string s = good;
        // Garbles bytes 40 to 199 after the chunk header, leaving the start of the JPEG and the
        // chunk size as they were.
        for (size_t i = good.find("00dc", movi) + 8 + 40; i < good.find("00dc", movi) + 8 + 200; i++) s[i] = char(i * 7);
        variants.push_back(s);
        s = good;
        Poke32(s, good.find("00dc", movi) + 4, 0xFFFFFF00u);  // frame size past the end
        variants.push_back(s);
        s = good;
        for (size_t e = 0; e < 8; e++) Poke32(s, idx + 8 + 16 * e + 8, 0x7FFFFFF0u);  // offsets far outside
        variants.push_back(s);
        s = good;
        const size_t f = good.find("00dc", movi) + 8;
        s[f] = 0;  // no SOI
        variants.push_back(s);
        variants.push_back(good.substr(0, good.find("00dc", movi) + 100));
    }
    for (const std::string& v : variants) {
        WriteFile(dir.file("v.avi"), v);
        Avi a(dir.file("v.avi"));
        if (!a.r) continue;
        // No pixels are checked: the test passes if each call returns. Frame 0 is asked for again
        // at the end, after any failures in between.
        for (int32_t n : {0, 3, 1, 2, 0}) (void)a.frame(n);
    }
}

}  // namespace
}  // namespace tb::test::anim
