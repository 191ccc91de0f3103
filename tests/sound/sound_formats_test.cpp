// The sound readers: sniffing, the three formats against sox as the oracle,
// broken files, reading and seeking, the range copy and script-fed streams.
#include <gtest/gtest.h>

#include <cstring>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "sound/audio_engine.h"
#include "sound/sample_edit.h"
#include "sound/script_stream.h"
#include "sound/sound_stream.h"
#include "sound_fixtures.h"
#include "support/test_support.h"

namespace tb::sound {
namespace {

using test::MakeIff;
using test::MakeRiff;
using test::MakeWave;
using test::WaveData;
using test::WaveFmt;

// Tests the sound readers on files held in memory, on files written to a temporary directory, and
// on files made by sox. Most cases go through OpenBytes, which yields a stream with its format and
// frame count, and then through LoadSampleFrom, which turns that stream into a sample buffer.
// Script-fed streams are filled block by block instead and read directly. The rest works on sample
// buffers alone: range copies, insertion, loop planning, the WAVE writer and mixing. Expected
// bytes are spelled out in the tests, except where sox supplies them.
uint32_t OpenBytes(const std::string& bytes, SoundStreamPtr* out) {
    return OpenSoundStreamFrom(MakeMemoryByteSource(bytes.data(), bytes.size()), "mem.snd", 1, out);
}

// Comparing as strings with an explicit length keeps zero bytes in the comparison.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Gives true only for exit code 0. The callers assert on it, so the comparison test fails rather
// than skips where sox is not installed at this path.
bool Sox(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/sox"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProgram(argv).exitCode == 0;
}

// Files written by sox decode to what sox itself decodes them to.
TEST(SoundFormats, SoxFilesMatchSoxDecoding) {
    test::TempDir dir;
    struct Case {
        const char* file;
        std::vector<std::string> make;   // sox arguments after the input
        std::vector<std::string> oracle; // raw type arguments
        int32_t code;
        uint32_t kind;
    } cases[] = {
        {"m.8svx", {"-c", "1", "-b", "8"}, {"-t", "u8", "-c", "1"}, kPcmU8Mono, kStream8SVX},
        {"s.8svx", {"-c", "2", "-b", "8"}, {"-t", "u8", "-c", "2"}, kPcmU8Stereo, kStream8SVX},
        {"m8.wav", {"-c", "1", "-b", "8", "-e", "unsigned"}, {"-t", "u8", "-c", "1"}, kPcmU8Mono, kStreamWave},
        {"s16.wav", {"-c", "2", "-b", "16"}, {"-t", "s16", "-L", "-c", "2"}, kPcm16Stereo, kStreamWave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> make{"-n", "-r", "11025"};
        make.insert(make.end(), c.make.begin(), c.make.end());
        make.insert(make.end(), {dir.file(c.file), "synth", "0.05", "sine", "300", "sine", "700"});
        ASSERT_TRUE(Sox(make));
        // The oracle decodes the very file the reader will get, so rounding done while writing it
        // affects both sides alike.
        std::vector<std::string> dec{dir.file(c.file)};
        dec.insert(dec.end(), c.oracle.begin(), c.oracle.end());
        dec.push_back(dir.file("oracle.raw"));
        ASSERT_TRUE(Sox(dec));
        SampleBufferPtr s;
        // 99 is a marker that shows whether the loader was really written.
        uintptr_t loader = 99;
        ASSERT_EQ(LoadSampleData(dir.file(c.file).c_str(), nullptr, nullptr, &s, &loader), 0u);
        EXPECT_EQ(loader, kLoaderInbuilt);
        EXPECT_EQ(int32_t(s->formatCode), c.code);
        EXPECT_EQ(s->rate, 11025u);
        EXPECT_EQ(Bytes(s->data), test::ReadFile(dir.file("oracle.raw")));
        SoundStreamPtr st;
        ASSERT_EQ(OpenSoundStream(dir.file(c.file).c_str(), nullptr, nullptr, 0, 1, &st, nullptr), 0u);
        EXPECT_EQ(st->kind, c.kind);
    }
}

// In stereo IFF the whole left block comes before the right one, so loading has to weave them
// together. The bytes within a sample are not swapped: the first frame is 01 02 from the left
// block and 05 06 from the right, still big-endian.
TEST(SoundFormats, Stereo16SVInterleavesBigEndianBlocks) {
    // Left block 0x0102 0x0304, right block 0x0506 0x0708.
    const std::string body("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    SoundStreamPtr s;
    ASSERT_EQ(OpenBytes(MakeIff("16SV", 22050, {test::Chan(6), {"BODY", body}}), &s), 0u);
    EXPECT_EQ(s->kind, uint32_t(kStream16SV));
    EXPECT_EQ(s->flags, 3u);
    EXPECT_EQ(s->formatCode, kPcm16Stereo);
    EXPECT_EQ(s->frames, 2u);
    SampleBufferPtr b;
    ASSERT_EQ(LoadSampleFrom(s.get(), &b), 0u);
    EXPECT_EQ(Bytes(b->data), std::string("\x01\x02\x05\x06\x03\x04\x07\x08", 8));
}

TEST(SoundFormats, Stereo8SVXIsUnsignedLeftRight) {
    SoundStreamPtr s;
    const std::string body("\x80\x7f\x00\x01", 4);  // left -128, 127; right 0, 1
    // The three-byte ANNO chunk is followed by a pad byte. A reader that skipped only the declared
    // length would land one byte early and miss the CHAN chunk.
    ASSERT_EQ(OpenBytes(MakeIff("8SVX", 8000, {{"ANNO", "odd"}, test::Chan(6), {"BODY", body}}), &s), 0u);
    SampleBufferPtr b;
    ASSERT_EQ(LoadSampleFrom(s.get(), &b), 0u);
    // Adding 128 makes the signed bytes unsigned: left -128 and 127 become 00 and ff, right 0 and
    // 1 become 80 and 81, and the frames then alternate left and right.
    EXPECT_EQ(Bytes(b->data), std::string("\x00\x80\xff\x81", 4));
}

// Sniffing and refusals: each case either opens as the kind given or fails
// with 1357 and the file name, and none of them hangs.
TEST(SoundFormats, SniffingAndRefusals) {
    const std::string pcm8(100, '\x10');
    // The signature sits at offsets 1080 to 1083, so 1084 bytes is the shortest file that holds it
    // whole. The case that is one byte short cuts off its last character.
    std::string module(1084, '\0');
    std::memcpy(&module[1080], "M.K.", 4);
    // The 44 header bytes and 1100 samples reach past offset 1080, so the signature falls inside
    // the sample data. The file must still open as a WAVE, which means the RIFF header has to win
    // over the module signature.
    std::string waveModule = MakeWave(1, 8000, 8, std::string(1100, 'x'));
    std::memcpy(&waveModule[1080], "M.K.", 4);
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t kind;  // 0: refused
    } cases[] = {
        {"8svx", MakeIff("8SVX", 8000, {{"BODY", pcm8}}), kStream8SVX},
        {"8svx odd ANNO", MakeIff("8SVX", 8000, {{"ANNO", "abc"}, {"BODY", pcm8}}), kStream8SVX},
        {"8svx compressed", MakeIff("8SVX", 8000, {{"BODY", pcm8}}, 20, 1), 0},
        {"8svx VHDR 18", MakeIff("8SVX", 8000, {{"BODY", pcm8}}, 18), 0},
        {"8svx rate 0", MakeIff("8SVX", 0, {{"BODY", pcm8}}), 0},
        {"8svx without BODY", MakeIff("8SVX", 8000, {{"ANNO", "abcd"}}), 0},
        {"8svx chunk past the end", MakeIff("8SVX", 8000, {{"ANNO", "ab", 0x7ffffff0}}), 0},
        {"wave", MakeWave(2, 8000, 16, std::string(40, 0)), kStreamWave},
        {"wave data before fmt", MakeRiff(WaveData(pcm8) + WaveFmt(1, 1, 8000, 8)), 0},
        {"wave fmt 18", MakeRiff(WaveFmt(1, 1, 8000, 8, 18) + WaveData(pcm8)), 0},
        {"wave 24-bit", MakeRiff(WaveFmt(1, 1, 8000, 24) + WaveData(pcm8)), 0},
        {"wave not PCM", MakeRiff(WaveFmt(3, 1, 8000, 16) + WaveData(pcm8)), 0},
        {"wave without data", MakeRiff(WaveFmt(1, 1, 8000, 8)), 0},
        {"module", module, kStreamModule},
        {"module one byte short", module.substr(0, 1083), 0},
        {"wave with M.K.", waveModule, kStreamWave},
        {"empty", "", 0},
        {"text", "hello world, this is no sound", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundStreamPtr s;
        const uint32_t err = OpenBytes(c.bytes, &s);
        if (c.kind) {
            ASSERT_EQ(err, 0u);
            EXPECT_EQ(s->kind, c.kind);
        } else {
            // Every refusal gives the same code, whatever the cause, with the name that OpenBytes
            // passes in as its argument.
            EXPECT_EQ(err, ERR_OPENSOUND2);
            EXPECT_STREQ(tb::GetErrorArg(), "mem.snd");
        }
    }
}

// Three channels of 16 bits would make 6-byte frames and only 2 of them in 12 bytes. The reader
// falls back to one channel instead, so the frame size is 2 bytes and the count is 12 / 2 = 6.
TEST(SoundFormats, ThreeChannelWaveReadsAsMono) {
    SoundStreamPtr s;
    ASSERT_EQ(OpenBytes(MakeRiff(WaveFmt(1, 3, 8000, 16) + WaveData(std::string(12, 1))), &s), 0u);
    EXPECT_EQ(s->channels, 1u);
    EXPECT_EQ(s->bytesPerFrame, 2u);
    EXPECT_EQ(s->frames, 6u);
}

// A chunk that claims more than the file holds gives the frames present;
// for stereo IFF the missing part of the right block reads as silence.
TEST(SoundFormats, TruncatedDataGivesOnlyWhatIsThere) {
    {
        SoundStreamPtr s;
        std::string f = MakeRiff(WaveFmt(1, 1, 8000, 16) + WaveData(std::string(10, 5), 100000));
        ASSERT_EQ(OpenBytes(f, &s), 0u);
        // The 10 bytes present make 5 frames of 2 bytes; the declared 100000 has no say.
        EXPECT_EQ(s->frames, 5u);
        SampleBufferPtr b;
        ASSERT_EQ(LoadSampleFrom(s.get(), &b), 0u);
        EXPECT_EQ(Bytes(b->data), std::string(10, 5));
    }
    {
        SoundStreamPtr s;
        ASSERT_EQ(OpenBytes(MakeIff("8SVX", 8000, {{"BODY", std::string(6, 1), 0x40000000}}), &s), 0u);
        EXPECT_EQ(s->frames, 6u);
        SampleBufferPtr b;
        ASSERT_EQ(LoadSampleFrom(s.get(), &b), 0u);
        // The signed value 1 becomes 1 + 128 = 129 in the unsigned buffer.
        EXPECT_EQ(Bytes(b->data), std::string(6, char(129)));
    }
    {
        // Stereo BODY of 8 declared bytes with 6 present: the right block's
        // last sample is missing and reads as silence (128).
        std::string f = MakeIff("8SVX", 8000, {test::Chan(6), {"BODY", std::string(6, 2), 8}});
        f.resize(f.size());  // the pad rule adds nothing for 6 bytes
        SoundStreamPtr s;
        ASSERT_EQ(OpenBytes(f, &s), 0u);
        SampleBufferPtr b;
        ASSERT_EQ(LoadSampleFrom(s.get(), &b), 0u);
        // Here the declared length counts: 8 bytes give two blocks of 4, so the right block starts
        // at offset 4. Splitting the 6 bytes present would put the boundary at 3 and mix up the
        // channels.
        ASSERT_EQ(b->frames, 4u);
        EXPECT_EQ(Bytes(b->data), std::string("\x82\x82\x82\x82\x82\x80\x82\x80", 8));
    }
}

TEST(SoundFormats, ReadAcrossTheEndAndSeek) {
    SoundStreamPtr s;
    std::string pcm;
    for (int i = 0; i < 10; ++i) pcm.push_back(char(i));
    ASSERT_EQ(OpenBytes(MakeWave(1, 8000, 8, pcm), &s), 0u);
    uint8_t buf[16];
    // 9 is neither of the two values expected later, so the checks show that each read sets the
    // flag.
    uint32_t end = 9;
    EXPECT_EQ(ReadSoundStream(s.get(), buf, 4, &end), 4u);
    EXPECT_EQ(end, 0u);
    SeekSoundStream(s.get(), 100);  // beyond the frames: ignored
    EXPECT_EQ(s->position, 4u);
    SeekSoundStream(s.get(), 7);
    // Only frames 7, 8 and 9 are left, so a request for 8 returns 3 and raises the end flag in the
    // same call.
    EXPECT_EQ(ReadSoundStream(s.get(), buf, 8, &end), 3u);
    EXPECT_EQ(end, 1u);
    EXPECT_EQ(s->lastFrames, 3u);
    EXPECT_EQ(s->lastBytes, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), std::string("\x07\x08\x09"));
}

TEST(SoundFormats, FileErrorsAndLoaderStrings) {
    test::TempDir dir;
    SampleBufferPtr b;
    const std::string missing = dir.file("missing.wav");
    EXPECT_EQ(LoadSampleData(missing.c_str(), nullptr, nullptr, &b, nullptr), ERR_READFILE);
    EXPECT_EQ(tb::GetErrorArg(), missing);
    const std::string wav = dir.file("a.wav");
    test::WriteFile(wav, MakeWave(1, 8000, 8, "abcd"));
    EXPECT_EQ(LoadSampleData(wav.c_str(), "inbuilt", nullptr, &b, nullptr), 0u);
    // A loader string that names another loader turns down a file that the built-in reader can
    // open.
    EXPECT_EQ(LoadSampleData(wav.c_str(), "native", nullptr, &b, nullptr), ERR_OPENSOUND2);
    std::string module(1084, '\0');
    std::memcpy(&module[1080], "M.K.", 4);
    const std::string mod = dir.file("a.mod");
    test::WriteFile(mod, module);
    // A module is recognised but has to be played as a stream, so loading it as a sample has its
    // own error. For the same reason IsSoundFile says no to it below while GetSoundFileFormat
    // still names it.
    EXPECT_EQ(LoadSampleData(mod.c_str(), nullptr, nullptr, &b, nullptr), ERR_STREAMASSAMPLE);
    EXPECT_EQ(IsSoundFile(wav.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(IsSoundFile(mod.c_str(), nullptr, nullptr), 0);
    std::string name;
    EXPECT_EQ(GetSoundFileFormat(mod.c_str(), nullptr, nullptr, &name), 1);
    EXPECT_EQ(name, "Protracker");
    EXPECT_EQ(GetSoundFileFormat(missing.c_str(), nullptr, nullptr, &name), 0);
    // The name is overwritten on failure as well, so the earlier Protracker does not linger.
    EXPECT_EQ(name, "Unknown");
}

// A file that opens but holds no frames has no size: no sample is made of
// it, while it still opens as music.
TEST(SoundFormats, EmptyDataChunksLoadNoSample) {
    test::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"empty8.wav", MakeWave(1, 8000, 8, "")},
        {"empty16.wav", MakeWave(2, 8000, 16, "")},
        {"cut.wav", MakeRiff(WaveFmt(1, 1, 8000, 16) + WaveData("", 400))},  // declares 400 bytes, holds none
        {"empty.8svx", MakeIff("8SVX", 8000, {{"BODY", ""}})},
        {"stereo.8svx", MakeIff("8SVX", 8000, {test::Chan(6), {"BODY", ""}})},
        {"empty.16sv", MakeIff("16SV", 8000, {{"BODY", ""}})},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.file(f.name);
        test::WriteFile(path, f.bytes);
        EXPECT_EQ(IsSoundFile(path.c_str(), nullptr, nullptr), 0);
        SampleBufferPtr b;
        // The error is the one a module gives: the format was recognised, but there is nothing to
        // make a sample from. The buffer pointer stays null.
        EXPECT_EQ(LoadSampleData(path.c_str(), nullptr, nullptr, &b, nullptr), ERR_STREAMASSAMPLE);
        EXPECT_EQ(b, nullptr);
        std::string name;
        EXPECT_EQ(GetSoundFileFormat(path.c_str(), nullptr, nullptr, &name), 1);
    }
}

// Editing and saving samples without frames copies no bytes (an empty
// vector's data() may be null, which memcpy must never see).
TEST(SoundFormats, EmptySamplesInsertAndSave) {
    SampleBuffer empty;
    empty.bits = 8;
    empty.channels = 1;
    empty.bytesPerFrame = 1;
    empty.formatCode = kPcmU8Mono;
    SampleBuffer dest = empty;
    ASSERT_EQ(InsertSampleData(empty, &dest, 0, 0, RangeOptions{}), 0u);
    EXPECT_EQ(dest.frames, 0u);
    EXPECT_TRUE(dest.data.empty());
    SampleBuffer one = empty;
    one.data = {200};
    one.frames = 1;
    // Inserting nothing must leave the existing frame as it was, while the next insertion turns
    // the empty destination into a copy of that frame.
    ASSERT_EQ(InsertSampleData(empty, &one, 1, 0, RangeOptions{}), 0u);
    EXPECT_EQ(one.data, std::vector<uint8_t>{200});
    ASSERT_EQ(InsertSampleData(one, &dest, 0, 1, RangeOptions{}), 0u);
    EXPECT_EQ(dest.data, std::vector<uint8_t>{200});
    std::vector<uint8_t> wav;
    ASSERT_EQ(BuildWaveFile(empty, 8000, &wav), 0u);
    // Without samples the file is the 44-byte header alone, and byte 40, the lowest byte of the
    // data size, is 0.
    EXPECT_EQ(wav.size(), 44u);
    EXPECT_EQ(wav[40], 0);
}

TEST(SoundFormats, PositionOfAnEmptyStreamIsZero) {
    SoundStreamPtr s;
    ASSERT_EQ(OpenBytes(MakeWave(1, 8000, 8, ""), &s), 0u);
    EXPECT_EQ(StreamDurationMs(s.get()), 0);
    // The start is moved 5 seconds back, so time has passed although the stream lasts 0 ms. The
    // position must still be 0, not 5000.
    s->startNs.store(MonotonicNs() - 5'000'000'000);
    EXPECT_EQ(StreamPositionMs(s.get()), 0);
}

// Range copies between formats.
TEST(SoundFormats, SampleRangeCopyConvertsAndLoops) {
    const uint8_t u8[4] = {200, 10, 128, 0};
    RangeSource src{u8, kPcmU8Mono, false, 4};
    uint8_t out[64];
    // The unsigned 200 is 72 above the midpoint of 128, and 72 * 256 = 18432 in 16 bits. The mono
    // source fills both output channels. The two 8-bit copies that follow give 72 when signed and
    // 200 when unsigned.
    ASSERT_EQ(SampleRangeCopy(src, {true, 0, 0, 1}, out, 16, true, 2, 1), 0u);
    int16_t v[2];
    std::memcpy(v, out, 4);
    EXPECT_EQ(v[0], 18432);
    EXPECT_EQ(v[1], 18432);
    ASSERT_EQ(SampleRangeCopy(src, {true, 0, 0, 1}, out, 8, true, 1, 1), 0u);
    EXPECT_EQ(out[0], 72);
    ASSERT_EQ(SampleRangeCopy(src, {true, 0, 0, 1}, out, 8, false, 1, 1), 0u);
    EXPECT_EQ(out[0], 200);
    // Range 1..3 looped over 5 frames; not looped: silence after the range.
    ASSERT_EQ(SampleRangeCopy(src, {true, 0, 1, 3}, out, 8, false, 1, 5), 0u);
    // The end of the range is exclusive: frames 1 and 2 hold 10 and 128, and the loop repeats them
    // as 10, 128, 10, 128, 10. Without the loop the other frames are 0x80, which is silence in
    // unsigned data, not 0.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), std::string("\x0a\x80\x0a\x80\x0a", 5));
    ASSERT_EQ(SampleRangeCopy(src, {false, 0, 1, 3}, out, 8, false, 1, 5), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), std::string("\x0a\x80\x80\x80\x80", 5));
    // Refused in turn: a start after the end, an end beyond the 4 frames, and a negative value.
    EXPECT_EQ(SampleRangeCopy(src, {true, 0, 100, 50}, out, 8, false, 1, 1), ERR_SMPRANGE);
    EXPECT_EQ(SampleRangeCopy(src, {true, 0, 0, 5}, out, 8, false, 1, 1), ERR_SMPRANGE);
    EXPECT_EQ(SampleRangeCopy(src, {true, -1, 0, 0}, out, 8, false, 1, 1), ERR_SMPRANGE);
    // A big-endian stereo source keeps its channels apart.
    const uint8_t be[4] = {0x01, 0x00, 0xff, 0x00};
    RangeSource s16{be, kPcm16Stereo, true, 1};
    ASSERT_EQ(SampleRangeCopy(s16, {}, out, 16, true, 2, 1), 0u);
    std::memcpy(v, out, 4);
    // The big-endian bytes 01 00 and ff 00 are 256 and -256 in host order, one for each side.
    EXPECT_EQ(v[0], 256);
    EXPECT_EQ(v[1], -256);
}

TEST(SoundFormats, ScriptFedStreamPadsUnderrunsAndEndsAtTheMarker) {
    SoundStreamPtr s;
    // Sample type 4 is out of range, so no stream is made.
    EXPECT_EQ(CreateCustomStream(8000, 4, &s), ERR_WRONGUSAGE);
    ASSERT_EQ(CreateCustomStream(8000, 2, &s), 0u);  // STEREO8: code 3
    EXPECT_EQ(s->formatCode, kPcmS8Stereo);
    ASSERT_EQ(QueueFeedBlock(s.get(), {1, 2, 3, 4}, 2), 0u);
    uint8_t buf[16];
    uint32_t end = 9;
    // An underrun still reports all 4 frames and no end, so playback goes on while the script
    // catches up. The 2 missing frames are zero bytes, which is silence in signed data.
    EXPECT_EQ(ReadSoundStream(s.get(), buf, 4, &end), 4u);  // underrun: padded
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), std::string("\x01\x02\x03\x04\0\0\0\0", 8));
    ASSERT_EQ(QueueFeedBlock(s.get(), {5, 6}, 1), 0u);
    ASSERT_EQ(QueueFeedEnd(s.get(), 0), 0u);
    // Filling the buffer with 0x55 first proves that the zeros after the last frame are written by
    // the read, not left over from before.
    std::memset(buf, 0x55, sizeof buf);
    // With the end marker queued, the count is the 1 real frame and the end flag is set, although
    // the whole buffer is still filled.
    EXPECT_EQ(ReadSoundStream(s.get(), buf, 4, &end), 1u);
    EXPECT_EQ(end, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), std::string("\x05\x06\0\0\0\0\0\0", 8));
    // This is a running total of the script's frames, 2 + 1, and reading does not lower it. The
    // padding is not counted in it.
    EXPECT_EQ(s->feed->queuedFrames, 3u);
    EXPECT_EQ(PendingFeedFrames(s.get()), 0u);
    // Discarding also drops the end marker. The next read is an ordinary underrun again, with 2
    // padded frames and no end.
    DiscardFeedBuffers(s.get());
    EXPECT_EQ(ReadSoundStream(s.get(), buf, 2, &end), 2u);
    EXPECT_EQ(end, 0u);
}

