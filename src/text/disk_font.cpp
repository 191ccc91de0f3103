/*
 * Loads bitmap and colour fonts from disk, supplies the built-in topaz font, and draws and
 * measures text with either. LoadDiskFont picks a size from a contents file, resolves the entry to
 * a font file and has ReadFontFile decode it into a DiskFontData. That step checks every table and
 * glyph position against the file and the strike, and the drawing code relies on those checks
 * instead of repeating them. Topaz fills the same structure from a built-in strike, so drawing and
 * measuring need no special case for it.
 */
#include "text/disk_font.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byteorder.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"
#include "kernel/applet_info.h"
#include "text/font_file.h"
#include "text/font_list.h"
#include "text/glyph_blit.h"
#include "text/text_util.h"

namespace tb::text {

namespace {

// Every pointer stored in a font file is relative to the segment start, 32
// bytes into the file.
constexpr uint32_t kSegmentBase = 32;
// Entry i of a contents file starts at 4 + 260 * i, so entry 2 is at byte 524. The name fills the
// first 256 bytes and the size follows it.
constexpr size_t kEntrySize = 260;
constexpr size_t kEntryNameSize = 256;
constexpr uint64_t kFieldsEnd = 142;        // one-colour header ends after charKern
// Eight plane pointers of 4 bytes starting at 154 end at 186.
constexpr uint64_t kColourFieldsEnd = 186;  // colour header ends after the plane pointers

#include "text/data/topaz_strike.inc"

// The characters 32 to 255 are 224 glyphs, and one extra glyph follows them.
constexpr int kTopazGlyphs = 225;
constexpr int kTopazModulo = 226;
static_assert(sizeof(kTopazStrikeBytes) == size_t(kTopazModulo) * 8);
static_assert(kTopazGlyphs * 8 <= kTopazModulo * 8, "every topaz glyph lies inside its strike");

// Turns a stored pointer into a file offset when the whole range lies inside the file. The sum is
// made in 64 bits so a large pointer can't wrap, and the length is compared with what is left. In
// a file of 1000 bytes, pointer 900 gives offset 932 and allows at most 68 bytes.
bool PointerRange(uint32_t pointer, uint64_t length, uint64_t fileSize, uint64_t* offset) {
    uint64_t off = uint64_t(pointer) + kSegmentBase;
    if (off > fileSize || length > fileSize - off) return false;
    *offset = off;
    return true;
}

// Reads big-endian signed 16-bit values; *out is left alone when the range or the read fails.
bool ReadI16Table(const FontFile& file, uint32_t pointer, int count, std::vector<int16_t>* out) {
    uint64_t off;
    size_t bytes = size_t(count) * 2;
    if (!PointerRange(pointer, bytes, file.Size(), &off)) return false;
    std::vector<uint8_t> raw(bytes);
    if (!file.ReadAt(off, raw.data(), bytes)) return false;
    out->resize(size_t(count));
    for (int i = 0; i < count; ++i) (*out)[size_t(i)] = int16_t(LoadBE16(&raw[size_t(i) * 2]));
    return true;
}

// Reads the strike of a colour font: planes, palette, pixels and mask.
bool ReadColourStrike(const FontFile& file, const uint8_t* header, DiskFontData* d) {
    int depth = std::min<int>(header[144], 8);
    unsigned pick = header[148] & ((1u << depth) - 1);
    // The depth is capped at 8, so at most 8 planes are counted and the pointer reads below stay
    // inside the 186 header bytes.
    int planes = std::popcount(pick);
    size_t planeBytes = size_t(d->modulo) * size_t(d->ySize);
    std::vector<std::vector<uint8_t>> planeData(static_cast<size_t>(planes));
    for (int k = 0; k < planes; ++k) {
        uint32_t ptr = LoadBE32(header + 154 + 4 * k);
        planeData[size_t(k)].assign(planeBytes, 0);
        if (ptr == 0) continue;  // a plane without data reads as zero bits
        uint64_t off;
        if (!PointerRange(ptr, planeBytes, file.Size(), &off)) return false;
        if (!file.ReadAt(off, planeData[size_t(k)].data(), planeBytes)) return false;
    }
    // Palette: 12-bit colours 0x0RGB widened by repeating each digit. Only
    // 256 colour slots exist; further entries are ignored.
    std::vector<uint32_t> palette;
    uint32_t blockPtr = LoadBE32(header + 150);
    if (blockPtr != 0) {
        uint64_t blockOff;
        uint8_t block[8];
        if (!PointerRange(blockPtr, 8, file.Size(), &blockOff) || !file.ReadAt(blockOff, block, 8))
            return false;
        int count = std::min<int>(LoadBE16(block + 2), 256);
        uint32_t tablePtr = LoadBE32(block + 4);
        std::vector<int16_t> raw;
        if (count > 0 && !ReadI16Table(file, tablePtr, count, &raw)) return false;
        for (int16_t v : raw) {
            uint32_t c = uint16_t(v);
            // For example, 0x0F80 has the digits F, 8 and 0 and becomes 0xFF8800.
            uint32_t r = (c >> 8) & 0xF, g = (c >> 4) & 0xF, b = c & 0xF;
            palette.push_back((r * 0x11) << 16 | (g * 0x11) << 8 | (b * 0x11));
        }
    }
    // Slot 0 must exist and hold the key colour, because index 0 and any index past the palette
    // are transparent. Another slot that happens to hold the key colour is left out of the mask as
    // well.
    if (palette.empty()) palette.push_back(kColourFontKey);
    palette[0] = kColourFontKey;

    int width = d->modulo * 8;
    // The planes are unpacked once into one 32-bit value per strike pixel, while the mask keeps
    // the strike's own layout of one bit per pixel.
    d->colourPixels.assign(size_t(width) * size_t(d->ySize), kColourFontKey);
    d->colourMask.assign(planeBytes, 0);
    for (int y = 0; y < d->ySize; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t byte = size_t(y) * size_t(d->modulo) + size_t(x >> 3);
            // The leftmost pixel is the highest bit: x = 10 is byte 1, bit 0x20. Plane k then
            // supplies bit k of the index, so bits set in planes 0 and 2 give index 5.
            uint8_t bit = uint8_t(0x80 >> (x & 7));
            unsigned index = 0;
            for (int k = 0; k < planes; ++k)
                if (planeData[size_t(k)][byte] & bit) index |= 1u << k;
            // An index beyond the palette is colour 0, which is transparent.
            uint32_t colour = index < palette.size() ? palette[index] : kColourFontKey;
            d->colourPixels[size_t(y) * size_t(width) + size_t(x)] = colour;
            if (colour != kColourFontKey) d->colourMask[byte] |= bit;
        }
    }
    return true;
}

// Fills d and *kind from one font file. On failure d may be partly filled, so the caller must
// discard it.
bool ReadFontFile(const std::string& path, DiskFontData* d, int* kind) {
    FontFile file;
    if (!file.Open(path)) return false;
    uint8_t header[kColourFieldsEnd];
    // The first read covers just the one-colour fields. The colour fields are read later, once the
    // style says the file has them.
    std::memset(header, 0, sizeof header);
    if (!file.ReadAt(0, header, kFieldsEnd)) return false;
    if (LoadBE16(header + 50) != kFontFileId) return false;
    d->ySize = LoadBE16(header + 110);
    d->style = header[112];
    d->flags = header[113];
    d->xSize = LoadBE16(header + 114);
    d->baseline = LoadBE16(header + 116);
    d->boldSmear = LoadBE16(header + 118);
    d->accessors = LoadBE16(header + 120);
    d->loChar = header[122];
    d->hiChar = header[123];
    uint32_t charDataPtr = LoadBE32(header + 124);
    d->modulo = LoadBE16(header + 128);
    uint32_t charLocPtr = LoadBE32(header + 130);
    uint32_t charSpacePtr = LoadBE32(header + 134);
    uint32_t charKernPtr = LoadBE32(header + 138);

    if (d->hiChar < d->loChar || d->ySize < 1) return false;
    // One more than the number of characters, so the range 32 to 255 gives 225. The location,
    // spacing and kerning tables all have this many entries.
    d->glyphCount = d->hiChar - d->loChar + 2;
    // The strike must come from the file: this bounds every allocation below
    // by the file's own size.
    size_t strikeBytes = size_t(d->modulo) * size_t(d->ySize);
    if (strikeBytes > file.Size()) return false;

    bool colour = (d->style & kFontStyleColour) != 0;
    if (colour) {
        if (!file.ReadAt(0, header, kColourFieldsEnd)) return false;
        // Needs modulo and ySize, which are set and checked above. A colour font gets no charData,
        // so drawing must choose its path by the font's kind.
        if (!ReadColourStrike(file, header, d)) return false;
        *kind = FONTKIND_COLOUR;
    } else {
        uint64_t off;
        if (!PointerRange(charDataPtr, strikeBytes, file.Size(), &off)) return false;
        d->ownedCharData.resize(strikeBytes);
        if (strikeBytes && !file.ReadAt(off, d->ownedCharData.data(), strikeBytes)) return false;
        // Points into the object's own vector, which must not be resized while the font is in use.
        d->charData = d->ownedCharData.data();
        *kind = FONTKIND_BITMAP;
    }

    size_t locBytes = size_t(d->glyphCount) * 4;
    uint64_t locOff;
    if (!PointerRange(charLocPtr, locBytes, file.Size(), &locOff)) return false;
    std::vector<uint8_t> raw(locBytes);
    if (!file.ReadAt(locOff, raw.data(), locBytes)) return false;
    uint32_t strikeBits = uint32_t(d->modulo) * 8;
    d->charLoc.resize(size_t(d->glyphCount));
    for (int i = 0; i < d->glyphCount; ++i) {
        // The high half is the glyph's first bit in a strike row and the low half its width. With
        // a modulo of 4 a row has 32 bits, so 0x00180009 (bit 24, width 9) ends at 33 and the file
        // is refused. Both halves are below 65536, so their sum can't wrap.
        uint32_t loc = LoadBE32(&raw[size_t(i) * 4]);
        uint32_t bitOffset = loc >> 16, bitWidth = loc & 0xFFFF;
        if (bitOffset + bitWidth > strikeBits) return false;  // glyph outside the strike
        d->charLoc[size_t(i)] = loc;
    }
    // A null pointer means the font has no such table. The vector then stays empty, and Space
    // falls back to xSize and Kern to 0.
    if (charSpacePtr && !ReadI16Table(file, charSpacePtr, d->glyphCount, &d->charSpace)) return false;
    if (charKernPtr && !ReadI16Table(file, charKernPtr, d->glyphCount, &d->charKern)) return false;
    return true;
}

bool IsLinkedName(const char* name) {
    return std::strncmp(name, ":::chunk", 8) == 0 || std::strncmp(name, "::linkedfont", 12) == 0;
}

// Glyph i's bits: offset, width.
inline void GlyphBits(const DiskFontData& d, int i, int* offset, int* width) {
    uint32_t loc = d.charLoc[size_t(i)];
    *offset = int(loc >> 16);
    *width = int(loc & 0xFFFF);
}

inline int Kern(const DiskFontData& d, int i) { return d.charKern.empty() ? 0 : d.charKern[size_t(i)]; }
inline int Space(const DiskFontData& d, int i) {
    return d.charSpace.empty() ? d.xSize : d.charSpace[size_t(i)];
}

// Colour glyph copied under its mask; optionally its mask bits into `maskOut`.
void ColourGlyph(const DiskFontData& d, int bitOffset, int width, const GlyphTarget& t,
                 const GlyphTarget* maskOut, int x, int y, const ClipRect* clip) {
    // Clipping works on target coordinates, with x and y as the glyph's top left corner. A glyph
    // that is clipped away entirely leaves maskOut untouched too.
    GlyphSpan s = ClipGlyph(x, y, width, d.ySize, t, clip);
    if (s.empty()) return;
    const int stride = d.modulo * 8;
    WithPixelBytes(t, [&]<int B>() {
        for (int ty = s.y0; ty < s.y1; ++ty) {
            int sy = ty - y;
            const uint8_t* mrow = d.colourMask.data() + size_t(sy) * size_t(d.modulo);
            const uint32_t* prow = d.colourPixels.data() + size_t(sy) * size_t(stride);
            uint8_t* drow = t.data + size_t(ty) * t.bytesPerRow;
            for (int tx = s.x0; tx < s.x1; ++tx) {
                // Maps a target column back to the strike: with x = 10 and bitOffset 24, column 12
                // reads strike pixel 26.
                int sx = bitOffset + tx - x;
                if (!TestBit(mrow, sx)) continue;
                StorePixelValue<B>(drow + size_t(tx) * B, gfx::ARGBToPixel(prow[sx], t.pixelFormat, false));
            }
        }
    });
    if (maskOut && maskOut->format == GlyphTarget::MASK)
        BitsToMask(d.colourMask.data(), d.modulo, bitOffset, width, d.ySize, *maskOut, x, y);
}

// A decimal number of at most 19 digits at *p; false when there is none.
bool ReadDecimal(const char** p, uint64_t* out) {
    const char* s = *p;
    uint64_t v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        // The largest number of 19 digits is below 2^64, so v can't overflow. Leading zeros count
        // as digits, and *p stays where it was on failure.
        if (++digits > 19) return false;
        v = v * 10 + uint64_t(*s++ - '0');
    }
    if (!digits) return false;
    *p = s;
    *out = v;
    return true;
}

