/*
 * Opens scalable fonts through FreeType and measures and draws text with them. InitFreeType must
 * succeed before a font is opened, and fonts must be closed before DoneFreeType, which destroys
 * the faces they still point to. Drawing and measuring run the same loop: decode the text into
 * codes, look up each glyph index, fetch the rendered glyph and move the pen by AdvancePixels, so
 * a measured width matches what is drawn. Rendered glyphs can be cached per font, and a change of
 * scale empties that cache.
 */
#include "text/truetype.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include FT_OUTLINE_H
#include FT_BITMAP_H
#include FT_SYNTHESIS_H

#include "text/builtin_faces.h"
#include "text/font_list.h"
#include "text/glyph_blit.h"
#include "text/text_util.h"

namespace tb::text {

namespace {

// One per process: one FreeType library serves every font.
FT_Library g_library = nullptr;

// FreeType's read callback. Offsets count from the start of the font, which may lie inside a
// larger file, and reads stop at its end: with size 1000, a request for 20 bytes at offset 990
// reads at most 10.
unsigned long ReadFontStream(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                             unsigned long count) {
    auto* rec = static_cast<TrueTypeFontData*>(stream->descriptor.pointer);
    if (count == 0) return offset > rec->size ? 1 : 0;  // a seek: 0 means success
    if (offset >= rec->size) return 0;
    unsigned long n = std::min<unsigned long>(count, rec->size - offset);
    return rec->file.ReadSome(rec->start + offset, buffer, n);
}

// Tallest part above and deepest part below the baseline of the given codes.
bool MaxExtent(TrueTypeFontData* rec, const unsigned* codes, size_t n, int* maxTop, int* maxBelow) {
    *maxTop = 0;
    *maxBelow = 0;
    // Stays false when the face has none of the codes or none could be rendered, which tells the
    // caller that the zero extents mean nothing.
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        FT_UInt index = FT_Get_Char_Index(rec->face, codes[i]);
        if (index == 0) continue;
        // Rendered at once because rows and bitmap_top describe the finished bitmap.
        if (FT_Load_Glyph(rec->face, index, FT_LOAD_NO_AUTOHINT | FT_LOAD_RENDER)) continue;
        FT_GlyphSlot s = rec->face->glyph;
        *maxTop = std::max(*maxTop, s->bitmap_top);
        *maxBelow = std::max(*maxBelow, int(s->bitmap.rows) - s->bitmap_top);
        any = true;
    }
    return any;
}

// Centres the tallest and deepest sample glyphs in a line of h pixels. With h 20, maxTop 14 and
// maxBelow 4 the result is 31 / 2 = 15: ink fills rows 1 to 18 and one row stays free on each
// side. Without any sample glyph the baseline is at three quarters of the height.
int ComputeBaseline(TrueTypeFontData* rec, int h) {
    static const unsigned kCodes[] = {'A', 0xC0, 0xC4, 'q'};
    int maxTop, maxBelow;
    if (!MaxExtent(rec, kCodes, 4, &maxTop, &maxBelow)) return h * 3 / 4;
    return (h + maxTop + 1 - maxBelow) / 2;
}

bool IsPlainStyleName(const char* style) {
    for (const char* plain : {"regular", "plain", "normal", "book", "roman"})
        if (EqualNoCase(style, plain)) return true;
    return false;
}

// The order matters: cached glyphs go first, then the face, which reads through the file, then the
// file, and last a temporary copy on disk. It also serves records whose opening stopped halfway,
// hence the test for a face.
void DestroyRecord(TrueTypeFontData* rec) {
    FlushTrueTypeCache(rec);
    if (rec->face) FT_Done_Face(rec->face);
    rec->face = nullptr;
    rec->file.Close();
    if (rec->isTemp && !rec->tempPath.empty()) unlink(rec->tempPath.c_str());
    rec->isTemp = false;
}

struct GlyphResult {
    int left = 0, top = 0;
    int32_t advance = 0;  // 26.6
    // Points into the cache or into the face's glyph slot, so it holds only until the next glyph
    // load or cache flush.
    const FT_Bitmap* bitmap = nullptr;
};

int GetTrueTypeGlyph(TrueTypeFontData* rec, unsigned code, FT_UInt index, uint32_t style,
                     GlyphResult* out) {
    const bool useCache = rec->glyphCache && code < 256;
    // Each combination of the three styles that change the bitmap has its own table: bold with
    // antialiasing is 1 + 2 = 3.
    const int table = ((style & STYLE_ANTIALIAS) ? 1 : 0) | ((style & STYLE_BOLD) ? 2 : 0) |
                      ((style & STYLE_ITALIC) ? 4 : 0);
    if (useCache) {
        TrueTypeGlyphCacheEntry& e = rec->cache[table][code];
        if (e.glyph) {
            auto* bg = reinterpret_cast<FT_BitmapGlyph>(e.glyph);
            out->left = bg->left;
            out->top = bg->top;
            out->advance = e.advance;
            out->bitmap = &bg->bitmap;
            return 0;
        }
    }
    ++rec->glyphLoads;
    // Loaded without rendering, since bold and italic have to change the outline before it becomes
    // pixels.
    if (FT_Load_Glyph(rec->face, index, FT_LOAD_NO_AUTOHINT)) return -1;
    FT_GlyphSlot slot = rec->face->glyph;
    if (style & STYLE_BOLD) {
        // One twenty-fourth of the EM height in 26.6 units: at 48 pixels per EM this is 3072 / 24
        // = 128, or two pixels.
        FT_Pos strength = FT_MulFix(rec->face->units_per_EM, rec->face->size->metrics.y_scale) / 24;
        FT_Pos growX = 0, growY = 0;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline_Embolden(&slot->outline, strength);
            growX = growY = 2 * strength;
        } else if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
            // Bitmaps grow by whole pixels, at least one across but possibly none down: a strength
            // of 40 gives growX 64 and growY 0.
            growX = std::max<FT_Pos>(strength & ~FT_Pos(63), 64);
            growY = strength & ~FT_Pos(63);
            // The slot must own its bitmap before FreeType may replace it with a larger one.
            if (FT_GlyphSlot_Own_Bitmap(slot) ||
                FT_Bitmap_Embolden(g_library, &slot->bitmap, growX, growY))
                return -1;
        }
        if (slot->advance.x) slot->advance.x += growX;
        if (slot->advance.y) slot->advance.y += growY;
        slot->metrics.width += growX;
        // Callers take the pen step from this metric, so bold text is also spaced wider.
        slot->metrics.horiAdvance += growX;
        slot->metrics.height += growY;
        slot->metrics.horiBearingY += growY;
        slot->metrics.vertBearingY += growY;
        slot->metrics.vertAdvance += growY;
        slot->metrics.vertBearingX -= growX / 2;
        if (slot->format == FT_GLYPH_FORMAT_BITMAP) slot->bitmap_top += int(growY >> 6);
    }
    if ((style & STYLE_ITALIC) && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // A 16.16 matrix that moves points right by 0x6000 / 0x10000 = 0.375 of their height: 16
        // pixels above the baseline shift by 6, the baseline itself stays. Bitmap glyphs are not
        // slanted.
        FT_Matrix shear{0x10000, 0x6000, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
    }
    if (FT_Render_Glyph(slot, (style & STYLE_ANTIALIAS) ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO))
        return -1;
    if (useCache) {
        TrueTypeGlyphCacheEntry& e = rec->cache[table][code];
        // Copies the glyph out of the slot, which the next load overwrites. It is already
        // rendered, so the cast to a bitmap glyph holds.
        if (FT_Get_Glyph(slot, &e.glyph) == 0) {
            e.advance = int32_t(slot->metrics.horiAdvance);
            auto* bg = reinterpret_cast<FT_BitmapGlyph>(e.glyph);
            out->left = bg->left;
            out->top = bg->top;
            out->advance = e.advance;
            out->bitmap = &bg->bitmap;
            return 0;
        }
        // Without a copy the glyph is still served from the slot below, and the empty entry lets a
        // later call try again.
        e.glyph = nullptr;
    }
    out->left = slot->bitmap_left;
    out->top = slot->bitmap_top;
    out->advance = int32_t(slot->metrics.horiAdvance);
    out->bitmap = &slot->bitmap;
    return 0;
}