// The loop arithmetic of a play: whole loops that cover the time, and a
// loop shorter than a millisecond never divides by zero.
TEST(SoundFormats, SampleLoopPlan) {
    // The loop length is frames * 1000 / pitch, and the last value is how long the final loop
    // plays. For 2500 ms that is 3 loops with 500 ms of the third; for 2000 ms it is 2 loops with
    // a full 1000, not 3 with 0. Four frames at 8000 last half a millisecond, so loopMs is 0, and
    // the plan counts them as 1 ms to get 5 loops. A time of -1 leaves the number of loops to the
    // times argument.
    struct Case {
        uint32_t frames, pitch;
        int32_t timeMs, times;
        int32_t loopMs, loops, extraMs;
    } cases[] = {
        {8000, 8000, -1, 2, 1000, 2, 1000},
        {8000, 8000, 2500, 1, 1000, 3, 500},
        {8000, 8000, 2000, 1, 1000, 2, 1000},
        {8000, 8000, 1, 1, 1000, 1, 1},
        {4, 8000, 5, 1, 0, 5, 1},
        {8000, 8000, -1, 0, 1000, 0, 1000},
    };
    for (const Case& c : cases) {
        int32_t loopMs, loops, extraMs;
        SampleLoopPlan(c.frames, c.pitch, c.timeMs, c.times, &loopMs, &loops, &extraMs);
        EXPECT_EQ(loopMs, c.loopMs) << c.timeMs;
        EXPECT_EQ(loops, c.loops) << c.timeMs;
        EXPECT_EQ(extraMs, c.extraMs) << c.timeMs;
    }
}

}  // namespace
}  // namespace tb::sound

