// GIF decoder and writer: ImageMagick files (interlaced, transparent,
// optimised animations), round trips through our writer, changed-rectangle
// frames, random access over key frames, hand-made LZW streams (deferred
// clear, corrupt codes) and malformed files.
#include "scene/codecs/gif.h"

#include <fstream>
#include <map>

#include "common/error_codes.h"
#include "image/codecs/codec_test_util.h"
#include "kernel/errors.h"

namespace tb::test::codecs {
namespace {

using image::GIFDecoder;

// Closing goes through CloseGIFDecoder rather than delete, so every way out of a test, including a
// failed ASSERT, releases the decoder.
struct DecoderCloser {
    void operator()(GIFDecoder* d) const { image::CloseGIFDecoder(d); }
};
using Decoder = std::unique_ptr<GIFDecoder, DecoderCloser>;

// Width and height come from the decoder's open call and are what Frame multiplies to size its
// copy, so a decoder must stay paired with its own sizes.
struct Opened {
    Decoder decoder;
    int32_t width = 0, height = 0, frames = 0;
};

// The file handle is handed on to OpenGIFDecoder and not closed here. A failed open leaves the
// decoder pointer null, and callers check that before asking for frames. EXPECT is used because a
// gtest ASSERT cannot stand in a function that returns a value.
Opened Open(const std::string& path, bool still = true, bool transparencyMode = false) {
    Opened o;
    platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
    EXPECT_TRUE(fh);
    if (!fh) return o;
    o.decoder.reset(image::OpenGIFDecoder(fh, &o.width, &o.height, &o.frames, false, still, transparencyMode));
    return o;
}

// Copies the frame into a vector and frees the decoder's buffer with std::free, so tests can
// compare whole frames with ==. A null result becomes an empty vector, which then fails a
// comparison with a real picture instead of crashing.
std::vector<uint32_t> Frame(const Opened& o, int32_t n, int32_t* transparency = nullptr) {
    uint32_t* px = image::DecodeGIFFrame(o.decoder.get(), n, transparency);
    if (!px) return {};
    std::vector<uint32_t> v(px, px + size_t(o.width) * size_t(o.height));
    std::free(px);
    return v;
}

// A picture's colours as a palette and index data.
struct Indexed {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> palette;  // 256 entries
    std::vector<uint8_t> data;
    // Palette entries are plain 0xRRGGBB values, so the opaque alpha is added here: 0x336699
    // becomes 0xFF336699.
    std::vector<uint32_t> Colours() const {  // as the decoder shows them
        std::vector<uint32_t> v;
        for (uint8_t i : data) v.push_back(palette[i] | 0xFF000000);
        return v;
    }
};

// Numbers the colours in the order they first appear, so pixels A, B, A give the data 0, 1, 0 and
// palette entry 0 is the colour of the first pixel. Unused entries stay 0. The picture may hold at
// most 256 different colours, since the indices are bytes and the palette has 256 entries.
Indexed RandomIndexed(int32_t w, int32_t h, int colours, uint32_t seed) {
    Picture p = RandomPicture(w, h, seed, colours);
    Indexed x{w, h, std::vector<uint32_t>(256, 0), {}};
    std::vector<uint32_t> seen;
    for (uint32_t c : p.pixels) {
        auto it = std::find(seen.begin(), seen.end(), c);
        if (it == seen.end()) {
            seen.push_back(c);
            // push_back may move the vector's storage, so the iterator is taken afresh instead of
            // keeping the old end.
            it = seen.end() - 1;
        }
        x.data.push_back(uint8_t(it - seen.begin()));
    }
    std::copy(seen.begin(), seen.end(), x.palette.begin());
    return x;
}

// Tests fill this by position, as in {pic, 2, 50, 1} for two colours, delay 50 and transparent
// index 1, so the order of the fields matters.
struct WriterFrame {
    Indexed picture;
    int colours;
    // The delay is in milliseconds, while the file holds hundredths of a second. A transparent
    // index of -1 means none.
    int32_t delay = 0, transparent = -1;
    // crop asks the writer to store only the rectangle that changed since the frame before;
    // unchangedTransparent asks it to mark unchanged pixels with a transparent index.
    bool crop = false, unchangedTransparent = false;
};

// Runs the writer's whole sequence: begin, one call for each frame, end. The screen takes its size
// from the first frame, so the list must not be empty. The ASSERT leaves only this helper, so a
// calling test carries on and fails later when it opens the file.
void WriteAnim(const std::string& path, const std::vector<WriterFrame>& frames) {
    image::GIFWriter* w = nullptr;
    ASSERT_EQ(image::BeginGIFWrite(path.c_str(), frames[0].picture.width, frames[0].picture.height, &w), 0u);
    for (const WriterFrame& f : frames) {
        Indexed copy = f.picture;  // the writer may change data and palette
        EXPECT_EQ(image::WriteGIFFrame(w, copy.data.data(), copy.width, copy.height, f.delay, copy.palette.data(),
                                       f.colours, f.transparent, f.crop, f.unchangedTransparent),
                  0u);
    }
    EXPECT_EQ(image::EndGIFWrite(w), 0u);
}

// Positions of the image descriptors (0x2C) and graphic control extensions
// of a file written by our writer (frames follow each other directly).
struct Layout {
    // Offsets of the introducer bytes, in file order. Our writer puts one control before each
    // image, so entry n of both lists belongs to frame n.
    std::vector<size_t> controls, images;
};

Layout Walk(const std::string& f) {
    Layout l;
    // The signature and screen descriptor take 13 bytes, and a global table follows if the top bit
    // of byte 10 is set. For 0xF7 the low three bits are 7, giving 2 << 7 = 256 entries of 3
    // bytes, so the first block is at 13 + 768 = 781.
    size_t i = 13 + ((uint8_t(f[10]) & 0x80) ? 3 * (size_t(2) << (f[10] & 7)) : 0);
    auto skipBlocks = [&](size_t& at) {
        while (at < f.size() && f[at] != 0) at += size_t(uint8_t(f[at])) + 1;
        // The loop stops on the zero length byte that ends a chain of sub-blocks; this steps over
        // it to the next block.
        at++;
    };
    while (i < f.size() && uint8_t(f[i]) != 0x3B) {
        if (uint8_t(f[i]) == 0x21) {
            if (uint8_t(f[i + 1]) == 0xF9) l.controls.push_back(i);
            // Past the introducer and the label, the rest of an extension is a chain of
            // sub-blocks, whatever its kind, so graphic controls and the loop extension are
            // skipped alike.
            i += 2;
            skipBlocks(i);
        } else if (uint8_t(f[i]) == 0x2C) {
            l.images.push_back(i);
            uint8_t packed = uint8_t(f[i + 9]);
            // Skips the 10-byte descriptor, the local colour table if there is one, and the byte
            // with the minimum code size. With flags 0x80 that is 10 + 6 + 1 = 17 bytes, which
            // leads to the first data sub-block.
            i += 10 + ((packed & 0x80) ? 3 * (size_t(2) << (packed & 7)) : 0) + 1;
            skipBlocks(i);
        } else {
            // Without a known block type there is no length to skip by, so the walk ends here and
            // returns what it has found so far.
            ADD_FAILURE() << "unexpected block at " << i;
            break;
        }
    }
    return l;
}

// The casts to uint8_t keep bytes of 0x80 and above from being sign-extended where char is signed.
// The bytes D2 04 give 0x04D2 = 1234.
uint32_t LE16(const std::string& f, size_t at) { return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8; }

// A reference LZW coder for crafted streams: dictionary based, codes grown
// as GIF encoders grow them; with deferredClear a full table is kept and
// coding goes on without a clear code.
std::string EncodeLZW(const std::vector<uint8_t>& px, int minSize, bool deferredClear,
                      const std::vector<int>& extraCodes = {}) {
    // The two codes after the literals are reserved, so the first free one is clear + 2. With a
    // minimum size of 2 the literals are 0 to 3, clear is 4, end is 5 and strings start at 6.
    const int clear = 1 << minSize, end = clear + 1;
    std::string bytes;
    uint32_t acc = 0;
    int accBits = 0, size = minSize + 1, next = clear + 2;
    // Packs codes with the lowest bit first, each above the bits still waiting. At most 7 bits
    // wait and a code has at most 12, so the 32-bit accumulator cannot overflow. It uses the value
    // of size at the time of the call, so size may change only after the code before it is out.
    auto put = [&](int code) {
        acc |= uint32_t(code) << accBits;
        accBits += size;
        while (accBits >= 8) {
            bytes += char(acc & 0xFF);
            acc >>= 8;
            accBits -= 8;
        }
    };
    // A string is known by the code of its prefix and the index that follows, so looking up a
    // longer match takes one step for each pixel.
    std::map<std::pair<int, int>, int> dict;
    put(clear);
    // ent is the code of the longest string matched so far; -1 stands for an empty picture, for
    // which only the clear and end codes are written.
    int ent = px.empty() ? -1 : px[0];
    for (size_t i = 1; i < px.size(); i++) {
        auto it = dict.find({ent, px[i]});
        if (it != dict.end()) {
            ent = it->second;
            continue;
        }
        put(ent);
        if (next < 4096) {
            // Codes widen when the entry about to be added no longer fits. With size 3, entries 6
            // and 7 leave it alone and entry 8 makes it 4 for the next code. A decoder adds its
            // entries one code later, so both sides change width at the same point. Size stops at
            // 12 bits.
            if (next >= (1 << size) && size < 12) size++;
            dict[{ent, px[i]}] = next++;
        } else if (!deferredClear) {
            // The clear code must go out at the old width, before size is reset, because the
            // decoder still reads at that width.
            put(clear);
            dict.clear();
            size = minSize + 1;
            next = clear + 2;
        }
        ent = px[i];
    }
    // The loop writes a string only when the next pixel breaks the match, so the last one is still
    // pending here.
    if (ent >= 0) put(ent);
    // Extra codes use the width reached so far. For one pixel of index 1 and extras 7, 7, 7 the
    // stream is 4, 1, 7, 7, 7, 5 in 3 bits each. The next free code after the 1 is 6, so the first
    // 7 names a string that does not exist yet.
    for (int c : extraCodes) put(c);
    put(end);
    if (accBits) bytes += char(acc & 0xFF);
    std::string blocks;
    // A sub-block's length is one byte, so the data is split into pieces of at most 255: 600 bytes
    // become 255, 255 and 90. The zero byte appended after them ends the chain.
    for (size_t i = 0; i < bytes.size(); i += 255) {
        size_t n = std::min<size_t>(255, bytes.size() - i);
        blocks += char(n);
        blocks += bytes.substr(i, n);
    }
    return blocks + '\0';
}

// A one-frame GIF89a with a global table of 2^(bits) entries.
std::string MakeGIF(int32_t sw, int32_t sh, const std::vector<uint32_t>& palette, int bits, size_t x, size_t y,
                    size_t w, size_t h, const std::string& lzw, int minSize, bool interlaced = false,
                    int transparent = -1) {
    Bytes b;
    // The flags say that a global table follows and hold its size as an exponent less one: bits =
    // 2 gives 0x81, meaning four entries or 12 bytes.
    b.raw("GIF89a").le16(uint32_t(sw)).le16(uint32_t(sh)).u8(0x80 | uint32_t(bits - 1)).u8(0).u8(0);
    for (int i = 0; i < (1 << bits); i++) {
        // A palette shorter than the table is filled up with black, and entries past 2^bits are
        // left out, so a 256-entry palette can be passed with a small table.
        uint32_t c = size_t(i) < palette.size() ? palette[size_t(i)] : 0;
        b.u8(c >> 16).u8(c >> 8).u8(c);
    }
    if (transparent >= 0) b.u8(0x21).u8(0xF9).u8(4).u8(1).le16(0).u8(uint32_t(transparent)).u8(0);
    // The frame's position and size are written as given, with no check against the screen, so
    // that tests can place frames partly outside it. Flag 0x40 only marks the data as interlaced;
    // the caller must supply the rows in pass order.
    b.u8(0x2C).le16(uint32_t(x)).le16(uint32_t(y)).le16(uint32_t(w)).le16(uint32_t(h)).u8(interlaced ? 0x40 : 0);
    b.u8(uint32_t(minSize)).raw(lzw).u8(0x3B);
    return b.str();
}

class GIFTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string Put(const std::string& name, const std::string& bytes) {
        std::string path = dir.file(name);
        WriteFile(path, bytes);
        return path;
    }
};

TEST_F(GIFTest, ImageMagickStillPictures) {
    // 100 colours fit a GIF palette, so the conversion loses nothing and the decoded pixels can be
    // compared exactly.
    Picture src = RandomPicture(41, 19, 11, 100);
    std::string ppm = dir.file("src.ppm");
    WritePPM(ppm, src);
    std::vector<uint32_t> opaque = src.pixels;
    for (auto& p : opaque) p |= 0xFF000000;
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        std::string gif = dir.file(interlaced ? "i.gif" : "p.gif");
        ASSERT_TRUE(RunConvert(interlaced ? std::vector<std::string>{ppm, "-interlace", "GIF", gif}
                                          : std::vector<std::string>{ppm, gif}));
        std::string file = ReadFile(gif);
        // Looks at the file itself to confirm that convert produced one image with the wanted row
        // order. Otherwise the interlaced pass could succeed without testing interlacing.
        Layout l = Walk(file);
        ASSERT_EQ(l.images.size(), 1u);
        ASSERT_EQ((uint8_t(file[l.images[0] + 9]) & 0x40) != 0, interlaced) << "fixture interlace";
        Opened o = Open(gif);
        ASSERT_TRUE(o.decoder);
        EXPECT_EQ(o.width, 41);
        EXPECT_EQ(o.height, 19);
        EXPECT_EQ(o.frames, 1);
        EXPECT_EQ(Frame(o, 0), opaque);
        // The scan at opening composed the only frame: it is not decoded again.
        EXPECT_EQ(image::GIFFramesDecoded(o.decoder.get()), 1u);
        EXPECT_EQ(Frame(o, 0), opaque);
        EXPECT_EQ(Frame(o, 1), opaque);  // past the last frame: the screen as it ends
        EXPECT_EQ(Frame(o, 0), opaque);
    }