// Unscaled kerning of a glyph with the next one (0 when the face has none).
void TextCodes(const uint8_t* text, size_t length, int encoding, std::vector<uint32_t>* codes);

// FT_Get_Char_Index, remembered for codes below 256.
FT_UInt GlyphIndex(TrueTypeFontData* rec, uint32_t code) {
    if (code >= 256) return FT_Get_Char_Index(rec->face, code);
    uint32_t& known = rec->glyphIndex[code];
    // Stored plus one so that 0 can mean "not looked up yet": index 36 is kept as 37, and a code
    // the face lacks is kept as 1 and not searched again.
    if (!known) known = FT_Get_Char_Index(rec->face, code) + 1;
    return known - 1;
}

// The codes of a text in a buffer kept from call to call.
const std::vector<uint32_t>& CodesOf(const uint8_t* text, size_t length, int encoding) {
    // The returned reference is good only until the next call on the same thread.
    thread_local std::vector<uint32_t> codes;
    codes.clear();
    TextCodes(text, length, encoding, &codes);
    return codes;
}

FT_Pos UnscaledKern(TrueTypeFontData* rec, FT_UInt index, FT_UInt next) {
    // Index 0 is the missing glyph and also stands for "no next glyph" at the end of a text;
    // neither is kerned.
    if (!FT_HAS_KERNING(rec->face) || index == 0 || next == 0) return 0;
    FT_Vector k;
    if (FT_Get_Kerning(rec->face, index, next, FT_KERNING_UNSCALED, &k)) return 0;
    return k.x;
}

