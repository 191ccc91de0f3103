/*
 * Turns the runs of a laid-out text into one image. RenderGlyphs lines up the runs, sizes the
 * image from their measures, draws each run into a scratch plane one line high and stamps shadow,
 * edge and glyphs from back to front through Canvas. That sizing trusts the measures in the runs,
 * so a run must be measured by MeasureText or ApplyStyleToMeasure again whenever its text or style
 * changes. Measuring and drawing share the rules for bold, italic, edge and shadow; a change to
 * one side has to be matched on the other, or ink is cut off at the image border.
 */
#include "text/glyph_render.h"

#include <algorithm>
#include <cstring>

#include "gfx/pixel_format.h"

namespace tb::text {

namespace {

// Images larger than this many pixels are refused (ERR_MEM) rather than
// allocated: text from outside must not ask for unbounded memory.
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 27;

// A style without a font uses Topaz. The result can still be null, which the measuring and
// rendering code tests for.
PlatformFont* FontOf(const TextStyle& s) { return s.font ? s.font : TopazFont(); }

// A byte plane: one coverage byte a pixel (0/255 for one-bit glyphs).
struct Plane {
    // Rows follow each other without padding, so w is also the stride in bytes.
    int32_t w = 0, h = 0;
    std::vector<uint8_t> data;
    // Zeroes every byte, which the drawing steps rely on because they only ever set ink. The
    // vector keeps its memory, so planes reused from run to run rarely allocate.
    void Reset(int32_t width, int32_t height) {
        w = width;
        h = height;
        data.assign(size_t(w) * size_t(h), 0);
    }
    uint8_t* Row(int32_t y) { return data.data() + size_t(y) * size_t(w); }
    const uint8_t* Row(int32_t y) const { return data.data() + size_t(y) * size_t(w); }
};

// Bit rows of a mask scratch turned into bytes.
void MaskBitsToPlane(const std::vector<uint8_t>& bits, int32_t stride, int32_t cols, Plane* p) {
    // Only set bits are written, so the plane must have been Reset first. cols may exceed neither
    // the plane's width nor the bits of one source row.
    for (int32_t y = 0; y < p->h; ++y) {
        const uint8_t* src = bits.data() + size_t(y) * size_t(stride);
        uint8_t* dst = p->Row(y);
        for (int32_t x = 0; x < cols; ++x)
            if (src[x >> 3] & (0x80 >> (x & 7))) dst[x] = 255;
    }
}

// Synthetic bold: the plane ORed with itself one pixel to the right.
void Embolden(Plane* p, int32_t cols) {
    for (int32_t y = 0; y < p->h; ++y) {
        uint8_t* row = p->Row(y);
        // Runs from right to left so that each pixel still reads its neighbour's old value: 255 0
        // 0 becomes 255 255 0. From left to right the new value would be read again and the ink
        // would smear to the end of the row.
        for (int32_t x = std::min(cols, p->w - 1); x >= 1; --x) row[x] = std::max(row[x], row[x - 1]);
    }
}

// The italic shift of every row: s starts at baseline / 2 and u at the
// baseline; for each row from the top u is decreased and, when u is odd, s
// too; the row moves s pixels to the right (left when negative).
void ItalicShifts(int32_t baseline, int32_t rows, std::vector<int32_t>* shifts) {
    shifts->resize(size_t(std::max(rows, 0)));
    // With baseline 6 and 8 rows the shifts are 2 2 1 1 0 0 -1 -1: the top leans right, the rows
    // at the baseline stay and those below it move left. The odd test also works for negative u,
    // as -1 & 1 is 1.
    int32_t s = baseline / 2, u = baseline;
    for (int32_t y = 0; y < rows; ++y) {
        --u;
        if (u & 1) --s;
        (*shifts)[size_t(y)] = s;
    }
}

// A template so that coverage bytes and 32-bit colours can be moved by the same shifts. shifts
// needs at least h entries.
template <typename T>
void ShiftRows(T* data, int32_t w, int32_t h, const std::vector<int32_t>& shifts) {
    std::vector<T> tmp(size_t(std::max(w, 0)));
    for (int32_t y = 0; y < h; ++y) {
        const int32_t s = shifts[size_t(y)];
        if (!s) continue;
        T* row = data + size_t(y) * size_t(w);
        std::fill(tmp.begin(), tmp.end(), T{});
        for (int32_t x = 0; x < w; ++x) {
            // Pixels pushed over either side are dropped and the vacated columns stay zero from
            // the fill above.
            const int64_t nx = int64_t(x) + s;
            if (nx >= 0 && nx < w) tmp[size_t(nx)] = row[x];
        }
        std::copy(tmp.begin(), tmp.end(), row);
    }
}

// Dilation of a one-bit plane by a (2e + 1)-square: what (2e + 1)² stamps
// at (i, j), i, j in 0..2e, cover. Result (w + 2e) x (h + 2e).
void DilatePlane(const Plane& src, int32_t e, Plane* out) {
    // With e = 1, k is 3: a pixel set in source column 2 sets columns 2, 3 and 4 of the wider row.
    // The result is therefore e pixels down and right of the source, which callers undo by
    // stamping it at -e.
    const int32_t k = 2 * e + 1;
    Plane horiz;
    horiz.Reset(src.w + 2 * e, src.h);
    for (int32_t y = 0; y < src.h; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = horiz.Row(y);
        // Far enough to the left that no column counts as covered before the first set pixel is
        // met.
        int32_t lastSet = -1000000;
        for (int32_t x = 0; x < horiz.w; ++x) {
            // The output row is 2e columns longer than the source, so the source is read only
            // while x is inside it; the last ink still spreads into the extra columns.
            if (x < src.w && s[x]) lastSet = x;
            if (x - lastSet < k) d[x] = 255;
        }
    }
    out->Reset(src.w + 2 * e, src.h + 2 * e);
    // The same pass down the columns of the widened rows turns the lines into squares. With one
    // pass for each axis the cost does not grow with e squared.
    for (int32_t x = 0; x < out->w; ++x) {
        int32_t lastSet = -1000000;
        for (int32_t y = 0; y < out->h; ++y) {
            if (y < horiz.h && horiz.Row(y)[x]) lastSet = y;
            if (y - lastSet < k) out->Row(y)[x] = 255;
        }
    }
}

// Borrows the image, whose pixels and coverage must already have their full size. Stamps go from
// back to front, since a later one covers or blends over the earlier ones.
struct Canvas {
    TextImage* img;
    bool oneBitWrites;  // one-bit glyphs write; anti-aliased ones blend