    // A transparent colour: alpha 0 there, 0xFF elsewhere; the transparency
    // result follows the transparency mode.
    const uint32_t clear = src.pixels[5];
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06X", clear);
    std::string tgif = dir.file("t.gif");
    ASSERT_TRUE(RunConvert({ppm, "-transparent", colour, tgif}));
    for (bool mode : {false, true}) {
        Opened o = Open(tgif, true, mode);
        ASSERT_TRUE(o.decoder);
        int32_t transparency = -1;
        std::vector<uint32_t> px = Frame(o, 0, &transparency);
        // The loop below indexes both pictures, so a wrong size has to end the test first.
        ASSERT_EQ(px.size(), src.pixels.size());
        EXPECT_EQ(transparency, mode ? 1 : 0);
        for (size_t i = 0; i < px.size(); i++) {
            if (src.pixels[i] == clear) {
                // Only the alpha of a transparent pixel is checked, since this test makes no
                // demand on the colour beneath it.
                ASSERT_EQ(px[i] >> 24, 0u) << i;
            } else {
                ASSERT_EQ(px[i], src.pixels[i] | 0xFF000000) << i;
            }
        }
    }
}

TEST_F(GIFTest, ImageMagickOptimisedAnimationFramesMatchTheirSources) {
    // Frames that change in parts: ImageMagick stores sub-rectangles and
    // transparent pixels with various disposals; each decoded frame must be
    // the source frame, in any order of access.
    std::vector<Picture> frames;
    Picture base = StripedPicture(48, 32, 21, 40);
    std::vector<std::string> args{"-delay", "7"};
    std::mt19937 rng(4);
    for (int f = 0; f < 8; f++) {
        Picture p = f ? frames.back() : base;
        if (f) {
            // The corner stays below 40 and 24, so the 8 x 8 patch ends at column 47 and row 31 at
            // the latest, inside the 48 x 32 picture.
            int x0 = int(rng() % 40), y0 = int(rng() % 24);
            // New pixels are drawn from the base picture, so the frames never gain a colour that
            // it lacks.
            for (int y = y0; y < y0 + 8; y++)
                for (int x = x0; x < x0 + 8; x++) p.pixels[size_t(y * 48 + x)] = base.pixels[rng() % base.pixels.size()];
        }
        frames.push_back(p);
        std::string name = dir.file("f" + std::to_string(f) + ".ppm");
        WritePPM(name, p);
        args.push_back(name);
    }
    std::string gif = dir.file("anim.gif");
    args.insert(args.end(), {"-layers", "Optimize", gif});
    ASSERT_TRUE(RunConvert(args));
    Layout l = Walk(ReadFile(gif));
    ASSERT_EQ(l.images.size(), 8u);

    Opened o = Open(gif, false, false);
    ASSERT_TRUE(o.decoder);
    ASSERT_EQ(o.frames, 8);
    // convert was given a delay of 7 hundredths, reported here as 70 milliseconds. An index past
    // the last frame gives 0.
    EXPECT_EQ(image::GetGIFFrameDelay(o.decoder.get(), 3), 70);
    EXPECT_EQ(image::GetGIFFrameDelay(o.decoder.get(), 8), 0);
    // Plays all frames forward, then steps back from 7 to 2, jumps ahead from 2 to 7, returns to
    // 0, skips to 5 and ends with the direct successor 6, so that continuing and restarting are
    // both exercised.
    for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 2, 7, 0, 5, 6}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Masked(Frame(o, n).data(), frames[size_t(n)].pixels.size()), frames[size_t(n)].pixels);
    }
}

