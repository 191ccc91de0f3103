/*
 * Decodes GIF files into full-screen 32-bit pictures and writes animated ones. Opening a decoder
 * runs DecodeFrames once over the whole file, which refuses broken image data and builds an index
 * of delays, offsets and key frames. DecodeGIFFrame then carries on from the last frame, or seeks
 * back to a key frame, and draws onto the one shared picture, so a frame's disposal must be
 * applied after its copy is taken and before the next frame is drawn. For writing, BeginGIFWrite
 * comes first, WriteGIFFrame once per frame, and EndGIFWrite or DropGIFWrite releases the writer.
 * The bytes gather in a buffer that Flush empties, and a failed write is remembered until the end.
 */
#include "scene/codecs/gif.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/byteorder.h"
#include "common/checked.h"
#include "scene/codecs/decode_limits.h"
#include "common/error_codes.h"
#include "kernel/files/error_arg.h"
#include "platform/files/stream.h"
#include "platform/files/whole_file.h"

namespace tb::image {

using platform::FileHandle;

namespace {

constexpr int kMaxCodes = 4096;  // 12-bit LZW codes
// Set in the pixels a frame draws. Palette entries come without it, so the initial fill and the
// areas cleared by disposal keep alpha 0.
constexpr uint32_t kOpaque = 0xFF000000;

struct FrameEntry {
    uint32_t delay;  // hundredths of a second
    // The frame can be decoded without any earlier one, so DecodeGIFFrame may start here.
    bool keyFrame;
    // Lies before the frame's extensions, so that a seek reads its graphic control again.
    int64_t offset;  // the frame's first block
};

// The rectangle of a frame, cut to the logical screen: frames may reach
// beyond it, and those parts are decoded but not stored.
struct Rect {
    // Half-open: x1 and y1 are the first column and row outside. A frame wholly beyond the screen
    // gives an empty rectangle: on a screen 100 wide, x = 120 and w = 10 give x0 = x1 = 100.
    size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

}  // namespace

// Holds the file, the composed screen and the place in the animation between calls. The file
// handle is a plain pointer: deleting the struct does not close it, so CloseGIFDecoder and the
// failure path of OpenGIFDecoder do that themselves.
struct GIFDecoder {
    FileHandle* fh = nullptr;
    int32_t width = 0, height = 0;
    uint32_t globalPalette[256] = {};
    uint32_t localPalette[256] = {};
    // Points into this same struct, at one of the two tables above, so a decoder must not be
    // copied or moved.
    const uint32_t* palette = globalPalette;
    // The whole screen as composed so far. Each frame draws over what the earlier ones left here.
    std::vector<uint32_t> picture;
    std::vector<uint32_t> saved;  // made on the first frame that restores its predecessor
    uint32_t background = 0;
    bool stillPicture = false, transparencyMode = false;
    // The value -1 means the file position and the picture match no frame, which makes the next
    // DecodeGIFFrame seek.
    int32_t frameCounter = -1;  // the next frame to be decoded
    int64_t dataOffset = 0;
    std::vector<FrameEntry> index;
    // The frame decoded last.
    int disposal = 0;
    Rect rect;
    int transparent = -1;
    // Set when DecodeFrames stops at the wanted frame with its disposal still to be done, so that
    // the caller can copy the picture first.
    bool disposalPending = false;
    int32_t transparencyResult = 0;
    // A file of one frame that leaves the screen as drawn: the scan at
    // opening already composed it, so frame 0 is a copy of the picture.
    bool pictureIsFrame0 = false;
    int frame0Transparent = -1;
    // Counts each frame begun, including those of the opening scan and those decoded again after a
    // seek.
    uint64_t framesDecoded = 0;
    // LZW string table.
    uint16_t prefix[kMaxCodes];
    // Entry c stands for the string of code prefix[c] followed by the byte suffix[c]. Codes below
    // the clear code stand for themselves and use no entry.
    uint8_t suffix[kMaxCodes];
    uint8_t stack[kMaxCodes + 1];
};

namespace {

// A still picture opened with transparency starts out as 0 in place of the background colour, so
// undrawn parts do not take the file's colour.
uint32_t InitialFill(const GIFDecoder* d) { return d->stillPicture && d->transparencyMode ? 0 : d->background; }

bool ReadBytes(FileHandle* fh, void* out, size_t n) { return platform::FileRead(fh, out, n) == n; }

void ReadPalette(const uint8_t* rgb, size_t n, uint32_t* palette) {
    for (size_t i = 0; i < n; i++)
        palette[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
}

bool ReadColourTable(FileHandle* fh, uint8_t packed, uint32_t* palette) {
    // The low three bits give 2 to 256 entries: 0 gives 2, 7 gives 256, so the buffer below holds
    // the largest table.
    const size_t n = size_t(2) << (packed & 7);
    uint8_t rgb[256 * 3];
    if (!ReadBytes(fh, rgb, n * 3)) return false;
    // Pixel indices may lie beyond a short table. Clearing first gives them 0 and not a colour
    // left over from an earlier frame's local table.
    std::fill(palette, palette + 256, 0);
    ReadPalette(rgb, n, palette);
    return true;
}

// Skips data sub-blocks up to and including the terminator.
bool SkipSubBlocks(FileHandle* fh) {
    for (;;) {
        int n = platform::FileGetC(fh);
        if (n < 0) return false;
        if (n == 0) return true;
        uint8_t skip[255];
        // Reading the bytes, where a seek could pass the end unnoticed, turns a block cut short
        // into a failure.
        if (!ReadBytes(fh, skip, size_t(n))) return false;
    }
}

// The rectangle must lie within the screen, as d->rect does after its cut in DecodeFrames.
void FillRect(GIFDecoder* d, const Rect& r, uint32_t colour) {
    const size_t w = size_t(d->width);
    uint32_t* px = d->picture.data();
    for (size_t y = r.y0; y < r.y1; y++) std::fill(px + y * w + r.x0, px + y * w + r.x1, colour);
}

void CopyRect(std::vector<uint32_t>& to, const std::vector<uint32_t>& from, const Rect& r, size_t w) {
    for (size_t y = r.y0; y < r.y1; y++)
        std::copy(from.data() + y * w + r.x0, from.data() + y * w + r.x1, to.data() + y * w + r.x0);
}

// Codes least significant bit first out of the data sub-blocks, read a
// whole sub-block at a time.
class CodeReader {
public:
    explicit CodeReader(FileHandle* fh) : fh_(fh) {}

    // The next code of `size` bits, or -1 at the end of the data.
    int Next(int size) {
        // At most 11 bits are left over when another byte is added, so 32 bits are ample for codes
        // of up to 12. For a 9-bit code on an empty accumulator two bytes are read and 7 bits stay
        // for the next code. Codes may run across sub-blocks, as the accumulator outlives the
        // block.
        while (bits_ < size) {
            if (pos_ == len_ && !NextBlock()) return -1;
            acc_ |= uint32_t(block_[pos_++]) << bits_;
            bits_ += 8;
        }
        int code = int(acc_ & ((1u << size) - 1));
        acc_ >>= size;
        bits_ -= size;
        return code;
    }

    // Reads the rest of the data up to the terminator.
    bool Finish() {
        if (failed_) return false;
        // The terminator has been read already; skipping again would swallow the blocks of the
        // next frame.
        if (ended_) return true;
        return SkipSubBlocks(fh_);
    }

private:
    bool NextBlock() {
        if (ended_) return false;
        int n = platform::FileGetC(fh_);
        if (n > 0 && ReadBytes(fh_, block_, size_t(n))) {
            pos_ = 0;
            len_ = size_t(n);
            return true;
        }
        ended_ = true;
        // A length of 0 is the regular terminator. A negative result or a block that is cut short
        // is a failure, which Next reports as the end of the data and Finish tells apart.
        failed_ = n != 0;
        return false;
    }

    FileHandle* fh_;
    uint32_t acc_ = 0;
    int bits_ = 0;
    uint8_t block_[255];
    size_t pos_ = 0, len_ = 0;
    bool ended_ = false, failed_ = false;
};

// Places decoded indices row by row (in the four interlace passes when
// asked) into the frame's rectangle of the screen.
class PixelPlacer {
public:
    // Takes the frame's rectangle uncut, because the indices of hidden pixels still have to be
    // counted off.
    PixelPlacer(GIFDecoder* d, size_t x, size_t y, size_t w, size_t h, bool interlaced)
        : d_(d), x_(x), y_(y), w_(w), h_(h), interlaced_(interlaced) {
        if (interlaced_) FirstRowOfPass();
    }

    // A frame without width or height is complete before any index arrives.
    bool Done() const { return row_ >= h_ || w_ == 0; }

    // n indices in order; those past the last row are dropped.
    void Put(const uint8_t* p, size_t n) {
        const size_t sw = size_t(d_->width), sh = size_t(d_->height);
        const uint32_t* palette = d_->palette;
        const int transparent = d_->transparent;
        while (n && !Done()) {
            // Works in pieces that end at the row's end at the latest, since one decoded string
            // may cover several rows.
            const size_t k = std::min(n, w_ - col_);
            const size_t sx = x_ + col_, sy = y_ + row_;
            if (sy < sh && sx < sw) {
                // Only the columns on the screen are stored, while the counters below advance by
                // the full k.
                const size_t visible = std::min(k, sw - sx);
                uint32_t* dst = d_->picture.data() + sy * sw + sx;
                if (transparent < 0) {
                    for (size_t i = 0; i < visible; i++) dst[i] = palette[p[i]] | kOpaque;
                } else {
                    // Pixels of the transparent index leave the picture from the earlier frames as
                    // it is.
                    for (size_t i = 0; i < visible; i++)
                        if (p[i] != transparent) dst[i] = palette[p[i]] | kOpaque;
                }
            }
            p += k;
            n -= k;
            col_ += k;
            if (col_ == w_) {
                col_ = 0;
                NextRow();
            }
        }
    }

private:
    // First row and row distance of each interlace pass. With h = 5 the rows come in the order 0,
    // 4, 2, 1, 3.
    static constexpr size_t kStart[4] = {0, 4, 2, 1};
    static constexpr size_t kStep[4] = {8, 8, 4, 2};

    void FirstRowOfPass() {
        while (pass_ < 4 && kStart[pass_] >= h_) pass_++;
        // Passes that have no row in a low picture are skipped; after the last one row_ becomes
        // h_, which is what Done looks for.
        row_ = pass_ < 4 ? kStart[pass_] : h_;
    }

    void NextRow() {
        if (!interlaced_) {
            row_++;
            return;
        }
        // The pass is below 4 here, because Put advances rows only while Done is false.
        row_ += kStep[pass_];
        if (row_ >= h_) {
            pass_++;
            FirstRowOfPass();
        }
    }

    GIFDecoder* d_;
    size_t x_, y_, w_, h_;
    bool interlaced_;
    size_t row_ = 0, col_ = 0;
    int pass_ = 0;
};

// The image data of one frame. Fails on a minimum code size above 8, a code
// beyond the next free one, or data that end before the last row.
bool DecodeImageData(GIFDecoder* d, PixelPlacer& placer) {
    const int minSize = platform::FileGetC(d->fh);
    if (minSize < 0 || minSize > 8) return false;
    // With a minimum size of 8 the clear code is 256, the end code 257, the first free entry 258,
    // and codes start at 9 bits.
    const int clear = 1 << minSize, end = clear + 1;
    int size = minSize + 1;
    int nextFree = clear + 2;
    int prev = -1;
    uint8_t prevFirst = 0;
    CodeReader reader(d->fh);
    for (;;) {
        const int code = reader.Next(size);
        // Data that stop without an end code are accepted here; Finish and Done below decide
        // whether the frame is whole.
        if (code < 0 || code == end) break;
        if (code == clear) {
            size = minSize + 1;
            nextFree = clear + 2;
            // The first code after a clear has no predecessor: it adds no entry and may not be the
            // next free code.
            prev = -1;
            continue;
        }
        // Only entries already made, or the one about to be made, can be unwound. With a minimum
        // size of 2, the codes 4, 1, 6 reach the second case: 6 is the next free code, the
        // previous string is "1", and the output is 1 1.
        if (code > nextFree || (code == nextFree && prev < 0)) return false;
        // Unwind the string of the code (the code equal to the next free one
        // is the previous string plus its own first character).
        // The string is built backwards from the end of the stack.
        constexpr size_t kEnd = sizeof d->stack;
        size_t top = kEnd;
        int c = code;
        if (code == nextFree) {
            d->stack[--top] = prevFirst;  // the last character, set below
            c = prev;
        }
        while (c >= clear) {
            // The clear and end codes have no entries. The test of top keeps one slot for the
            // first character stored after the loop.
            if (c == clear || c == end || top <= 1) return false;
            d->stack[--top] = d->suffix[c];
            // An entry's prefix is always a lower code than its own, so this walk comes to an end.
            c = d->prefix[c];
        }
        d->stack[--top] = uint8_t(c);
        const uint8_t first = uint8_t(c);
        if (code == nextFree) d->stack[kEnd - 1] = first;
        placer.Put(d->stack + top, kEnd - top);
        // Once the table is full, codes go on without new entries until the
        // encoder sends a clear code (a "deferred clear").
        if (prev >= 0 && nextFree < kMaxCodes) {
            // The new entry is the previous string plus the first character of this one, which is
            // why it can only be made one code late.
            d->prefix[nextFree] = uint16_t(prev);
            d->suffix[nextFree] = first;
            nextFree++;
            // Codes widen as soon as the next free entry needs another bit: when nextFree reaches
            // 8, the next code is read with 4 bits. At 12 bits the width stays.
            if (nextFree == (1 << size) && size < 12) size++;
        }
        prev = code;
        prevFirst = first;
    }
    // Runs before the row check because it also moves the file to the block after this frame.
    if (!reader.Finish()) return false;
    return placer.Done();
}

// Uses the rectangle, transparent index and palette of the frame just drawn, so callers switch
// back to the global palette only after it. Disposals other than 2 and 3 leave the frame standing.
void ApplyDisposal(GIFDecoder* d) {
    if (d->disposal == 2) {
        // The transparent index belongs to the frame's own table; the
        // background index always to the global one.
        FillRect(d, d->rect, d->transparent >= 0 ? d->palette[d->transparent] : d->background);
    } else if (d->disposal == 3 && !d->saved.empty()) {
        CopyRect(d->picture, d->saved, d->rect, size_t(d->width));
    }
}

// Decodes frames from the current position: all of them (target -1, which
// also builds the frame index) or up to frame `target`.
bool DecodeFrames(GIFDecoder* d, int32_t target) {
    const bool scanning = target < 0;
    for (;;) {
        // Graphic control values hold for one image only and are reset for each frame.
        int disposal = 0, transparent = -1;
        uint32_t delay = 0;
        const int64_t frameOffset = platform::FileSeek(d->fh, 0, platform::kSeekCurrent);
        bool image = false;
        // Bytes that start no known block are passed over one at a time.
        while (!image) {
            const int block = platform::FileGetC(d->fh);
            // The end of the file counts as a trailer. When the wanted frame lies beyond the last
            // one, the picture stays as the last disposal left it.
            if (block < 0 || block == 0x3B) {
                d->transparencyResult = transparent >= 0 && d->transparencyMode ? 1 : 0;
                return true;
            }
            if (block == 0x21) {
                const int label = platform::FileGetC(d->fh);
                if (label < 0) return false;
                if (label != 0xF9) {
                    if (!SkipSubBlocks(d->fh)) return false;
                    continue;
                }
                // Graphic control: packed byte, delay, transparent index.
                uint8_t data[4];
                size_t got = 0;
                for (;;) {
                    int n = platform::FileGetC(d->fh);
                    if (n < 0) return false;
                    if (n == 0) break;
                    uint8_t sub[255];
                    if (!ReadBytes(d->fh, sub, size_t(n))) return false;
                    // Collects the first four bytes even if they are split over sub-blocks, and
                    // drops the rest while reading on to the terminator.
                    for (int i = 0; i < n && got < 4; i++) data[got++] = sub[i];
                }
                // A packed byte of 0x09 gives disposal 2 with the transparent index in use.
                if (got >= 1) disposal = (data[0] >> 2) & 7;
                if (got >= 3) delay = LoadLE16(data + 1);
                if (got >= 4 && (data[0] & 1)) transparent = data[3];
            } else if (block == 0x2C) {
                image = true;
            }
        }

        uint8_t desc[9];
        if (!ReadBytes(d->fh, desc, 9)) return false;
        const size_t x = LoadLE16(desc), y = LoadLE16(desc + 2);
        const size_t w = LoadLE16(desc + 4), h = LoadLE16(desc + 6);
        const uint8_t packed = desc[8];
        const size_t sw = size_t(d->width), sh = size_t(d->height);
        if (scanning) {
            // A key frame overwrites each pixel of the screen. Disposal 3 rules it out, since
            // restoring afterwards needs the picture from before it.
            const bool key = x == 0 && y == 0 && w == sw && h == sh && transparent < 0 && disposal != 3;
            try {
                if (d->index.size() == d->index.capacity()) d->index.reserve(d->index.size() + 4096);
                d->index.push_back({delay, key, frameOffset});
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        if (packed & 0x80) {
            if (!ReadColourTable(d->fh, packed, d->localPalette)) return false;
            d->palette = d->localPalette;
        } else {
            d->palette = d->globalPalette;
        }
        d->disposal = disposal;
        d->transparent = transparent;
        d->rect = {std::min(x, sw), std::min(y, sh), std::min(x + w, sw), std::min(y + h, sh)};
        // An animation that clears to transparent starts from the same colour ApplyDisposal will
        // fill with, in place of the background.
        if (d->frameCounter == 0 && transparent >= 0 && disposal == 2)
            std::fill(d->picture.begin(), d->picture.end(), d->palette[transparent]);
        if (disposal == 3) {
            if (d->saved.empty()) {
                try {
                    // Made once at full screen size, so that the same offsets serve both pictures.
                    d->saved.resize(d->picture.size());
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }
            // Must come before the frame is drawn, as ApplyDisposal puts this area back.
            CopyRect(d->saved, d->picture, d->rect, sw);
        }
        PixelPlacer placer(d, x, y, w, h, packed & 0x40);
        d->framesDecoded++;
        if (!DecodeImageData(d, placer)) return false;

        d->frameCounter++;
        // The counter already names the following frame: for target 3 the loop stops once it reads
        // 4. The frame's palette is left selected for the disposal the caller still has to do.
        if (!scanning && d->frameCounter > target) {
            d->transparencyResult = transparent >= 0 && d->transparencyMode ? 1 : 0;
            d->disposalPending = true;
            return true;
        }
        ApplyDisposal(d);
        d->palette = d->globalPalette;
    }
}

}  // namespace

// Takes over the file handle: it is closed whenever nullptr is returned, and otherwise belongs to
// the decoder. The frame count can be 0 for a file without images.
GIFDecoder* OpenGIFDecoder(FileHandle* fh, int32_t* width, int32_t* height, int32_t* frameCount, bool sizeOnly,
                           bool stillPicture, bool transparencyMode) {
    std::unique_ptr<GIFDecoder> d(new (std::nothrow) GIFDecoder);
    auto fail = [&]() -> GIFDecoder* {
        platform::FileClose(fh);
        return nullptr;
    };
    if (!d) return fail();
    uint8_t header[13];
    if (!ReadBytes(fh, header, 6)) return fail();
    // Only five characters are compared, so the version letter may be anything.
    if (std::memcmp(header, "GIF87", 5) != 0 && std::memcmp(header, "GIF89", 5) != 0) return fail();
    if (!ReadBytes(fh, header + 6, 7)) return fail();
    const int32_t w = LoadLE16(header + 6), h = LoadLE16(header + 8);
    const uint8_t packed = header[10];
    if (sizeOnly) {
        // A size query answers through the pointers and still returns nullptr with the file
        // closed; the size is not held against the decode limit.
        if (width) *width = w;
        if (height) *height = h;
        return fail();
    }
    const size_t count = DecodablePixels(w, h);
    if (!count) return fail();
    d->fh = fh;
    d->width = w;
    d->height = h;
    d->stillPicture = stillPicture;
    d->transparencyMode = transparencyMode;
    if ((packed & 0x80) && !ReadColourTable(fh, packed, d->globalPalette)) return fail();
    // The table always has 256 entries, zeros when the file brings none, so any index byte is in
    // range.
    d->background = d->globalPalette[header[11]];
    try {
        d->picture.assign(count, InitialFill(d.get()));
    } catch (const std::bad_alloc&) {
        return fail();
    }
    d->dataOffset = platform::FileSeek(fh, 0, platform::kSeekCurrent);
    // Lets the scan recognise frame 0, whose first fill may differ.
    d->frameCounter = 0;
    if (d->dataOffset < 0 || !DecodeFrames(d.get(), -1)) return fail();
    // The scan has left the file at its end and the picture after the last frame, so the first
    // request must seek.
    d->frameCounter = -1;
    d->disposalPending = false;
    if (d->index.size() == 1 && d->disposal != 2 && d->disposal != 3) {
        d->pictureIsFrame0 = true;
        d->frame0Transparent = d->transparent;
    }
    d->palette = d->globalPalette;
    if (width) *width = w;
    if (height) *height = h;
    if (frameCount) *frameCount = int32_t(d->index.size());
    return d.release();
}

// Returns a new block of the whole screen, to be released with free, or nullptr for a bad
// argument, a failed decode or no memory. Asking for frames in rising order is cheapest, as each
// call goes on where the last one stopped.
uint32_t* DecodeGIFFrame(GIFDecoder* d, int32_t frame, int32_t* transparency) {
    if (!d || frame < 0) return nullptr;
    if (frame == 0 && d->pictureIsFrame0) {
        uint32_t* copy = AllocPixels(d->picture.size());
        if (copy) std::memcpy(copy, d->picture.data(), d->picture.size() * sizeof(uint32_t));
        if (transparency) *transparency = d->frame0Transparent >= 0 && d->transparencyMode ? 1 : 0;
        d->frameCounter = -1;  // the file is at its end: later frames start again
        return copy;
    }
    d->pictureIsFrame0 = false;
    if (frame != d->frameCounter) {
        // Looks backwards for the nearest key frame. With key frames 0 and 5, a request for 8
        // decodes 5, 6, 7 and 8. A number past the end starts from the last frame.
        int64_t k = std::min<int64_t>(frame, int64_t(d->index.size()) - 1);
        while (k >= 0 && !d->index[size_t(k)].keyFrame) k--;
        int64_t offset = d->dataOffset;
        if (k >= 0) {
            offset = d->index[size_t(k)].offset;
        } else {
            // Without a key frame the whole animation is composed again from its start. A key
            // frame needs no such fill, as it covers the screen.
            std::fill(d->picture.begin(), d->picture.end(), InitialFill(d));
            k = 0;
        }
        if (platform::FileSeek(d->fh, offset, platform::kSeekStart) < 0) {
            d->frameCounter = -1;
            return nullptr;
        }
        d->frameCounter = int32_t(k);
        d->disposalPending = false;
    }
    if (!DecodeFrames(d, frame)) {
        d->frameCounter = -1;  // the next call starts again from a key frame
        d->disposalPending = false;
        d->palette = d->globalPalette;
        return nullptr;
    }
    uint32_t* copy = AllocPixels(d->picture.size());
    if (copy) std::memcpy(copy, d->picture.data(), d->picture.size() * sizeof(uint32_t));
    // Done even if the copy could not be made, so that the picture is ready for the next frame in
    // order.
    if (d->disposalPending) {
        ApplyDisposal(d);
        d->disposalPending = false;
    }
    d->palette = d->globalPalette;
    if (transparency) *transparency = d->transparencyResult;
    return copy;
}

int32_t GetGIFFrameDelay(GIFDecoder* d, int32_t frame) {
    if (!d || frame < 0 || size_t(frame) >= d->index.size()) return 0;
    // Hundredths of a second to milliseconds: a stored 7 gives 70.
    return int32_t(d->index[size_t(frame)].delay * 10);
}

void CloseGIFDecoder(GIFDecoder* d) {
    if (!d) return;
    platform::FileClose(d->fh);
    delete d;
}

uint64_t GIFFramesDecoded(const GIFDecoder* d) { return d ? d->framesDecoded : 0; }

// ---------------------------------------------------------------------------
// Writer

struct GIFWriter {
    FileHandle* fh = nullptr;
    int32_t width = 0, height = 0;
    uint32_t frames = 0;
    std::vector<uint8_t> previous;  // the previous frame's indices, while frames are cropped
    // The stored rectangle's indices, copied before unchanged pixels are replaced by the
    // transparent entry.
    std::vector<uint8_t> work;
    uint32_t previousPalette[256] = {};
    std::vector<uint8_t> out;  // one frame's bytes
    // Once set it stays set, so EndGIFWrite reports a failure of any earlier Flush.
    bool writeError = false;
};

namespace {

void Flush(GIFWriter* g) {
    if (g->out.empty()) return;
    if (platform::FileWrite(g->fh, g->out.data(), g->out.size()) != g->out.size()) g->writeError = true;
    // Emptied even after a failed write, so the next frame's bytes start a fresh buffer.
    g->out.clear();
}

void PutLE16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// The compress(1)-style LZW coder of GIF writers: a 5003-entry open hash of
// (character, prefix) pairs, codes up to 12 bits, a clear code whenever the
// table is full; output in sub-blocks of up to 254 bytes.
class LZWEncoder {
public:
    LZWEncoder(std::vector<uint8_t>& out, int minSize) : out_(out), initBits_(minSize + 1) {
        clearCode_ = 1 << minSize;
        endCode_ = clearCode_ + 1;
    }

    // Encodes the pixels of a rectangle: rows of w bytes, `stride` apart.
    void Encode(const uint8_t* data, size_t w, size_t h, size_t stride) {
        nBits_ = initBits_;
        maxCode_ = MaxCode(nBits_);
        freeEnt_ = clearCode_ + 2;
        ClearHash();
        Output(clearCode_);
        if (w == 0 || h == 0) {
            Output(endCode_);
            return;
        }
        // ent is the code of the string matched so far; the first pixel seeds it, which is why row
        // 0 starts at column 1.
        int ent = data[0];
        for (size_t y = 0; y < h; y++) {
            const uint8_t* row = data + y * stride;
            for (size_t x = (y == 0 ? 1 : 0); x < w; x++) {
                const int c = row[x];
                // ent is below 4096, so character and prefix share one number without overlap. It
                // is never negative, which leaves -1 to mark a free slot.
                const int32_t fcode = (c << 12) + ent;
                int i = ent + (c << 4);
                // One subtraction is enough: the largest sum is 4095 + 4080 = 8175, which gives
                // 3172.
                if (i > kHashSize - 1) i -= kHashSize;
                if (htab_[i] == fcode) {
                    ent = codetab_[i];
                    continue;
                }
                if (htab_[i] >= 0) {
                    // The table size is prime, so steps of any such distance reach all slots. At
                    // most 4090 entries are made between clears, so the search meets a free slot.
                    const int disp = i == 0 ? 1 : kHashSize - i;
                    bool found = false;
                    do {
                        i -= disp;
                        if (i < 0) i += kHashSize;
                        if (htab_[i] == fcode) {
                            found = true;
                            break;
                        }
                    } while (htab_[i] >= 0);
                    if (found) {
                        ent = codetab_[i];
                        continue;
                    }
                }
                Output(ent);
                ent = c;
                if (freeEnt_ < kMaxCodes) {
                    // Here i is the free slot where the search ended.
                    codetab_[i] = uint16_t(freeEnt_++);
                    htab_[i] = fcode;
                } else {
                    ClearHash();
                    freeEnt_ = clearCode_ + 2;
                    // Set before the call, so that the clear code itself still goes out at the old
                    // width and the codes after it at the initial one.
                    clearFlag_ = true;
                    Output(clearCode_);
                }
            }
        }
        Output(ent);
        Output(endCode_);
    }

private:
    static constexpr int kHashSize = 5003;

    // At 12 bits the limit is 4096, which freeEnt_ never exceeds, so the width cannot grow to 13.
    static int MaxCode(int bits) { return bits == 12 ? kMaxCodes : (1 << bits) - 1; }

    void ClearHash() { std::fill(std::begin(htab_), std::end(htab_), -1); }

    void Output(int code) {
        acc_ |= uint32_t(code) << accBits_;
        accBits_ += nBits_;
        while (accBits_ >= 8) {
            PutByte(uint8_t(acc_));
            acc_ >>= 8;
            accBits_ -= 8;
        }
        // Tested after the code is out, which keeps step with the decoder's one-code delay. With a
        // minimum size of 2, the clear code and the next three codes take 3 bits; freeEnt_ is 8 by
        // then, and the following code takes 4.
        if (freeEnt_ > maxCode_ || clearFlag_) {
            if (clearFlag_) {
                nBits_ = initBits_;
                clearFlag_ = false;
            } else {
                nBits_++;
            }
            maxCode_ = MaxCode(nBits_);
        }
        if (code == endCode_) {
            // The last bits are padded with zeros to a whole byte.
            if (accBits_ > 0) PutByte(uint8_t(acc_));
            acc_ = 0;
            accBits_ = 0;
            FlushBlock();
        }
    }

    void PutByte(uint8_t b) {
        block_[blockLen_++] = b;
        if (blockLen_ >= 254) FlushBlock();
    }

    void FlushBlock() {
        // A block of length 0 would read as the terminator, which WriteGIFFrame writes itself.
        if (!blockLen_) return;
        out_.push_back(uint8_t(blockLen_));
        out_.insert(out_.end(), block_, block_ + blockLen_);
        blockLen_ = 0;
    }

    std::vector<uint8_t>& out_;
    const int initBits_;
    int clearCode_, endCode_;
    int nBits_ = 0, maxCode_ = 0, freeEnt_ = 0;
    bool clearFlag_ = false;
    uint32_t acc_ = 0;
    int accBits_ = 0;
    uint8_t block_[255];
    int blockLen_ = 0;
    int32_t htab_[kHashSize];
    uint16_t codetab_[kHashSize];
};

}  // namespace

ErrorCode BeginGIFWrite(const char* path, int32_t width, int32_t height, GIFWriter** out) {
    *out = nullptr;
    // The file keeps sizes in 16 bits.
    if (width > 0xFFFF || height > 0xFFFF) return ERR_WRITE;
    std::unique_ptr<GIFWriter> g(new (std::nothrow) GIFWriter);
    if (!g) return ERR_MEM;
    // Negative sizes are taken as 0.
    const size_t w = width > 0 ? size_t(width) : 0, h = height > 0 ? size_t(height) : 0;
    g->fh = platform::FileOpen(path, platform::kFileWrite | platform::kFileReplace | platform::kFileTryAdapters, nullptr);
    if (!g->fh) {
        kernel::SetFileErrorArg(path);
        return ERR_WRITEFILE;
    }
    g->width = int32_t(w);
    g->height = int32_t(h);
    try {
        g->work.resize(w * h);
        g->out.reserve(13 + 768);
    } catch (const std::bad_alloc&) {
        // The writer's own deletion does not close the file.
        platform::FileClose(g->fh);
        return ERR_MEM;
    }
    static const char kSignature[] = "GIF89a";
    g->out.insert(g->out.end(), kSignature, kSignature + 6);
    PutLE16(g->out, uint32_t(w));
    PutLE16(g->out, uint32_t(h));
    g->out.push_back(0xF7);  // global table of 256 entries, 8-bit colour resolution
    g->out.push_back(0);     // background index
    g->out.push_back(0);     // aspect
    // The pixels do not depend on this table, as WriteGIFFrame gives each frame a local one.
    uint8_t table[768] = {};
    std::memcpy(table, "Amiga rules!", 12);
    g->out.insert(g->out.end(), table, table + sizeof table);
    // A failure here does not change the result below; it stays in writeError for EndGIFWrite.
    Flush(g.get());
    *out = g.release();
    return ERR_NONE;
}

// Appends one frame of palette indices, width * height of them, in the size given to
// BeginGIFWrite. Both arrays may be changed: the palette, which must have room for 256 entries, is
// filled up behind the colours, and data can receive the transparent entry.
ErrorCode WriteGIFFrame(GIFWriter* g, uint8_t* data, int32_t width, int32_t height, int32_t delay, uint32_t* palette,
                        int32_t colours, int32_t transparentIndex, bool changedRect, bool unchangedTransparent) {
    if (width != g->width || height != g->height) return ERR_INTERNAL;
    const size_t w = size_t(width), h = size_t(height);
    const int count = std::clamp(colours, 1, 256);
    if (transparentIndex > 255) transparentIndex = -1;
    for (int i = count; i < 256; i++) palette[i] = 0xFFFFFFFF;
    int bits = 8;
    // Finds the smallest table that holds the colours: 5 colours need 3 bits, a table of 8
    // entries.
    for (int b = 1; b <= 7; b++)
        if (count <= (1 << b)) {
            bits = b;
            break;
        }
    // The format asks for a minimum code size of 2 even for two colours.
    const int minCodeSize = std::max(bits, 2);

    // Graphic control extension.
    auto& out = g->out;
    const bool transparent = transparentIndex >= 0;
    out.insert(out.end(), {0x21, 0xF9, 0x04});
    // The value 8 is disposal 2, clear the frame's area; 4 is disposal 1, leave it standing so
    // that the next frame can store only its changes. The lowest bit says that the transparent
    // index counts.
    out.push_back(uint8_t((transparent ? 8 : 4) | (transparent || unchangedTransparent ? 1 : 0)));
    // Milliseconds to hundredths, rounded down: 125 gives 12.
    PutLE16(out, uint32_t(std::max(delay, 0) / 10) & 0xFFFF);
    out.push_back(uint8_t(transparent ? transparentIndex : count - 1));
    out.push_back(0);
    // The loop extension goes out once, with the first frame; its count of 0 means repeat without
    // end.
    if (g->frames == 0) {
        static const uint8_t kLoop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                                        '2',  '.',  '0',  0x03, 0x01, 0x00, 0x00, 0x00};
        out.insert(out.end(), kLoop, kLoop + sizeof kLoop);
    }

    // The rectangle to store.
    size_t rx0 = 0, ry0 = 0, rx1 = w, ry1 = h;
    // A transparent frame is cleared after display, so it is stored whole and not as a difference.
    const bool compare = changedRect && !transparent && !g->previous.empty();
    if (compare) {
        // Starts as an inside-out rectangle that the first changed pixel turns into a real one;
        // rx1 still 0 afterwards means no change.
        rx0 = w;
        ry0 = h;
        rx1 = ry1 = 0;
        for (size_t y = 0; y < h; y++)
            for (size_t x = 0; x < w; x++) {
                const size_t i = y * w + x;
                // Compares colours and not indices, since each frame has its own palette.
                if (palette[data[i]] != g->previousPalette[g->previous[i]]) {
                    rx0 = std::min(rx0, x);
                    rx1 = std::max(rx1, x + 1);
                    ry0 = std::min(ry0, y);
                    ry1 = std::max(ry1, y + 1);
                }
            }
        if (rx1 == 0) {  // nothing changed: a minimal frame
            rx0 = ry0 = 0;
            rx1 = std::min<size_t>(2, w);
            ry1 = std::min<size_t>(1, h);
        }
    }
    const size_t rw = rx1 - rx0, rh = ry1 - ry0;
    // Must run before the loop below, which may overwrite indices in data.
    if (rw)
        for (size_t y = ry0; y < ry1; y++) std::memcpy(g->work.data() + (y - ry0) * rw, data + y * w + rx0, rw);
    // Unchanged pixels become the transparent entry, which lets the earlier
    // frame show through. Without that flag the entry count - 1 is a real
    // colour, so the pixels keep their own.
    if (compare && unchangedTransparent)
        for (size_t y = ry0; y < ry1; y++)
            for (size_t x = rx0; x < rx1; x++) {
                const size_t i = y * w + x;
                if (palette[data[i]] == g->previousPalette[g->previous[i]]) data[i] = uint8_t(count - 1);
            }

    out.push_back(0x2C);
    PutLE16(out, uint32_t(rx0));
    PutLE16(out, uint32_t(ry0));
    PutLE16(out, uint32_t(rw));
    PutLE16(out, uint32_t(rh));
    // Marks a local table and gives its size as bits - 1: for 3 bits the byte is 0x82.
    out.push_back(uint8_t(0x80 | (bits - 1)));
    for (int i = 0; i < (1 << bits); i++) {
        const uint32_t c = palette[i];
        out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    out.push_back(uint8_t(minCodeSize));
    // Reads the rectangle straight out of data, with the full width as the distance between rows.
    // A new coder per frame starts with empty bit and block buffers.
    LZWEncoder(out, minCodeSize).Encode(data + ry0 * w + rx0, rw, rh, w);
    out.push_back(0);
    // Remembered so that this call answers ERR_WRITE only when its own Flush was the first to
    // fail.
    const bool hadError = g->writeError;
    Flush(g);
    g->frames++;

    if (changedRect) {
        try {
            // With no earlier picture the comparison was off and the rectangle is the whole frame,
            // so the new buffer is filled completely.
            if (g->previous.empty()) g->previous.resize(w * h);
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        if (rw)
            for (size_t y = ry0; y < ry1; y++)
                std::memcpy(g->previous.data() + y * w + rx0, g->work.data() + (y - ry0) * rw, rw);
        std::memcpy(g->previousPalette, palette, sizeof g->previousPalette);
    } else {
        // A frame stored whole ends the chain of compared frames.
        g->previous.clear();
    }
    return !hadError && g->writeError ? ERR_WRITE : ERR_NONE;
}

// Writes the trailer and frees the writer whatever the result, so g must not be used again. After
// a write error the file is closed without a commit.
ErrorCode EndGIFWrite(GIFWriter* g) {
    if (!g) return ERR_NONE;
    g->out.push_back(0x3B);
    Flush(g);
    ErrorCode result = g->writeError ? ERR_WRITE : ERR_NONE;
    if (result) platform::FileClose(g->fh);
    else if (!platform::FileCommit(g->fh)) result = ERR_CLOSEFILE;
    delete g;
    return result;
}

// Gives up the file without a trailer or a commit. Like EndGIFWrite it accepts nullptr and ends
// the writer's life.
void DropGIFWrite(GIFWriter* g) {
    if (!g) return;
    platform::FileClose(g->fh);
    delete g;
}

}  // namespace tb::image