// Turns advance and kerning into 16.16 fractions of the EM and scales them to pixelSize, because
// the face itself is set one pixel smaller. With pixelSize 21, ppem 20, 2048 units per EM, advance
// 640 and kern -128: a = 32768, k = 4096, and 21 * 28672 / 65536 gives 9 pixels at xScale 1.
// xScale is applied here because FT_Set_Transform leaves the glyph metrics unscaled.
int AdvancePixels(PlatformFont* font, TrueTypeFontData* rec, int32_t advance, FT_Pos kern) {
    int64_t p = rec->pixelSize;
    int64_t ppem = std::max<int64_t>(rec->face->size->metrics.x_ppem, 1);
    int64_t upem = std::max<int64_t>(rec->face->units_per_EM, 1);
    int64_t a = (int64_t(advance) * 1024) / ppem;
    int64_t k = (int64_t(-kern) * 65536) / upem;
    return int(std::trunc(font->xScale * double((p * (a - k)) / 65536)));
}

void TextCodes(const uint8_t* text, size_t length, int encoding, std::vector<uint32_t>* codes) {
    if (!DecodeUTF8Text(text, length, encoding, codes)) BytesAsCodes(text, length, codes);
}

}  // namespace

ErrorCode InitFreeType() {
    if (g_library) return ERR_NONE;
    if (FT_Init_FreeType(&g_library)) {
        g_library = nullptr;
        return ERR_FT2;
    }
    return ERR_NONE;
}

void DoneFreeType() {
    if (g_library) FT_Done_FreeType(g_library);
    g_library = nullptr;
}

FT_Library FreeTypeLibrary() { return g_library; }