TEST_F(GIFTest, WriterRoundTrips) {
    // The sizes cover a single pixel, a column one pixel wide, odd widths and a full 256-colour
    // palette.
    struct Case {
        int32_t w, h;
        int colours;
    } cases[] = {{1, 1, 1}, {7, 5, 2}, {33, 17, 16}, {64, 64, 256}, {200, 150, 256}, {1, 300, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "/" + std::to_string(c.colours));
        Indexed pic = RandomIndexed(c.w, c.h, c.colours, uint32_t(c.w * 7 + c.colours));
        std::string gif = dir.file("rt.gif"), ppm = dir.file("rt.ppm");
        WriteAnim(gif, {{pic, c.colours}});
        Opened o = Open(gif);
        ASSERT_TRUE(o.decoder);
        EXPECT_EQ(Frame(o, 0), pic.Colours());
        // ImageMagick reads the same file as a second judge, so a mistake shared by our writer and
        // our decoder would still show up.
        ASSERT_TRUE(RunConvert({gif, ppm}));
        EXPECT_EQ(ReadPPM(ppm).pixels, Masked(pic.Colours().data(), pic.data.size()));
    }
    // One colour over a large area: long strings and many full tables.
    Indexed flat{300, 200, std::vector<uint32_t>(256, 0x336699), std::vector<uint8_t>(60000, 0)};
    std::string gif = dir.file("flat.gif");
    WriteAnim(gif, {{flat, 1}});
    Opened o = Open(gif);
    ASSERT_TRUE(o.decoder);
    EXPECT_EQ(Frame(o, 0), flat.Colours());
}