    // Puts a coverage plane at image position (px, py) in a colour.
    void Stamp(const Plane& p, int32_t px, int32_t py, uint32_t colour, bool oneBit) const {
        // The top byte of a colour is transparency, so 0 is opaque (op 255) and 0x40 gives op 191.
        const uint32_t op = 255 - (colour >> 24);
        const uint32_t rgb = colour & 0xFFFFFF;
        // Clips in plane coordinates: with px = -3 drawing begins at plane column 3. When the
        // plane misses the image the loops below do not run.
        const int32_t x0 = std::max(0, -px), y0 = std::max(0, -py);
        const int32_t x1 = std::min(p.w, img->width - px), y1 = std::min(p.h, img->height - py);
        const uint32_t cr = rgb >> 16, cg = (rgb >> 8) & 0xFF, cb = rgb & 0xFF;
        // Coverage onto an opaque colour where nothing was drawn yet is
        // copied as it is.
        const bool copies = !oneBit && img->alphaImage && op == 255;
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* src = p.Row(y);
            const size_t base = size_t(py + y) * size_t(img->width) + size_t(px);
            uint32_t* pix = img->pixels.data() + base;
            uint8_t* cov = img->coverage.data() + base;
            for (int32_t x = x0; x < x1; ++x) {
                // Eight pixels at a time while they are uncovered or new.
                if ((x & 7) == (x0 & 7) && x + 8 <= x1) {
                    // Tried only at columns a multiple of eight from x0 with eight columns left,
                    // so neither read passes the clipped range. memcpy is used because these
                    // addresses need not be aligned.
                    uint64_t s8, d8;
                    std::memcpy(&s8, src + x, 8);
                    if (!s8) {
                        // Seven here and one from the loop make eight.
                        x += 7;
                        continue;
                    }
                    std::memcpy(&d8, cov + x, 8);
                    // One covered destination pixel in the group is enough to leave the shortcut,
                    // since that pixel has to be composited.
                    if (copies && !d8) {
                        // Zero source bytes are copied too, which changes nothing because the
                        // destination bytes are all zero here.
                        std::memcpy(cov + x, src + x, 8);
                        for (int k = 0; k < 8; ++k)
                            if (src[x + k]) pix[x + k] = rgb;
                        x += 7;
                        continue;
                    }
                }
                const uint32_t a = src[x];
                if (!a) continue;
                // These pixels replace what is there, without blending: a translucent one-bit
                // glyph over its shadow shows the glyph's colour and opacity alone. In a mask
                // image any coverage becomes 255.
                if (oneBit || !img->alphaImage) {
                    pix[x] = rgb;
                    cov[x] = img->alphaImage ? uint8_t(op) : 255;
                    continue;
                }
                // Anti-aliased: the colour composited over what is there.
                const uint32_t sa = op == 255 ? a : (a * op + 127) / 255;
                // Faint coverage can round to nothing: a = 1 with op = 100 gives 227 / 255 = 0.
                // Going on would leave a later division by zero possible.
                if (!sa) continue;
                const uint32_t da = cov[x];
                // Nothing below, or nothing of it visible: the colour is taken unmixed, which also
                // avoids rounding losses.
                if (!da || sa == 255) {
                    pix[x] = rgb;
                    cov[x] = uint8_t(da ? 255 : sa);
                    continue;
                }
                // Coverage of both layers together: sa = 128 over da = 128 gives 128 + 64 = 192.
                const uint32_t oa = sa + (da * (255 - sa) + 127) / 255;
                const uint32_t d = pix[x];
                const uint32_t dw = da * (255 - sa);  // weight of the old colour, scaled by 255
                // Mean of both colours weighted by their share of oa, with oa * 127 for rounding.
                // In the case above, a channel of 255 over 0 gives 8347584 / 48960 = 170. The
                // largest sums stay far below 32 bits.
                auto mix = [&](uint32_t c, uint32_t dc) { return (c * sa * 255 + dc * dw + oa * 127) / (oa * 255); };
                const uint32_t r = mix(cr, d >> 16), g = mix(cg, (d >> 8) & 0xFF), b = mix(cb, d & 0xFF);
                // oa is rounded, so a quotient can reach 256: white with sa = 1 over white with da
                // = 128 does. Without the limit it would carry into the neighbouring channel.
                pix[x] = std::min<uint32_t>(r, 255) << 16 | std::min<uint32_t>(g, 255) << 8 | std::min<uint32_t>(b, 255);
                cov[x] = uint8_t(std::min<uint32_t>(oa, 255));
            }
        }
    }
};

}  // namespace