bool OpenTrueTypeFont(const std::string& name, int size, bool glyphCache, PlatformFont* font) {
    if (!g_library || size < 1) return false;
    auto rec = std::make_unique<TrueTypeFontData>();
    rec->glyphCache = glyphCache;
    // Cleans up on every early return. Declared after rec, it is destroyed first, while the record
    // still exists.
    struct Closer {
        TrueTypeFontData* rec;
        ~Closer() { if (rec) DestroyRecord(rec); }
    } closer{rec.get()};

    if (const BuiltinFace* face = FindBuiltinFace(name)) {
        // FreeType reads the face from this memory without copying it, so the data must outlive
        // the font.
        if (FT_New_Memory_Face(g_library, face->data, FT_Long(face->size), 0, &rec->face)) return false;
    } else {
        // ":::chunk" names (fonts linked into an applet) open as they are.
        std::string path = name;
        // Names ending in .ttf or .otf are taken as paths; other names go through the font search,
        // which may find a font inside a larger file or in a temporary one.
        if (!IsChunkName(name) && !EndsWithNoCase(name, ".ttf") && !EndsWithNoCase(name, ".otf")) {
            FoundFont found;
            if (!FindTrueTypeFont(name, -1, -1, false, &found)) return false;
            path = found.path;
            rec->start = found.offset;
            rec->size = found.size;
            rec->isTemp = found.isTemp;
            rec->tempPath = found.isTemp ? found.path : std::string();
        }
        if (!rec->file.Open(path)) return false;
        if (rec->start == 0) rec->size = rec->file.Size();
        // Compares with the space left instead of adding start and size, which could overflow: in
        // a file of 5000 bytes, start 4000 with size 1500 is refused because only 1000 remain.
        if (rec->start > rec->file.Size() || rec->size > rec->file.Size() - rec->start) return false;
        if (rec->size > 0xFFFFFFFFu) return false;
        rec->stream.base = nullptr;
        rec->stream.size = static_cast<unsigned long>(rec->size);
        rec->stream.pos = 0;
        // The read callback finds the file through this address. Moving the unique_ptr into the
        // font later does not move the record, so it stays valid.
        rec->stream.descriptor.pointer = rec.get();
        rec->stream.read = ReadFontStream;
        // No close callback: DestroyRecord closes the file after the face is gone.
        rec->stream.close = nullptr;
        FT_Open_Args args{};
        args.flags = FT_OPEN_STREAM;
        args.stream = &rec->stream;
        if (FT_Open_Face(g_library, &args, 0, &rec->face)) {
            rec->face = nullptr;
            return false;
        }
    }

    // Size the face so that its tallest and deepest Latin-1 glyphs fill the
    // requested pixel size.
    if (FT_Set_Char_Size(rec->face, 0, 6400, 72, 72)) return false;
    unsigned codes[255 - 33 + 1];
    for (unsigned c = 33; c <= 255; ++c) codes[c - 33] = c;
    int maxTop, maxBelow;
    // Measured at a trial size of 100 pixels per EM. If the extents are 90 above and 35 below, a
    // requested size of 20 gives pixelSize 2000 / 125 = 16, and the face is set to 15.
    MaxExtent(rec.get(), codes, std::size(codes), &maxTop, &maxBelow);
    // A face without ink in these codes cannot be sized and would divide by zero below.
    if (maxTop + maxBelow <= 0) return false;
    // Sizes below 2 would ask FreeType for pixel size 0 or -1 (which it reads
    // as 65535); both sizes stay at least 1.
    rec->pixelSize = std::max(1, int((int64_t(100) * size) / (maxTop + maxBelow)));
    if (FT_Set_Pixel_Sizes(rec->face, FT_UInt(std::max(1, rec->pixelSize - 1)), 0)) return false;

    font->kind = FONTKIND_TRUETYPE;
    font->size = size;
    font->lineHeight = font->baseLineHeight = size;
    font->baseline = font->baseBaseline = ComputeBaseline(rec.get(), size);
    font->scalable = 1;
    font->antiAlias = 1;
    std::string display = rec->face->family_name ? rec->face->family_name : "";
    const char* styleName = rec->face->style_name;
    // A plain style is left out of the name: "Sample" with "Bold" becomes "Sample Bold", with
    // "Regular" it stays "Sample".
    if (styleName && *styleName && !IsPlainStyleName(styleName)) display += std::string(" ") + styleName;
    font->name = display;
    // Disarms the cleanup, since the font takes over the record.
    closer.rec = nullptr;
    font->tt = std::move(rec);
    return true;
}