TEST_F(GIFTest, WriterLayout) {
    Indexed pic = RandomIndexed(9, 4, 2, 1);
    std::string gif = dir.file("layout.gif");
    WriteAnim(gif, {{pic, 2, 1234}, {pic, 2, 50, 1}});
    std::string f = ReadFile(gif);
    EXPECT_EQ(f.substr(0, 6), "GIF89a");
    EXPECT_EQ(LE16(f, 6), 9u);
    EXPECT_EQ(LE16(f, 8), 4u);
    // 0xF7 has the table flag set and 7 in its low bits: a global table of 256 entries, which
    // fills bytes 13 to 780.
    EXPECT_EQ(uint8_t(f[10]), 0xF7);
    // The length is given so that the string keeps its zero bytes; without it the text would end
    // after the 12 letters.
    EXPECT_EQ(f.substr(13, 16), std::string("Amiga rules!\0\0\0\0", 16));
    EXPECT_EQ(f.substr(29, 768 - 16), std::string(768 - 16, '\0'));
    EXPECT_EQ(uint8_t(f.back()), 0x3B);
    Layout l = Walk(f);
    ASSERT_EQ(l.controls.size(), 2u);
    ASSERT_EQ(l.images.size(), 2u);
    // Frame 1: disposal 1, no transparency, delay 123, index count - 1.
    size_t c = l.controls[0];
    EXPECT_EQ(f.substr(c, 3), "\x21\xF9\x04");
    // The disposal method sits in bits 2 to 4 and the transparency flag in bit 0, so 4 is 1 << 2
    // with no transparency. The 9 expected for the second frame is 2 << 2 | 1.
    EXPECT_EQ(uint8_t(f[c + 3]), 4);
    // 1234 milliseconds become 123 hundredths; the remainder is dropped.
    EXPECT_EQ(LE16(f, c + 4), 123u);
    EXPECT_EQ(uint8_t(f[c + 6]), 1);
    // A graphic control takes 8 bytes, so c + 8 is the block right after it. The loop extension is
    // 19 bytes long and contains zeros, hence the explicit length.
    EXPECT_EQ(f.substr(c + 8, 19), std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));
    // Two colours: a 2-entry local table, minimum code size 2.
    size_t i = l.images[0];
    EXPECT_EQ(uint8_t(f[i + 9]), 0x80);
    // The minimum code size follows the 10-byte descriptor and the 6-byte table. It is 2 although
    // one bit would do for two colours, as GIF allows nothing smaller.
    EXPECT_EQ(uint8_t(f[i + 10 + 6]), 2);
    // Frame 2: transparent index 1, disposal 2; no second loop block.
    c = l.controls[1];
    EXPECT_EQ(uint8_t(f[c + 3]), 9);
    EXPECT_EQ(LE16(f, c + 4), 5u);
    EXPECT_EQ(uint8_t(f[c + 6]), 1);
    EXPECT_EQ(uint8_t(f[c + 8]), 0x2C);

    image::GIFWriter* w = nullptr;
    std::string bad = dir.file("no/dir/x.gif");
    EXPECT_EQ(image::BeginGIFWrite(bad.c_str(), 2, 2, &w), ERR_WRITEFILE);
    EXPECT_EQ(std::string(kernel::GetErrorArg()), bad);
    EXPECT_EQ(w, nullptr);
    std::string wide = dir.file("wide.gif");
    // The screen size is stored in 16 bits, so 70000 cannot be written; the call must refuse it
    // before creating the file.
    EXPECT_EQ(image::BeginGIFWrite(wide.c_str(), 70000, 2, &w), ERR_WRITE);
    EXPECT_FALSE(std::ifstream(wide).good());
}