// A linked entry name (":::chunk" or "::linkedfont", offset, one separator,
// size, anything, "*", embedded name) as a ":::chunk" name over the font
// file inside the container that holds the contents file.
bool ResolveLinkedEntry(const std::string& contents, const char* name, std::string* out) {
    // For example, ":::chunk100,2000*topaz/8" gives offset 100, size 2000 and the embedded name
    // "topaz", as this form is cut at the first slash. The "::linkedfont" form keeps the whole
    // name after the star.
    const bool chunkForm = std::strncmp(name, ":::chunk", 8) == 0;
    const char* p = name + (chunkForm ? 8 : 12);
    uint64_t offset = 0, size = 0;
    if (!ReadDecimal(&p, &offset) || !*p) return false;
    ++p;  // the separator
    if (!ReadDecimal(&p, &size)) return false;
    const char* star = std::strchr(p, '*');
    if (!star) return false;
    std::string embedded(star + 1);
    if (chunkForm) embedded = embedded.substr(0, embedded.find('/'));
    kernel::ChunkName container;
    // The contents file must itself be a chunk of a file on disk, since the new name needs that
    // container's path.
    if (!kernel::ParseChunkName(contents.c_str(), &container) || container.memory) return false;
    const uint64_t base = kernel::LinkedAppletBase();
    // Makes sure that base + offset + size fits in 64 bits. The second test relies on the first,
    // which shows that base + offset doesn't wrap.
    if (offset > UINT64_MAX - base || size > UINT64_MAX - (base + offset)) return false;
    *out = kernel::MakeFileChunkName(embedded.c_str(), offset, size, base, container.path.c_str());
    return true;
}

}  // namespace