void FlushTrueTypeCache(TrueTypeFontData* rec) {
    for (auto& table : rec->cache)
        for (auto& e : table) {
            if (e.glyph) FT_Done_Glyph(e.glyph);
            e.glyph = nullptr;
            e.advance = 0;
        }
}

void CloseTrueTypeFont(PlatformFont* font) {
    if (!font->tt) return;
    DestroyRecord(font->tt.get());
    font->tt.reset();
}

void DrawTrueTypeText(PlatformFont* font, const GlyphTarget& target, int x, int y,
                      const uint8_t* text, size_t length, uint32_t style, int encoding,
                      const ClipRect& clip, uint32_t colour) {
    TrueTypeFontData* rec = font->tt.get();
    const std::vector<uint32_t>& codes = CodesOf(text, length, encoding);
    // This special colour asks for the glyph's coverage in a mask or alpha plane instead of
    // coloured pixels.
    const bool coverage = colour == kCoverageColour;
    int64_t pen = x;
    FT_UInt next = codes.empty() ? 0 : GlyphIndex(rec, codes[0]);
    for (size_t i = 0; i < codes.size(); ++i) {
        FT_UInt index = next;
        next = i + 1 < codes.size() ? GlyphIndex(rec, codes[i + 1]) : 0;
        FT_Pos kern = UnscaledKern(rec, index, next);
        GlyphResult g;
        // A glyph that cannot be loaded is skipped and takes no space, just as in
        // MeasureTrueTypeText.
        if (GetTrueTypeGlyph(rec, codes[i], index, style, &g) != 0) continue;
        const FT_Bitmap& bm = *g.bitmap;
        int64_t gx = pen + g.left, gy = int64_t(y) + font->baseline - g.top;
        // Keeps positions far enough inside the int range that adding a glyph's size cannot
        // overflow. Glyphs without pixels, such as a space, draw nothing but still move the pen.
        if (gx > INT32_MIN / 2 && gx < INT32_MAX / 2 && gy > INT32_MIN / 2 && gy < INT32_MAX / 2 &&
            bm.buffer && bm.pitch > 0) {
            int w = int(bm.width), h = int(bm.rows);
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                // Grey coverage fits only an alpha plane and one-bit coverage only a mask; a pair
                // that does not match draws nothing.
                if (coverage && target.format == GlyphTarget::ALPHA)
                    CoverageToAlpha(bm.buffer, bm.pitch, w, h, target, int(gx), int(gy));
                else if (!coverage && target.format == GlyphTarget::COLOUR)
                    CoverageToColour(bm.buffer, bm.pitch, w, h, target, int(gx), int(gy), clip, colour);
            } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                if (coverage && target.format == GlyphTarget::MASK)
                    BitsToMask(bm.buffer, bm.pitch, 0, w, h, target, int(gx), int(gy));
                else if (!coverage && target.format == GlyphTarget::COLOUR)
                    BitsToColour(bm.buffer, bm.pitch, 0, w, h, target, int(gx), int(gy), clip, colour);
            }
        }
        pen += AdvancePixels(font, rec, g.advance, kern);
    }
}