// Works on raw font extents and must run once on each set of them, because bold and italic are
// added to what is there. ext.width stays as it is, so synthetic styles widen the ink but do not
// move the pen of the next run. Without a font nothing is changed.
void ApplyStyleToMeasure(const TextStyle& style, TextMeasure* out) {
    PlatformFont* font = FontOf(style);
    if (!font) return;
    out->ext.height = font->lineHeight;
    // Matches Embolden, which spreads ink one pixel to the right and is not applied to
    // anti-aliased glyphs.
    if ((style.flags & STYLE_BOLD) && !(style.flags & STYLE_ANTIALIAS) && !EngineDrawsStyle(font, STYLE_BOLD))
        out->ext.maxX += 1;
    if ((style.flags & STYLE_ITALIC) && !EngineDrawsStyle(font, STYLE_ITALIC)) {
        // Room for the largest shifts of ItalicShifts: with baseline 6 and line height 8, maxX
        // grows by 3 and minX falls by 1.
        out->ext.maxX += font->baseline / 2;
        out->ext.minX -= (font->lineHeight - font->baseline) / 2;
    }
    // maxX is the last inked column, not a width: width 5 with maxX 5 needs 6 columns.
    out->fullWidth = out->ext.width <= out->ext.maxX ? out->ext.maxX + 1 : out->ext.width;
    out->extraTop = out->extraBottom = out->extraLeft = out->extraRight = 0;
    if (style.flags & STYLE_EDGE) {
        const int32_t e = style.edgeSize;
        // Top and left margins are kept as zero or negative offsets, bottom and right ones as zero
        // or positive.
        out->extraTop = -e;
        out->extraBottom = e;
        out->extraLeft = -e;
        out->extraRight = e;
    }
    if (style.flags & STYLE_SHADOW) {
        int32_t dx = 0, dy = 0;
        ShadowOffset(style.shadowDirection, style.shadowSize, &dx, &dy);
        // Added to the edge because the shadow of edged text is cast by the widened shape: edge 2
        // with a shadow of 3 to the south-east gives right and bottom 5, left and top -2.
        if (dx > 0) out->extraRight += dx;
        if (dx < 0) out->extraLeft += dx;
        if (dy > 0) out->extraBottom += dy;
        if (dy < 0) out->extraTop += dy;
    }
}