TEST_F(GIFTest, ChangedRectangleFrames) {
    Indexed a = RandomIndexed(20, 10, 15, 3);
    // Indices run from 0 to 14, and adding 1 modulo 15 changes each of them. The changed area is
    // columns 4 to 8 and rows 3 to 5, so the stored rectangle should be 5 x 3 at (4, 3).
    Indexed b = a;
    for (int y = 3; y < 6; y++)
        for (int x = 4; x < 9; x++) b.data[size_t(y * 20 + x)] = uint8_t((b.data[size_t(y * 20 + x)] + 1) % 15);
    b.data[size_t(4 * 20 + 6)] = a.data[size_t(4 * 20 + 6)];  // unchanged inside the rectangle
    Indexed c = b;
    c.palette[0] = 0x010203;  // colours compare through the palettes
    // Moves index 0 to entry 15, which gets the old colour, while entry 0 gets another one. The
    // picture looks just like b though its data differs, so a comparison by index would report
    // changes where there are none.
    for (auto& i : c.data)
        if (i == 0) i = 15;
    c.palette[15] = b.palette[0];

    for (bool unchangedTransparent : {true, false}) {
        SCOPED_TRACE(unchangedTransparent);
        // One entry kept free for unchanged pixels: 16 colours with 15 used.
        std::string gif = dir.file("crop.gif");
        WriteAnim(gif, {{a, 16, 0, -1, true, unchangedTransparent},
                        {b, 16, 0, -1, true, unchangedTransparent},
                        {b, 16, 0, -1, true, unchangedTransparent},
                        {c, 16, 0, -1, true, unchangedTransparent},
                        {a, 16, 0, 3, true, unchangedTransparent}});
        std::string f = ReadFile(gif);
        Layout l = Walk(f);
        ASSERT_EQ(l.images.size(), 5u);
        // Reads left, top, width and height from the descriptor, in that order.
        auto rect = [&](int n) {
            size_t i = l.images[size_t(n)];
            return std::vector<uint32_t>{LE16(f, i + 1), LE16(f, i + 3), LE16(f, i + 5), LE16(f, i + 7)};
        };
        EXPECT_EQ(rect(0), (std::vector<uint32_t>{0, 0, 20, 10}));
        EXPECT_EQ(rect(1), (std::vector<uint32_t>{4, 3, 5, 3}));
        // Even when nothing changed, the frame still needs an image, and a 2 x 1 piece at the
        // corner stands in for it.
        EXPECT_EQ(rect(2), (std::vector<uint32_t>{0, 0, 2, 1}));  // identical frame
        EXPECT_EQ(rect(3), (std::vector<uint32_t>{0, 0, 2, 1}));  // same colours, other indices
        EXPECT_EQ(rect(4), (std::vector<uint32_t>{0, 0, 20, 10}));  // a transparent index: never cropped
        EXPECT_EQ(uint8_t(f[l.controls[1] + 3]) & 1, unchangedTransparent ? 1 : 0);

        Opened o = Open(gif, false, false);
        ASSERT_TRUE(o.decoder);
        EXPECT_EQ(Frame(o, 0), a.Colours());
        EXPECT_EQ(Frame(o, 1), b.Colours());
        EXPECT_EQ(Frame(o, 2), b.Colours());
        EXPECT_EQ(Frame(o, 3), b.Colours());
    }
}