// Tries the font paths first, then the name as given, then the local font directories, and returns
// the first file that opens. The contents aren't checked here; LoadDiskFont does that.
bool FindDiskFontFile(const std::string& name, std::string* path) {
    std::string candidate = name;
    if (!EndsWithNoCase(candidate, ".font")) candidate += ".font";
    std::vector<std::string> tries;
    for (const std::string& dir : FontPaths()) {
        std::string joined;
        if (JoinFontPath(dir, candidate, &joined)) tries.push_back(joined);
    }
    tries.push_back(candidate);
    // On a case-sensitive file system these are three different directories.
    for (const char* dir : {"Fonts", "FONTS", "fonts"}) {
        std::string joined;
        if (JoinFontPath(dir, candidate, &joined)) tries.push_back(joined);
    }
    for (const std::string& p : tries) {
        FontFile f;
        if (f.Open(p)) {
            *path = p;
            return true;
        }
    }
    return false;
}

// Takes the first entry whose size matches exactly; there is no fallback to a near size. The font
// is filled in after everything has been read, so a failure leaves it unchanged.
bool LoadDiskFont(const std::string& contentsPath, int size, PlatformFont* font,
                  const std::string& displayName) {
    std::string contents = contentsPath;
    if (!IsChunkName(contents) && !EndsWithNoCase(contents, ".font")) contents += ".font";
    std::string fontPath;
    {
        FontFile file;
        if (!file.Open(contents)) return false;
        uint16_t id, count;
        if (!file.ReadBE16(0, &id) || !file.ReadBE16(2, &count)) return false;
        if (id != kContentsFileId && id != kContentsFileIdScaled) return false;
        bool found = false;
        uint8_t entry[kEntrySize];
        for (uint32_t i = 0; i < count && !found; ++i) {
            if (!file.ReadAt(4 + uint64_t(i) * kEntrySize, entry, kEntrySize)) return false;
            entry[kEntryNameSize - 1] = 0;  // the name field is not trusted to be terminated
            const char* name = reinterpret_cast<const char*>(entry);
            if (LoadBE16(entry + kEntryNameSize) != size || std::strcmp(name, "::incomplete") == 0)
                continue;
            // Linked names point into the container this contents file
            // came from.
            if (IsLinkedName(name)) {
                if (!ResolveLinkedEntry(contents, name, &fontPath)) return false;
                found = true;
                break;
            }
            const char* last = kernel::PathLastPart(contents.c_str());
            std::string dir = contents.substr(0, size_t(last - contents.c_str()));
            // An ordinary entry is relative to the directory of the contents file: "topaz/8" in
            // "Fonts/topaz.font" leads to "Fonts/topaz/8".
            if (!JoinFontPath(dir, name, &fontPath)) return false;
            found = true;
        }
        if (!found) return false;
    }

    auto d = std::make_unique<DiskFontData>();
    int kind = 0;
    if (!ReadFontFile(fontPath, d.get(), &kind)) return false;
    font->kind = kind;
    font->lineHeight = font->baseLineHeight = d->ySize;
    font->baseline = font->baseBaseline = d->baseline;
    font->antiAlias = 0;
    font->scalable = 0;
    font->size = size;
    font->name = displayName;
    font->disk = std::move(d);
    return true;
}

