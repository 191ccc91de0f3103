// AVI writer: files checked by ffprobe and ffmpeg and read back by our
// reader; the exact header and index layout of a one-frame file; new index
// chunks and RIFF parts through lowered limits; the refused frame rates.
#include "anim/formats/avi_writer.h"

#include "anim/formats/avi_reader.h"
#include "avi_fixtures.h"
#include "common/error_codes.h"

namespace tb::test::anim {
namespace {

using tb::anim::AVIWriter;
using tb::anim::AVIWriterLimits;
using tb::anim::CloseAVIWriter;
using tb::anim::OpenAVIWriter;
using tb::anim::WriteAVIFrame;

// Writes small AVI files and checks them in three ways: Le32 and substr read header and index
// fields at their offsets, ffprobe and ffmpeg count and decode the frames, and the project's own
// reader gives them back for comparison. WriteFrames and ReadsBack belong together: both compute
// their pictures with Gradient, so the source need not be stored, and both know that frame 3 is
// written as a repeat. Lowered AVIWriterLimits make a few frames enough to start new index chunks
// and RIFF parts.
uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// A smooth moving picture: JPEG keeps it close to the source.
std::vector<uint32_t> Gradient(int32_t w, int32_t h, int frame) {
    // Each channel wraps at 256 and the top byte is 0xFF. Pixel (2, 3) of frame 1 has red 2 x 4 +
    // 9 = 17, green 15 and blue 2 + 3 + 20 = 25, so 0xFF110F19.
    std::vector<uint32_t> px;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            px.push_back(0xFF000000u | uint32_t((x * 4 + frame * 9) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 |
                         uint32_t((x + y + frame * 20) & 0xFF));
    return px;
}

std::string WriteFrames(const std::string& path, int frames, int32_t w, int32_t h, const AVIWriterLimits* limits = nullptr,
                        int32_t fps = 25) {
    AVIWriter* wr = nullptr;
    EXPECT_EQ(OpenAVIWriter(path.c_str(), fps, w, h, 90, nullptr, &wr, limits), 0u);
    if (!wr) return "";
    for (int f = 0; f < frames; f++) {
        const auto px = Gradient(w, h, f);
        // A null bitmap makes the writer repeat the picture before it, so frame 3 shows picture 2
        // and still counts as a frame.
        EXPECT_EQ(WriteAVIFrame(wr, f == 3 ? nullptr : px.data(), w, h), 0u) << f;
    }
    EXPECT_EQ(CloseAVIWriter(wr), 0u);
    // Read only after the close, when the counts and indexes that the tests look at are complete.
    return ReadFile(path);
}

// -count_frames makes ffprobe decode and count the frames instead of trusting the header. Output
// that is no number gives 0 and fails the caller's comparison.
int Probe(const std::string& path) {
    RunResult rr = RunProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                               "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    EXPECT_EQ(rr.exitCode, 0) << rr.err;
    return std::atoi(rr.out.c_str());
}

void DecodesCleanly(const std::string& path) {
    RunResult rr = RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(rr.exitCode, 0);
    // ffmpeg can report damaged data and still exit with 0, so its error output must be empty too.
    EXPECT_EQ(rr.err, "");
}

// Our reader's frames against the source pictures (frame 3 repeats 2).
void ReadsBack(const std::string& path, int frames, int32_t w, int32_t h) {
    int32_t rw = 0, rh = 0, rf = 0;
    tb::anim::AVIReader* r = tb::anim::OpenAVIReader(OpenRead(path), &rw, &rh, &rf);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(rf, frames);
    // Needs at least 4 frames, because frame 3 is asked for in every call. With 12 the order is 0,
    // 11, 3, 1, 6, 11.
    for (int f : {0, frames - 1, 3, 1, frames / 2, frames - 1}) {
        Pixels p(tb::anim::GetAVIFrame(r, f));
        ASSERT_TRUE(p) << f;
        const auto src = Gradient(w, h, f == 3 ? 2 : f);
        double sum = 0;
        for (size_t i = 0; i < src.size(); i++)
            for (int s : {0, 8, 16}) sum += std::abs(int((p[i] >> s) & 0xFF) - int((src[i] >> s) & 0xFF));
        // The mean over all channels of all pixels is bounded, since JPEG loss may push single
        // pixels further off.
        EXPECT_LT(sum / double(src.size() * 3), 6.0) << "frame " << f;
    }
    tb::anim::CloseAVIReader(r);
}

TEST(AviWriter, FfmpegReadsWhatWeWriteAndSoDoWe) {
    TempDir dir;
    const std::string path = dir.file("out.avi");
    WriteFrames(path, 12, 64, 48);
    EXPECT_EQ(Probe(path), 12);
    DecodesCleanly(path);
    ReadsBack(path, 12, 64, 48);
    // A bitmap of another size is scaled; odd sizes work.
    AVIWriter* wr = nullptr;
    ASSERT_EQ(OpenAVIWriter(dir.file("odd.avi").c_str(), 10, 33, 17, 75, "Odd", &wr), 0u);
    const auto big = Gradient(66, 34, 0);
    EXPECT_EQ(WriteAVIFrame(wr, big.data(), 66, 34), 0u);
    // A bitmap without width is refused and adds nothing: the probe below still counts one frame.
    EXPECT_EQ(WriteAVIFrame(wr, big.data(), 0, 34), ERR_WRONGUSAGE);
    EXPECT_EQ(CloseAVIWriter(wr), 0u);
    EXPECT_EQ(Probe(dir.file("odd.avi")), 1);
    DecodesCleanly(dir.file("odd.avi"));
}

TEST(AviWriter, OneFrameLayout) {
    TempDir dir;
    const std::string path = dir.file("My Title.avi");
    const std::string s = WriteFrames(path, 1, 32, 16);
    ASSERT_GT(s.size(), 33500u);
    EXPECT_EQ(s.substr(0, 4), "RIFF");
    EXPECT_EQ(s.substr(8, 4), "AVI ");
    EXPECT_EQ(s.substr(12, 4), "LIST");
    const uint32_t a = 14, b = 30;  // "My Title.avi" + zero byte, padded; ISFT
    // The INFO list lies inside hdrl: 4 for the tag, 64 for avih, 16484 and 16508 for the two strl
    // lists, 24 for odml and 182 + a + b for INFO make 33266 + a + b.
    EXPECT_EQ(Le32(s, 16), 33266 + a + b);
    EXPECT_EQ(s.substr(20, 4), "hdrl");
    EXPECT_EQ(Le32(s, 24 + 4), 56u);               // avih
    EXPECT_EQ(Le32(s, 32), 40000u);                // us per frame
    EXPECT_EQ(Le32(s, 32 + 16), 1u);               // frames
    EXPECT_EQ(Le32(s, 32 + 24), 2u);               // streams
    EXPECT_EQ(Le32(s, 32 + 32), 32u);
    EXPECT_EQ(Le32(s, 32 + 36), 16u);
    const size_t audioStrl = s.find("strl") - 8;
    EXPECT_EQ(Le32(s, audioStrl + 4), 16476u);
    const size_t videoStrl = s.find("strl", audioStrl + 12) - 8;
    // 24 bytes more than the audio list, because the video format is a 40-byte bitmap header and
    // the PCM format has 16 bytes. Both lists hold an indx chunk of the same size.
    EXPECT_EQ(Le32(s, videoStrl + 4), 16500u);
    EXPECT_EQ(s.substr(videoStrl + 12 + 8, 8), "vidsMJPG");
    EXPECT_NE(s.find("odml"), std::string::npos);
    EXPECT_EQ(Le32(s, s.find("dmlh") + 4), 4u);
    EXPECT_EQ(Le32(s, s.find("dmlh") + 8), 1u);
    const size_t info = s.find("INFO") - 8;
    // 4 for the tag, 8 each for the INAM and ISFT headers, and 8 + 145 + 1 for ICMT with its
    // padding byte make 174.
    EXPECT_EQ(Le32(s, info + 4), 174 + a + b);
    EXPECT_EQ(s.substr(s.find("INAM") + 8, 13), std::string("My Title.avi\0", 13));
    EXPECT_EQ(Le32(s, s.find("ISFT") + 4), 30u);
    EXPECT_EQ(s.substr(s.find("ISFT") + 8, 30), std::string("Tamberlyn by Brindle Quillcap\0", 30));
    EXPECT_EQ(Le32(s, s.find("ICMT") + 4), 145u);
    EXPECT_EQ(s.substr(info + 8 + 174 + a + b, 4), "LIST");  // movi follows INFO directly
    EXPECT_EQ(s.substr(info + 8 + 174 + a + b + 8, 4), "movi");

    // Super indexes: one entry each; audio duration in samples.
    const size_t aIndx = s.find("indx"), vIndx = s.find("indx", aIndx + 8);
    EXPECT_EQ(Le32(s, aIndx + 4), 16376u);
    EXPECT_EQ(Le32(s, aIndx + 12), 1u);
    EXPECT_EQ(s.substr(aIndx + 16, 4), "00wb");
    // Entries begin 32 bytes after the chunk id and take 16 bytes: a 64-bit offset, a size and the
    // duration. One frame lasts 44100 / 25 = 1764 samples.
    EXPECT_EQ(Le32(s, aIndx + 32 + 12), 1764u);
    EXPECT_EQ(Le32(s, vIndx + 12), 1u);
    EXPECT_EQ(s.substr(vIndx + 16, 4), "01dc");
    EXPECT_EQ(Le32(s, vIndx + 32 + 12), 1u);
    const uint32_t ix00 = Le32(s, aIndx + 32), ix01 = Le32(s, vIndx + 32);
    EXPECT_EQ(s.substr(ix00, 4), "ix00");
    EXPECT_EQ(s.substr(ix01, 4), "ix01");
    EXPECT_EQ(Le32(s, ix00 + 4), 16376u);
    EXPECT_EQ(Le32(s, ix00 + 12), 1u);  // entries in use
    EXPECT_EQ(Le32(s, ix01 + 12), 1u);
    // The ix01 entry points at the JPEG data (base 0 in the first part).
    const uint32_t jpegAt = Le32(s, ix01 + 32);
    EXPECT_EQ(s.substr(jpegAt - 8, 4), "01dc");
    EXPECT_EQ(uint8_t(s[jpegAt]), 0xFF);
    EXPECT_EQ(s.substr(jpegAt + 6, 4), "AVI1");
    EXPECT_EQ(Le32(s, ix01 + 36), Le32(s, jpegAt - 4));
    // idx1 with two entries at absolute positions; the RIFF size covers it.
    const size_t idx1 = s.rfind("idx1");
    EXPECT_EQ(Le32(s, idx1 + 4), 32u);
    EXPECT_EQ(idx1 + 8 + 32, s.size());
    EXPECT_EQ(s.substr(idx1 + 8, 4), "00wb");
    EXPECT_EQ(s.substr(idx1 + 24, 4), "01dc");
    // idx1 points at the chunk header and ix01 at the data behind it, so the two differ by 8.
    EXPECT_EQ(Le32(s, idx1 + 24 + 8), jpegAt - 8);
    EXPECT_EQ(Le32(s, 4), uint32_t(s.size() - 8));
    const size_t movi = s.find("movi") - 8;
    EXPECT_EQ(Le32(s, movi + 4), uint32_t(idx1 - movi - 8));
    // movi = 4 + video bytes + 16 per frame + 32768 per ix pair + audio bytes.
    const uint32_t video = Le32(s, jpegAt - 4);
    // 16 is the headers of one audio and one video chunk, 32768 is 2 x (8 + 16376), and a sample
    // takes 4 bytes. An odd JPEG size adds a padding byte.
    EXPECT_EQ(Le32(s, movi + 4), 4 + (video + (video & 1)) + 16 + 32768 + 1764 * 4);
}

TEST(AviWriter, AudioTimingAndRefusedRates) {
    struct Case {
        int32_t fps, us, rate, samples;
    } cases[] = {{25, 40000, 44100, 1764}, {30, 33333, 44100, 1470}, {24, 41666, 44088, 1837}, {1000, 1000, 44000, 44},
                 {1, 1000000, 44100, 44100}};
    // The samples per frame are cut to a whole number and the rate is adjusted to match: at 24 fps
    // 44100 / 24 = 1837.5 becomes 1837, and 1837 x 24 = 44088.
    for (const Case& c : cases) {
        int32_t us, rate, samples;
        tb::anim::AVIAudioTiming(c.fps, &us, &rate, &samples);
        EXPECT_EQ(us, c.us) << c.fps;
        EXPECT_EQ(rate, c.rate) << c.fps;
        EXPECT_EQ(samples, c.samples) << c.fps;
    }
    TempDir dir;
    AVIWriter* wr = nullptr;
    for (int32_t fps : {0, -5, 1001, 2000000}) {
        EXPECT_EQ(OpenAVIWriter(dir.file("x.avi").c_str(), fps, 8, 8, 90, nullptr, &wr), ERR_WRONGUSAGE) << fps;
        EXPECT_EQ(wr, nullptr);
    }
    EXPECT_EQ(OpenAVIWriter(dir.file("x.avi").c_str(), 25, 0, 8, 90, nullptr, &wr), ERR_WRONGUSAGE);
    EXPECT_EQ(OpenAVIWriter(dir.file("no/such/dir/x.avi").c_str(), 25, 8, 8, 90, nullptr, &wr), ERR_WRITEFILE);
    // 24 fps in the stream header: rate 4 x 44088 with scale 4.
    const std::string s = WriteFrames(dir.file("24.avi"), 2, 16, 16, nullptr, 24);
    const size_t strh = s.find("auds") ;
    EXPECT_EQ(Le32(s, strh + 20), 4u);
    EXPECT_EQ(Le32(s, strh + 24), 4u * 44088u);
    // The stream length counts samples, not frames or bytes: 2 frames of 1837.
    EXPECT_EQ(Le32(s, strh + 32), 2u * 1837u);
    EXPECT_EQ(Probe(dir.file("24.avi")), 2);
}

TEST(AviWriter, ZeroFramesCloseIntoAReadableFile) {
    TempDir dir;
    AVIWriter* wr = nullptr;
    ASSERT_EQ(OpenAVIWriter(dir.file("empty.avi").c_str(), 25, 16, 16, 90, nullptr, &wr), 0u);
    // Closing right after opening must still leave complete headers.
    EXPECT_EQ(CloseAVIWriter(wr), 0u);
    const std::string s = ReadFile(dir.file("empty.avi"));
    EXPECT_EQ(Le32(s, 32 + 4), 0u);   // no bytes per second from 0 frames
    EXPECT_EQ(Le32(s, 32 + 16), 0u);  // frames
    RunResult rr = RunProgram({"/usr/bin/ffprobe", "-v", "error", dir.file("empty.avi")});
    EXPECT_EQ(rr.exitCode, 0) << rr.err;
}

// More frames than one index chunk holds: new ix pairs whose entries count
// from 0 again; more than the super index holds: further frames refused.
TEST(AviWriter, IndexChunksFillAndTheSuperIndexIsBounded) {
    TempDir dir;
    AVIWriterLimits limits;
    limits.entriesPerIndexChunk = 3;
    const std::string path = dir.file("ix.avi");
    const std::string s = WriteFrames(path, 10, 32, 16, &limits);
    const size_t vIndx = s.find("indx", s.find("indx") + 8);
    ASSERT_EQ(Le32(s, vIndx + 12), 4u);  // 3 + 3 + 3 + 1
    uint32_t total = 0;
    for (uint32_t e = 0; e < 4; e++) {
        const uint32_t at = Le32(s, vIndx + 32 + 16 * e);
        EXPECT_EQ(s.substr(at, 4), "ix01");
        EXPECT_EQ(Le32(s, at + 12), e < 3 ? 3u : 1u);
        EXPECT_EQ(Le32(s, vIndx + 32 + 16 * e + 12), e < 3 ? 3u : 1u);
        total += Le32(s, at + 12);
    }
    EXPECT_EQ(total, 10u);
    // The split concerns the ix chunks alone; idx1 stays one list, with an audio and a video entry
    // of 16 bytes for each frame.
    EXPECT_EQ(Le32(s, s.rfind("idx1") + 4), 10u * 32u);
    EXPECT_EQ(Probe(path), 10);
    DecodesCleanly(path);
    ReadsBack(path, 10, 32, 16);

    // The limit of 3 entries per chunk still applies, so 2 super index entries hold 2 x 3 = 6
    // frames and the seventh is refused. The file must still close and keep those six.
    limits.superIndexEntries = 2;
    AVIWriter* wr = nullptr;
    ASSERT_EQ(OpenAVIWriter(dir.file("full.avi").c_str(), 25, 16, 16, 90, nullptr, &wr, &limits), 0u);
    const auto px = Gradient(16, 16, 0);
    for (int f = 0; f < 6; f++) EXPECT_EQ(WriteAVIFrame(wr, px.data(), 16, 16), 0u) << f;
    EXPECT_EQ(WriteAVIFrame(wr, px.data(), 16, 16), ERR_WRONGUSAGE);
    EXPECT_EQ(CloseAVIWriter(wr), 0u);
    EXPECT_EQ(Probe(dir.file("full.avi")), 6);
    DecodesCleanly(dir.file("full.avi"));
}

// Past the part threshold the frames go to "AVIX" parts; idx1 covers only
// the first part, and every reader still sees every frame.
TEST(AviWriter, FurtherRiffParts) {
    TempDir dir;
    AVIWriterLimits limits;
    limits.firstPartBytes = 60000;
    limits.partBytes = 80000;
    const std::string path = dir.file("parts.avi");
    const std::string s = WriteFrames(path, 30, 32, 16, &limits);
    size_t parts = 0;
    for (size_t at = s.find("AVIX"); at != std::string::npos; at = s.find("AVIX", at + 4)) {
        parts++;
        EXPECT_EQ(s.substr(at - 8, 4), "RIFF");
        EXPECT_EQ(size_t(Le32(s, at - 4)) + at - 4 <= s.size(), true);
    }
    EXPECT_GE(parts, 2u);
    const size_t idx1 = s.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    // The last idx1 lies before the first AVIX, so no later part has one.
    EXPECT_LT(idx1, s.find("AVIX"));
    const uint32_t firstPartFrames = Le32(s, idx1 + 4) / 32;
    EXPECT_GT(firstPartFrames, 0u);
    EXPECT_LT(firstPartFrames, 30u);
    EXPECT_EQ(Le32(s, 4) + 8, uint32_t(s.find("AVIX") - 8));  // first RIFF ends where AVIX begins
    EXPECT_EQ(Probe(path), 30);
    DecodesCleanly(path);
    // Frame 29 lies in a later part and frame 0 in the first, so the reads jump between parts in
    // both directions.
    ReadsBack(path, 30, 32, 16);
}

}  // namespace
}  // namespace tb::test::anim