TEST_F(GIFTest, RandomAccessStartsAtKeyFrames) {
    Indexed pic = RandomIndexed(6, 4, 4, 9);
    std::vector<WriterFrame> frames;
    for (int i = 0; i < 12; i++) {
        Indexed p = pic;
        // One pixel is overwritten at a position that moves with i, and the delay of 10 * i tells
        // the frames apart, so frame 7 must report 70.
        p.data[size_t(i) % p.data.size()] = uint8_t(i % 3);
        frames.push_back({p, 4, 10 * i, 3});  // a transparent index: no key frames
    }
    std::string gif = dir.file("nokeys.gif");
    WriteAnim(gif, frames);
    Opened o = Open(gif, false, false);
    ASSERT_TRUE(o.decoder);
    ASSERT_EQ(o.frames, 12);
    EXPECT_EQ(image::GIFFramesDecoded(o.decoder.get()), 12u);  // the scan at opening
    // Counts the decoding work of one request as a difference, because the counter already
    // includes the scan. It captures o by reference, so after o is reassigned below it measures
    // the new decoder.
    auto decoded = [&](int n) {
        uint64_t before = image::GIFFramesDecoded(o.decoder.get());
        EXPECT_FALSE(Frame(o, n).empty());
        return image::GIFFramesDecoded(o.decoder.get()) - before;
    };
    // The scan ended on the last frame, so frame 3 is rebuilt from the start: frames 0, 1, 2 and
    // 3.
    EXPECT_EQ(decoded(3), 4u);
    EXPECT_EQ(decoded(10), 11u);  // not the next frame: again from frame 0
    EXPECT_EQ(decoded(4), 5u);
    // Frame 5 directly follows the frame just shown, so the screen is carried on and only one
    // frame is decoded.
    EXPECT_EQ(decoded(5), 1u);
    EXPECT_EQ(image::GetGIFFrameDelay(o.decoder.get(), 7), 70);

    for (auto& f : frames) f.transparent = -1;  // whole opaque frames: all key frames
    gif = dir.file("keys.gif");
    WriteAnim(gif, frames);
    o = Open(gif, false, false);
    ASSERT_TRUE(o.decoder);
    // Each frame replaces the whole screen, so a jump needs no earlier frame and costs one decode.
    EXPECT_EQ(decoded(3), 1u);
    EXPECT_EQ(decoded(10), 1u);
    std::vector<uint32_t> ten = Frame(o, 10);
    EXPECT_EQ(ten, frames[10].picture.Colours());
}