namespace tb::sound {
namespace {

// The WAVE writer stores 16-bit data little-endian and 8-bit data unsigned
// whatever the sample holds, pads the data to a multiple of 4 and reads back
// through the reader to the same values.
TEST(SoundFormats, WaveWriterNormalisesAndPads) {
    SampleBuffer be;
    be.data = {0x12, 0x34, 0xff, 0xfe, 0x00, 0x01, 0x80, 0x00};
    be.bits = 16;
    be.channels = 2;
    be.bytesPerFrame = 4;
    be.flags = kPcmSigned | kPcmBigEndian;
    be.frames = 2;
    be.formatCode = kPcm16Stereo;
    be.rate = 22050;
    std::vector<uint8_t> wav;
    ASSERT_EQ(BuildWaveFile(be, 22050, &wav), 0u);
    ASSERT_EQ(wav.size(), 52u);
    // Each pair of bytes is swapped, so 12 34 is stored as 34 12. The 8 data bytes are already a
    // multiple of 4, which makes 44 + 8 = 52 bytes without padding.
    EXPECT_EQ(std::string(wav.begin() + 44, wav.end()), std::string("\x34\x12\xfe\xff\x01\x00\x00\x80", 8));
    SoundStreamPtr s;
    ASSERT_EQ(OpenSoundStreamFrom(MakeMemoryByteSource(wav.data(), wav.size()), "w", 1, &s), 0u);
    SampleBufferPtr back;
    ASSERT_EQ(LoadSampleFrom(s.get(), &back), 0u);
    // The byte order differs between the two buffers, so decoded values are compared instead of
    // raw bytes.
    EXPECT_EQ(SampleValues(*back), SampleValues(be));
    EXPECT_EQ(back->rate, 22050u);

    SampleBuffer s8;
    s8.data = {0x80, 0x00, 0x7f, 0x01, 0x02};  // signed -128, 0, 127, 1, 2
    s8.bits = 8;
    s8.channels = 1;
    s8.bytesPerFrame = 1;
    // The flag decides here, not the format code: the code below names an unsigned format, yet the
    // writer shifts each byte by 128, so 0x80 becomes 0x00.
    s8.flags = kPcmSigned;
    s8.frames = 5;
    s8.formatCode = kPcmU8Mono;
    ASSERT_EQ(BuildWaveFile(s8, 8000, &wav), 0u);
    // Five data bytes are padded with three zeros to reach 8.
    ASSERT_EQ(wav.size(), 44u + 8);
    EXPECT_EQ(wav[40], 5);  // the data chunk gives the unpadded size
    EXPECT_EQ(std::string(wav.begin() + 44, wav.end()), std::string("\x00\x80\xff\x81\x82\0\0\0", 8));
}

// Mixing: two full-scale sources clamp, half the pitch repeats each frame.
TEST(SoundFormats, MixSamplesClampsAndResamples) {
    SampleBufferPtr a;
    ASSERT_EQ(MakeSampleBuffer({0xff, 0x7f, 0x00, 0x80}, 2, 8000, kPcm16Mono, &a, nullptr), 0u);  // 32767, -32768
    std::vector<MixSource> src(2);
    // The sources hold plain pointers into the buffer owned by a, which has to outlive the mixing.
    // Using it twice gives sums of 65534 and -65536, both outside 16 bits.
    src[0].sample = src[1].sample = a.get();
    src[0].pitch = src[1].pitch = 8000;
    std::vector<uint8_t> out;
    ASSERT_EQ(MixSamples(src, 2, 8000, 1, &out), 0u);
    int16_t v[2];
    std::memcpy(v, out.data(), 4);
    EXPECT_EQ(v[0], 32767);
    EXPECT_EQ(v[1], -32768);
    src.resize(1);
    src[0].pitch = 4000;
    // At half the output rate each source frame lasts two output frames, so 2 frames fill all 4.
    // The output is interleaved: w[0] and w[1] are the first frame, w[4] is the left side of the
    // third.
    ASSERT_EQ(MixSamples(src, 4, 8000, 3, &out), 0u);  // STEREO16
    int16_t w[8];
    std::memcpy(w, out.data(), 16);
    EXPECT_EQ(w[0], 32767);
    EXPECT_EQ(w[1], 32767);  // a mono source feeds both sides
    EXPECT_EQ(w[2], w[0]);
    EXPECT_EQ(w[4], -32768);
    EXPECT_EQ(w[6], -32768);
    src[0].loop = false;
    src[0].pitch = 8000;
    // The output is mono this time, so w[2] is the third frame, one past the 2 frames the source
    // has.
    ASSERT_EQ(MixSamples(src, 4, 8000, 1, &out), 0u);
    std::memcpy(w, out.data(), 8);
    EXPECT_EQ(w[2], 0);  // past the end without loop: silence
    // As with script-fed streams, type 4 lies beyond the last valid type and is refused.
    EXPECT_EQ(MixSamples(src, 4, 8000, 4, &out), ERR_WRONGUSAGE);
}

}  // namespace
}  // namespace tb::sound