ErrorCode CreateTopazFont(PlatformFont** out) {
    auto font = std::make_unique<PlatformFont>();
    auto d = std::make_unique<DiskFontData>();
    d->ySize = 8;
    d->style = 0;
    d->flags = 0x40;
    d->xSize = 8;
    d->baseline = 6;
    d->boldSmear = 1;
    d->loChar = 32;
    d->hiChar = 255;
    d->modulo = kTopazModulo;
    d->glyphCount = d->hiChar - d->loChar + 2;
    // Points at the built-in array, so ownedCharData stays empty and there is no strike to free.
    d->charData = kTopazStrikeBytes;
    d->charLoc.resize(size_t(d->glyphCount));
    // Every glyph is 8 bits wide: glyph 33 starts at bit 264, stored as 0x01080008. The last one,
    // 224, ends at bit 1800 of the 1808 in a row.
    for (int i = 0; i < d->glyphCount; ++i) d->charLoc[size_t(i)] = uint32_t(8 * i) << 16 | 8;
    font->name = "topaz";
    font->requestedName = "topaz";
    font->size = 8;
    font->lineHeight = font->baseLineHeight = 8;
    font->baseline = font->baseBaseline = 6;
    font->kind = FONTKIND_BITMAP;
    font->disk = std::move(d);
    *out = font.release();
    return ERR_NONE;
}