TEST_F(GIFTest, DisposalMethods) {
    // Frame 0 fills the screen; frame 1 (disposal 3) draws a rectangle that
    // is taken away again; frame 2 (disposal 2) draws one that becomes the
    // background colour; frame 3 draws nothing new.
    Indexed base = RandomIndexed(8, 6, 4, 2);
    Indexed one = base, two = base;
    // Shifting by 1 and by 2 modulo 4 makes the three pictures differ in every index, so the
    // cropped frames 1 and 2 still cover the whole screen.
    for (size_t i = 0; i < one.data.size(); i++) {
        one.data[i] = uint8_t((base.data[i] + 1) % 4);
        two.data[i] = uint8_t((base.data[i] + 2) % 4);
    }
    std::string gif = dir.file("disposal.gif");
    WriteAnim(gif, {{base, 4}, {one, 4, 0, -1, true}, {two, 4, 0, -1, true}, {two, 4, 0, -1, true}});
    std::string f = ReadFile(gif);
    Layout l = Walk(f);
    ASSERT_EQ(l.controls.size(), 4u);
    // The disposal is patched into the finished file, at the flags byte three bytes into each
    // control. Writing the whole byte also leaves the transparency flag clear.
    f[l.controls[1] + 3] = char(3 << 2);
    f[l.controls[2] + 3] = char(2 << 2);
    gif = Put("patched.gif", f);
    Opened o = Open(gif, false, false);
    ASSERT_TRUE(o.decoder);
    std::vector<uint32_t> want = base.Colours();
    EXPECT_EQ(Frame(o, 0), want);
    EXPECT_EQ(Frame(o, 1), one.Colours());
    std::vector<uint32_t> after2 = Frame(o, 2);
    EXPECT_EQ(after2, two.Colours());
    // Frame 3 stores only a 2 x 1 rectangle over the screen that frame 2
    // gave back to the background: the background index (0) of the global
    // colour table, whose first entry our writer fills with the bytes "Ami"
    // (not entry 0 of frame 2's own table), alpha 0.
    std::vector<uint32_t> three = Frame(o, 3);
    ASSERT_EQ(three.size(), want.size());
    EXPECT_EQ(three[0], two.Colours()[0]);
    EXPECT_EQ(three[1], two.Colours()[1]);
    // If the two colours were equal, the check below could not tell the global table from the
    // frame's own.
    ASSERT_NE(base.palette[0], 0x416D69u);
    for (size_t i = 2; i < three.size(); i++) ASSERT_EQ(three[i], 0x416D69u) << i;
}

TEST_F(GIFTest, InterlacedPlacement) {
    std::vector<uint32_t> palette(16);
    for (uint32_t i = 0; i < 16; i++) palette[i] = 0x010101 * (i * 16);
    for (int h : {1, 2, 5, 11, 17}) {
        SCOPED_TRACE(h);
        std::vector<uint8_t> data;
        // Each stored row has a single index, its own number modulo 16, so a decoded pixel tells
        // which stored row landed there.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < 3; x++) data.push_back(uint8_t(y % 16));
        Opened o = Open(Put("il.gif", MakeGIF(3, h, palette, 4, 0, 0, 3, size_t(h), EncodeLZW(data, 4, false), 4, true)));
        ASSERT_TRUE(o.decoder);
        std::vector<uint32_t> px = Frame(o, 0);
        ASSERT_EQ(px.size(), size_t(3 * h));
        // Data rows in pass order: rows 0, 8, ... then 4, 12, ... then 2, 6, ... then 1, 3, ...
        std::vector<int> order;
        // For a height of 5 the passes give rows 0, then 4, then 2, then 1 and 3, so the second
        // stored row belongs on screen row 4. A pass that starts below the picture adds nothing,
        // as happens for heights 1 and 2.
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < h; y += step) order.push_back(y);
        ASSERT_EQ(order.size(), size_t(h));
        for (int i = 0; i < h; i++) EXPECT_EQ(px[size_t(order[size_t(i)] * 3)], palette[size_t(i % 16)] | 0xFF000000) << i;
    }
}