void MeasureTrueTypeText(PlatformFont* font, const uint8_t* text, size_t length, uint32_t style,
                         int encoding, FontExtents* out) {
    TrueTypeFontData* rec = font->tt.get();
    const std::vector<uint32_t>& codes = CodesOf(text, length, encoding);
    int64_t pen = 0, minX = 10000, maxX = 0, minY = 10000, maxY = 0;
    bool inked = false;
    FT_UInt next = codes.empty() ? 0 : GlyphIndex(rec, codes[0]);
    for (size_t i = 0; i < codes.size(); ++i) {
        FT_UInt index = next;
        next = i + 1 < codes.size() ? GlyphIndex(rec, codes[i + 1]) : 0;
        FT_Pos kern = UnscaledKern(rec, index, next);
        GlyphResult g;
        if (GetTrueTypeGlyph(rec, codes[i], index, style, &g) != 0) continue;
        // Spaces move the pen but are no ink: a trailing space adds to width and not to maxX.
        if (codes[i] != 32) {
            int64_t left = pen + g.left, right = left + int64_t(g.bitmap->width);
            minX = std::min(minX, left);
            maxX = std::max(maxX, right);
            // Vertical extents are relative to the baseline, with up negative: top 14 and 18 rows
            // give minY -14 and maxY 4.
            minY = std::min<int64_t>(minY, -g.top);
            maxY = std::max<int64_t>(maxY, int64_t(g.bitmap->rows) - g.top);
            inked = true;
        }
        pen += AdvancePixels(font, rec, g.advance, kern);
    }
    // Replaces the start value 10000, so a text without ink reports an empty box at 0.
    if (!inked) minX = minY = 0;
    auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    out->width = clamp(pen);
    out->height = font->lineHeight;
    out->minX = clamp(minX);
    out->maxX = clamp(maxX);
    out->minY = clamp(minY);
    out->maxY = clamp(maxY);
}

void SetTrueTypeScale(PlatformFont* font, double x, double y) {
    TrueTypeFontData* rec = font->tt.get();
    // Cached bitmaps were rendered at the old scale. The glyph indices do not depend on it and are
    // kept.
    FlushTrueTypeCache(rec);
    FT_Matrix m{FT_Fixed(std::trunc(x * 65536.0)), 0, 0, FT_Fixed(std::trunc(y * 65536.0))};
    FT_Set_Transform(rec->face, &m, nullptr);
    // The sample glyphs are rendered with the new transform, but lineHeight is used as it stands,
    // so it must be up to date before this call.
    font->baseline = ComputeBaseline(rec, font->lineHeight);
}

int GetTrueTypeKerning(PlatformFont* font, const uint8_t* text, size_t length, uint32_t,
                       int encoding) {
    TrueTypeFontData* rec = font->tt.get();
    if (!FT_HAS_KERNING(rec->face)) return 0;
    std::vector<uint32_t> codes;
    TextCodes(text, length, encoding, &codes);
    // Kerning is defined for a pair, so a text that decodes to any other number of codes gives 0.
    if (codes.size() != 2) return 0;
    FT_UInt a = GlyphIndex(rec, codes[0]), b = GlyphIndex(rec, codes[1]);
    if (a == 0 || b == 0) return 0;
    int64_t kern = UnscaledKern(rec, a, b);
    int64_t upem = std::max<int64_t>(rec->face->units_per_EM, 1);
    // In pixels, rounded toward zero and negative when the pair moves closer: kern -128 at 2048
    // units per EM and pixelSize 21 gives 21 * 4096 / 65536 = 1, returned as -1. xScale is not
    // applied.
    return int(-((int64_t(rec->pixelSize) * ((-kern) * 65536 / upem)) / 65536));
}

FT_Face GetTrueTypeFace(PlatformFont* font) {
    return font && font->tt ? font->tt->face : nullptr;
}

const BuiltinFace* FindBuiltinFace(std::string_view name) {
    for (const BuiltinFace& f : kBuiltinFaces)
        if (EqualNoCase(name, f.name)) return &f;
    return nullptr;
}

}  // namespace tb::text