// The counterpart of CreateTopazFont, which hands ownership of the whole object to the caller.
void FreeTopazFont(PlatformFont* font) { delete font; }

// Frees the strike and tables but not the PlatformFont itself. The font can't be drawn or measured
// afterwards, as both read font->disk.
void FreeDiskFont(PlatformFont* font) { font->disk.reset(); }

void DrawDiskText(PlatformFont* font, const GlyphTarget& target, const GlyphTarget* second,
                  int x, int y, const uint8_t* text, size_t length, const ClipRect& clip,
                  uint32_t colour) {
    const DiskFontData& d = *font->disk;
    // With this special colour a bitmap font writes its bits to a mask target. A colour font still
    // draws its pixels to a colour target, unclipped by clip, and puts its mask bits into second.
    const bool coverage = colour == kCoverageColour;
    int64_t pen = x;  // 64 bits: long texts of wide glyphs run far past any plane
    for (size_t n = 0; n < length; ++n) {
        int i = d.GlyphIndex(text[n]);
        int off, width;
        GlyphBits(d, i, &off, &width);
        pen += Kern(d, i);
        // Half the int range leaves room to add a glyph's width without overflow. Glyphs outside
        // it are skipped but still advance the pen, since negative kerning or spacing may bring it
        // back.
        if (width > 0 && pen > INT32_MIN / 2 && pen < INT32_MAX / 2) {
            const int gx = int(pen);
            if (font->kind == FONTKIND_BITMAP) {
                if (coverage) {
                    if (target.format == GlyphTarget::MASK)
                        BitsToMask(d.charData, d.modulo, off, width, d.ySize, target, gx, y);
                } else if (target.format == GlyphTarget::COLOUR) {
                    BitsToColour(d.charData, d.modulo, off, width, d.ySize, target, gx, y, clip, colour);
                }
            } else if (target.format == GlyphTarget::COLOUR) {
                ColourGlyph(d, off, width, target, coverage ? second : nullptr, gx, y,
                            coverage ? nullptr : &clip);
            }
        }
        pen += Space(d, i);
    }
}