TEST_F(GIFTest, DeferredClearAndFramesBeyondTheScreen) {
    // 256 colours of noise fill the table long before the end; the coder
    // goes on with 12-bit codes and no clear code.
    Indexed noise = RandomIndexed(120, 100, 256, 5);
    Opened o = Open(Put("deferred.gif", MakeGIF(120, 100, noise.palette, 8, 0, 0, 120, 100,
                                                EncodeLZW(noise.data, 8, true), 8)));
    ASSERT_TRUE(o.decoder);
    EXPECT_EQ(Frame(o, 0), noise.Colours());

    // A frame at x = width - 5, 20 wide: the part on the screen is drawn.
    Indexed part = RandomIndexed(20, 3, 4, 6);
    // The frame starts at (25, 2) on a 30 x 4 screen, so only 5 of its 20 columns and 2 of its 3
    // rows are visible.
    o = Open(Put("beyond.gif", MakeGIF(30, 4, part.palette, 2, 25, 2, 20, 3, EncodeLZW(part.data, 2, false), 2)));
    ASSERT_TRUE(o.decoder);
    std::vector<uint32_t> px = Frame(o, 0);
    ASSERT_EQ(px.size(), 120u);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 30; x++) {
            uint32_t want = part.palette[0];  // background: entry 0, alpha 0
            // Rows in the data are 20 wide whatever is visible, so screen pixel (27, 3) is data
            // entry 1 * 20 + 2 = 22.
            if (y >= 2 && x >= 25) want = part.palette[part.data[size_t((y - 2) * 20 + x - 25)]] | 0xFF000000;
            ASSERT_EQ(px[size_t(y * 30 + x)], want) << x << "," << y;
        }
}

TEST_F(GIFTest, MalformedFiles) {
    std::vector<uint32_t> pal{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    std::vector<uint8_t> px(12, 1);
    std::string lzw = EncodeLZW(px, 2, false);
    std::string good = MakeGIF(4, 3, pal, 2, 0, 0, 4, 3, lzw, 2);
    // The undamaged file must open, so that the failures below come from the damage alone. It also
    // leaves good.gif for the size-only check.
    ASSERT_TRUE(Open(Put("good.gif", good)).decoder);
    // The cut points follow from the layout of the good file: 13 bytes of header, 12 of colour
    // table, then the descriptor at 25. So 20 falls inside the table, 30 inside the descriptor,
    // and 25 is where an extension can be put in place of the image.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"wrong signature", "GIF88a" + good.substr(6)},
        {"header cut short", good.substr(0, 9)},
        {"colour table cut short", good.substr(0, 20)},
        {"screen 0 x 0", MakeGIF(0, 0, pal, 2, 0, 0, 4, 3, lzw, 2)},
        {"screen 65535 x 65535", MakeGIF(65535, 65535, pal, 2, 0, 0, 4, 3, lzw, 2)},
        {"minimum code size 9", MakeGIF(4, 3, pal, 2, 0, 0, 4, 3, lzw, 9)},
        {"descriptor cut short", good.substr(0, 13 + 12 + 5)},
        {"data end before the last row", MakeGIF(4, 3, pal, 2, 0, 0, 4, 3, EncodeLZW({1, 1, 1}, 2, false), 2)},
        {"data cut inside a block", MakeGIF(4, 3, pal, 2, 0, 0, 4, 3, std::string("\x09\x01", 2), 2)},
        {"code beyond the next free one",
         MakeGIF(4, 3, pal, 2, 0, 0, 4, 3, EncodeLZW({1}, 2, false, {7, 7, 7}), 2)},
        {"extension cut short", good.substr(0, 25) + std::string("\x21\xFE\x10" "abc", 6)},
        {"graphic control cut short", good.substr(0, 25) + std::string("\x21\xF9\x04\x01", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = Open(Put("bad.gif", c.bytes));
        EXPECT_FALSE(o.decoder);
    }

    // Size only: the screen size, no decoder, the file closed.
    platform::FileHandle* fh = platform::FileOpen(dir.file("good.gif").c_str(), platform::kFileRead, nullptr);
    ASSERT_TRUE(fh);
    int32_t w = 0, h = 0, n = 0;
    EXPECT_EQ(image::OpenGIFDecoder(fh, &w, &h, &n, true, true, false), nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);

    // Trailing bytes that are not blocks are skipped; a file without a
    // trailer ends at its end.
    Opened tail = Open(Put("tail.gif", good.substr(0, good.size() - 1) + "xyz"));
    ASSERT_TRUE(tail.decoder);
    EXPECT_EQ(Frame(tail, 0).size(), 12u);
}

}  // namespace
}  // namespace tb::test::codecs