void MeasureText(const uint8_t* text, size_t length, int encoding, const TextStyle& style, TextMeasure* out) {
    *out = TextMeasure{};
    // Must come before the style step, which builds on these extents.
    MeasureFontText(FontOf(style), text, length, style.flags, encoding, &out->ext);
    ApplyStyleToMeasure(style, out);
}

void ShadowOffset(int32_t direction, int32_t s, int32_t* dx, int32_t* dy) {
    // Directions run clockwise from 0 for up, with y growing downwards. Diagonals move by s on
    // both axes, and 3 takes the default branch.
    switch (direction) {
    case 0: *dx = 0, *dy = -s; break;
    case 1: *dx = s, *dy = -s; break;
    case 2: *dx = s, *dy = 0; break;
    case 4: *dx = 0, *dy = s; break;
    case 5: *dx = -s, *dy = s; break;
    case 6: *dx = -s, *dy = 0; break;
    case 7: *dx = -s, *dy = -s; break;
    default: *dx = s, *dy = s; break;
    }
}

void WidenCoverage(const uint8_t* src, int32_t w, int32_t h, int32_t e, std::vector<uint8_t>* out) {
    // With e = 1 a lone pixel of 255 becomes nine cells of 255 / 3 = 85, two neighbours give 170
    // where their squares overlap, and three reach 255. The edge is soft at its rim and solid near
    // the glyph.
    const int32_t k = 2 * e + 1;
    const int32_t ow = w + 2 * e, oh = h + 2 * e;
    // Separable box sums: along the rows, then down the columns.
    std::vector<uint32_t> horiz(size_t(ow) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + size_t(y) * size_t(w);
        uint32_t* d = horiz.data() + size_t(y) * size_t(ow);
        uint32_t sum = 0;
        for (int32_t x = 0; x < ow; ++x) {
            if (x < w) sum += s[x];
            // Takes out the column that leaves the window of k. Only values added before are
            // subtracted, so the unsigned sum cannot fall below zero.
            if (x - k >= 0 && x - k < w) sum -= s[x - k];
            d[x] = sum;
        }
    }
    out->assign(size_t(ow) * size_t(oh), 0);
    for (int32_t x = 0; x < ow; ++x) {
        uint32_t sum = 0;
        for (int32_t y = 0; y < oh; ++y) {
            if (y < h) sum += horiz[size_t(y) * size_t(ow) + size_t(x)];
            if (y - k >= 0 && y - k < h) sum -= horiz[size_t(y - k) * size_t(ow) + size_t(x)];
            (*out)[size_t(y) * size_t(ow) + size_t(x)] = uint8_t(std::min<uint32_t>(sum / uint32_t(k), 255));
        }
    }
}

void DilateCoverage(const uint8_t* src, int32_t w, int32_t h, int32_t e, std::vector<uint8_t>* out) {
    Plane in, result;
    // The dimensions are set by hand because assign fills only the bytes; DilatePlane needs both
    // to agree.
    in.w = w;
    in.h = h;
    in.data.assign(src, src + size_t(w) * size_t(h));
    DilatePlane(in, e, &result);
    *out = std::move(result.data);
}