void MeasureDiskText(PlatformFont* font, const uint8_t* text, size_t length, FontExtents* out) {
    const DiskFontData& d = *font->disk;
    out->height = d.ySize;
    out->minY = -d.baseline;
    out->maxY = d.ySize - 1 - d.baseline;
    // In a plain fixed-width font each character advances by xSize: 5 characters of width 8 give
    // width 40 and maxX 39. Empty text gives width 0 and maxX -1.
    if (!(d.flags & kFontFlagProportional) && d.charKern.empty() && d.charSpace.empty()) {
        int64_t w = int64_t(d.xSize) * int64_t(length);
        out->width = int32_t(std::min<int64_t>(w, INT32_MAX));
        out->minX = 0;
        out->maxX = out->width - 1;
        return;
    }
    int64_t pen = 0, minX = 0, maxX = 0;
    for (size_t n = 0; n < length; ++n) {
        int i = d.GlyphIndex(text[n]);
        int off, width;
        GlyphBits(d, i, &off, &width);
        int64_t left = pen + Kern(d, i);
        int64_t right = left + width;
        pen = left + Space(d, i);
        // Kerning can put pixels left of the start, and a glyph can be wider than its advance, so
        // both edges and the pen count. One glyph with kern -2, width 10 and space 8 gives width
        // 6, minX -2 and maxX 7.
        minX = std::min({minX, left, right, pen});
        maxX = std::max({maxX, left, right, pen});
    }
    auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    out->width = clamp(pen);
    out->minX = clamp(minX);
    out->maxX = clamp(maxX - 1);
}

}  // namespace tb::text