ErrorCode RenderGlyphs(std::vector<TextRun>* runsPtr, int32_t align, int32_t startX, int32_t wrapWidth,
                       int32_t encoding, bool antiAlias, bool measureOnly, TextImage* out) {
    // The runs' x values are changed in place, even with measureOnly, so the same vector must not
    // be passed in twice. Runs of one line have to be adjacent, as alignment groups neighbours of
    // equal y.
    std::vector<TextRun>& runs = *runsPtr;
    *out = TextImage{};
    if (runs.empty()) return ERR_WRONGUSAGE;
    PlatformFont* font = FontOf(runs[0].style);
    if (!font) return ERR_WRONGUSAGE;
    // Line height and baseline of the first run serve for the image height, the scratch planes and
    // the italic shifts of all runs.
    const int32_t lh = font->lineHeight, baseline = font->baseline;

    // 1. A single line starts the image at the text.
    bool single = true;
    for (const TextRun& r : runs) single = single && r.y == 0;
    if (single) {
        for (TextRun& r : runs) r.x -= startX;
        out->startX = startX;
    }

    // 2. Geometry over all runs (64-bit: positions may come from far pens).
    int64_t minLeft = 0, minTop = 0, maxRight = INT32_MIN, maxBottomExtra = 0, lineRight = INT32_MIN, lastLineY = 0;
    int32_t maxEdge = 0;
    bool translucent = false;
    for (const TextRun& r : runs) {
        const TextMeasure& m = r.m;
        // Starting from 0, minLeft can only go negative: ink, edge or shadow left of the pen
        // widens the image and becomes xOffset.
        minLeft = std::min<int64_t>(minLeft, int64_t(r.x) + std::min(m.ext.minX, 0) + m.extraLeft);
        minTop = std::min<int64_t>(minTop, m.extraTop);
        maxRight = std::max<int64_t>(maxRight, int64_t(r.x) + m.fullWidth + m.extraRight);
        maxBottomExtra = std::max<int64_t>(maxBottomExtra, m.extraBottom);
        // Leaves out shadow and edge, so that lines are aligned by their glyphs.
        lineRight = std::max<int64_t>(lineRight, int64_t(r.x) + m.ext.maxX + 1);
        lastLineY = std::max<int64_t>(lastLineY, r.y);
        if (r.style.flags & STYLE_EDGE) maxEdge = std::max(maxEdge, r.style.edgeSize);
        // A single translucent colour in use is enough to make the whole image carry alpha.
        translucent = translucent || (r.style.colour >> 24) ||
                      ((r.style.flags & STYLE_SHADOW) && (r.style.shadowColour >> 24)) ||
                      ((r.style.flags & STYLE_EDGE) && (r.style.edgeColour >> 24));
    }

    // 3. Alignment of each line (runs of one y) by its last run.
    if (align == kAlignCenter || align == kAlignRight) {
        size_t i = 0;
        while (i < runs.size()) {
            size_t j = i;
            while (j + 1 < runs.size() && runs[j + 1].y == runs[i].y) ++j;
            const TextRun& last = runs[j];
            // With lineRight 40 and a last run at x 20 with maxX 9, the shift is 10, or 5 when
            // centred.
            int64_t shift = lineRight - (int64_t(last.x) + last.m.ext.maxX) - 1;
            if (align == kAlignCenter) shift /= 2;
            for (size_t k = i; k <= j; ++k) runs[k].x = int32_t(runs[k].x + shift);
            i = j + 1;
        }
    }

    // 4. Image size and offsets.
    int64_t fullW = maxRight - minLeft;
    int64_t W = fullW;
    // The limit counts from the pen, so columns left of it come on top: wrap 100 with minLeft -3
    // allows 103.
    if (wrapWidth > 0) W = std::min<int64_t>(W, int64_t(wrapWidth) - minLeft);
    W = std::max<int64_t>(W, 1);
    fullW = std::max<int64_t>(fullW, 1);
    // One row more than the line height is kept below the last line. With line height 8, a last
    // line at y 8 and an edge of 1, H is 8 + 8 + 1 + 1 + 1 = 19.
    const int64_t H = std::max<int64_t>(lastLineY + lh + 1 + maxBottomExtra - minTop, 1);
    // The sides are limited first, which keeps both the int32_t casts and the 64-bit product in
    // range.
    if (W > INT32_MAX / 4 || H > INT32_MAX / 4 || uint64_t(W) * uint64_t(H) > kMaxImagePixels) return ERR_MEM;
    out->width = int32_t(W);
    out->height = int32_t(H);
    out->xOffset = int32_t(minLeft);
    out->yOffset = int32_t(minTop);
    out->alphaImage = antiAlias || translucent;
    if (measureOnly) return ERR_NONE;
    // Stamp takes zero coverage as untouched, so both planes must start at zero.
    out->pixels.assign(size_t(W) * size_t(H), 0);
    out->coverage.assign(size_t(W) * size_t(H), 0);

    // Scratch planes: as wide as the image before the wrap limit, one line
    // (plus one row) high. Every glyph is clipped to them.
    const int32_t scratchW = int32_t(std::min<int64_t>(fullW + 2, INT32_MAX / 8));
    const int32_t scratchH = lh + 1;
    // Tested apart from the image because the wrap limit may have cut W well below fullW.
    if (uint64_t(scratchW) * uint64_t(scratchH) > kMaxImagePixels) return ERR_MEM;
    std::vector<uint8_t> maskBits;
    std::vector<uint32_t> colourScratch;
    Plane glyph, widened;
    std::vector<int32_t> shifts;
    ItalicShifts(baseline, scratchH, &shifts);
    Canvas canvas{out, false};
    (void)maxEdge;

    for (const TextRun& r : runs) {
        if (r.text.empty()) continue;
        PlatformFont* f = FontOf(r.style);
        const uint32_t flags = r.style.flags;
        const TextMeasure& m = r.m;
        // Moves the pen into the scratch plane so that ink left of it is not clipped: minX -3
        // draws at x 3, and px goes back by the same 3.
        const int32_t ox = -std::min(m.ext.minX, 0);
        const int32_t px = int32_t(int64_t(r.x) - minLeft - ox);
        const int32_t py = int32_t(int64_t(r.y) - minTop);
        const bool colourFont = f->kind == FONTKIND_COLOUR;
        // Both the style and the font must allow anti-aliasing; colour glyphs take the mask path.
        const bool aa = !colourFont && (flags & STYLE_ANTIALIAS) && f->antiAlias;
        // Only the columns the run can reach are cleared and drawn.
        const int32_t runW = int32_t(std::min<int64_t>(
            int64_t(ox) + std::max(m.fullWidth, m.ext.width) + 2, scratchW));
        const int32_t runStride = (runW + 7) / 8;
        const ClipRect clip{0, 0, runW, scratchH};
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(r.text.data());

        glyph.Reset(runW, scratchH);
        const GlyphLine line{.font = f, .x = ox, .text = bytes, .length = r.text.size(), .style = flags,
                             .encoding = encoding, .clip = clip};
        // Colour glyphs are drawn twice over: the mask tells which pixels were drawn, as a zero in
        // the colour scratch may also be black ink.
        if (colourFont) {
            colourScratch.assign(size_t(runW) * size_t(scratchH), 0);
            maskBits.assign(size_t(runStride) * size_t(scratchH), 0);
            GlyphTarget ct{GlyphTarget::COLOUR, reinterpret_cast<uint8_t*>(colourScratch.data()), runW, scratchH,
                           runW * 4, gfx::ARGB32};
            GlyphTarget mt{GlyphTarget::MASK, maskBits.data(), runW, scratchH, runStride, gfx::ARGB32};
            DrawFontGlyphs(ct, &mt, line);
            MaskBitsToPlane(maskBits, runStride, runW, &glyph);
        } else if (aa) {
            // Coverage goes straight into the glyph plane, whose stride is runW.
            GlyphTarget at{GlyphTarget::ALPHA, glyph.data.data(), runW, scratchH, runW, gfx::ARGB32};
            DrawFontGlyphs(at, nullptr, line);
        } else {
            maskBits.assign(size_t(runStride) * size_t(scratchH), 0);
            GlyphTarget mt{GlyphTarget::MASK, maskBits.data(), runW, scratchH, runStride, gfx::ARGB32};
            DrawFontGlyphs(mt, nullptr, line);
            MaskBitsToPlane(maskBits, runStride, runW, &glyph);
        }

        // Bold and italic of one-bit glyphs (the engines draw neither).
        if (!aa) {
            if ((flags & STYLE_BOLD) && !colourFont && !EngineDrawsStyle(f, STYLE_BOLD)) Embolden(&glyph, runW);
            if ((flags & STYLE_ITALIC) && !EngineDrawsStyle(f, STYLE_ITALIC)) {
                ShiftRows(glyph.data.data(), glyph.w, glyph.h, shifts);
                // Colours must follow their mask, or the sheared shape would show the wrong
                // pixels.
                if (colourFont) ShiftRows(colourScratch.data(), runW, scratchH, shifts);
            }
        }

        // Underline, part of the glyph plane so that shadow and edge get it.
        if (flags & STYLE_UNDERLINED) {
            // Thickness and distance follow the space below the baseline: with d = 6 the line is 2
            // rows thick and starts 2 below the baseline. Drawn after the italic shift, it stays
            // straight.
            const int32_t d = f->lineHeight - f->baseline;
            int32_t t = std::max(1, d / 3), uy = f->baseline + t;
            if (d == 0) uy = f->baseline, t = 1;
            // With d = 1 this is row lineHeight, which exists only because the scratch has one row
            // more.
            if (d == 1) uy = f->baseline + 1, t = 1;
            // Spans the pen's advance rather than the ink, so blanks are underlined too.
            const int32_t x1 = int32_t(std::min<int64_t>(int64_t(ox) + m.ext.width, runW));
            for (int32_t y = std::max(uy, 0); y < std::min(uy + t, scratchH); ++y)
                for (int32_t x = ox; x < x1; ++x) {
                    glyph.Row(y)[x] = 255;
                    if (colourFont) colourScratch[size_t(y) * size_t(runW) + size_t(x)] = r.style.colour;
                }
        }

        if (colourFont) {
            // The glyphs' own pixels; no shadow or edge.
            const uint32_t op = 255 - (r.style.colour >> 24);
            for (int32_t y = 0; y < scratchH; ++y) {
                const int32_t iy = py + y;
                if (iy < 0 || iy >= out->height) continue;
                for (int32_t x = 0; x < runW; ++x) {
                    const int32_t ix = px + x;
                    // Each pixel is tested against the image, since a wrap limit can make the
                    // image narrower than the run.
                    if (ix < 0 || ix >= out->width || !glyph.Row(y)[x]) continue;
                    const size_t at = size_t(iy) * size_t(out->width) + size_t(ix);
                    out->pixels[at] = colourScratch[size_t(y) * size_t(runW) + size_t(x)] & 0xFFFFFF;
                    out->coverage[at] = out->alphaImage ? uint8_t(op) : 255;
                }
            }
            continue;
        }

        const bool oneBit = !aa;
        int32_t sdx = 0, sdy = 0;
        ShadowOffset(r.style.shadowDirection, r.style.shadowSize, &sdx, &sdy);
        const bool shadow = flags & STYLE_SHADOW, edge = flags & STYLE_EDGE;
        const int32_t e = r.style.edgeSize;
        if (shadow && !edge) canvas.Stamp(glyph, px + sdx, py + sdy, r.style.shadowColour, oneBit);
        if (edge) {
            if (oneBit) {
                DilatePlane(glyph, e, &widened);
            } else {
                // WidenCoverage fills only the bytes, so the plane's size is set here.
                widened.w = glyph.w + 2 * e;
                widened.h = glyph.h + 2 * e;
                WidenCoverage(glyph.data.data(), glyph.w, glyph.h, e, &widened.data);
            }
            // The widened plane has grown by e on every side; -e brings its centre back over the
            // glyphs. The shadow goes first so that the edge covers it.
            if (shadow) canvas.Stamp(widened, px + sdx - e, py + sdy - e, r.style.shadowColour, oneBit);
            canvas.Stamp(widened, px - e, py - e, r.style.edgeColour, oneBit);
        }
        // Last, so the glyphs lie over their own shadow and edge.
        canvas.Stamp(glyph, px, py, r.style.colour, oneBit);
    }
    return ERR_NONE;
}

}  // namespace tb::text
