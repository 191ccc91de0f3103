/*
 * Turns laid-out text images into bitmaps with a mask or an alpha channel, and packs a text frame
 * into one flat memory block from which it can be laid out again. Rendering passes an image to
 * MakePlanes, and the Planes holder owns whatever was allocated, also after a failure.
 * StoreTextFrame and LoadTextFrame are mirror images and must change together: fixed header, wrap
 * table, tab table, then the constants. RecordingLookup gathers those constants while a layout
 * runs, so it has to run before the frame is stored. After loading, the same lookup without a live
 * source answers from the stored list.
 */
#include "drawn/text_planes.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/error_codes.h"
#include "gfx/bitmap_lock.h"
#include "gfx/pixel_format.h"

namespace tb::drawn {

namespace {

// The fixed part of a text layer's parameters; the text lives in the
// record's own text field, the wrap and tab tables follow this block.
struct StoredFrame {
    int32_t mode, literal;
    int32_t x, y, width, height;
    text::TextStyle style;  // the font pointer is borrowed from the font cache
    int32_t align, cursorX, cursorY, leftMargin, wrapWidth;
    int32_t tabStops[text::kMaxTabStops];
    int32_t tabCount, encoding;
    // The two counts give the lengths of the tables behind this block; the flags are kept apart
    // from them, so a table that is present but empty differs from none.
    int32_t hasWrapTable, wrapCount, hasTabTable, tabTableCount;
    int32_t wrapTableComplete;
    int32_t constantCount;  // after the tables: per constant its name's length, the name, the value
};

// Bytes a constant takes in the block; false when it cannot be kept.
bool ConstantBytes(const std::pair<std::string, uint32_t>& c, size_t* bytes) {
    // One name that is too long makes the whole store fail; it is not dropped silently. A name of
    // 3 bytes takes 4 + 3 + 4 = 11 bytes.
    if (c.first.size() > 4096) return false;
    *bytes = 2 * sizeof(uint32_t) + c.first.size();
    return true;
}

}  // namespace

// The handles are nulled after freeing, so a second call, such as the destructor's after an
// explicit one, doesn't free them twice.
void Planes::Free() {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
    Release();
}

ErrorCode MakePlanes(const text::TextImage& img, Planes* out) {
    out->Free();
    const int32_t w = img.width, h = img.height;
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (!bm) return ERR_BITMAP;
    // Handed to the holder before anything else can fail, so that the early returns below leak
    // nothing. The second plane is treated the same way.
    out->bitmap = bm;
    gfx::BitmapLock liLock(bm, 0);
    if (!liLock.ok()) return ERR_BITMAP;
    const gfx::LockInfo& li = liLock.info();
    const uint32_t format = li.format;
    const uint32_t bpp = li.bytesPerPixel;
    for (int32_t y = 0; y < h; ++y) {
        // The colour bitmap's modulo counts pixels, hence the factor bpp; the mask and alpha rows
        // below use theirs as bytes.
        uint8_t* row = li.pixels + size_t(y) * li.modulo * bpp;
        const uint32_t* src = img.pixels.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = gfx::ARGBToPixel(src[x], format, false);
            uint8_t* p = row + size_t(x) * bpp;
            if (bpp == 4) {
                std::memcpy(p, &v, 4);
            } else if (bpp == 2) {
                const uint16_t s = uint16_t(v);
                std::memcpy(p, &s, 2);
            } else if (bpp == 3) {
                // Three-byte pixels are written highest byte first: 0x112233 becomes 11 22 33.
                p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v);
            }
        }
    }
    liLock.Unlock();
    if (img.alphaImage) {
        gfx::BitmapHandle* a = gfx::AllocAlphaChannel(w, h, true, nullptr, 0);
        if (!a) return ERR_ALLOCALPHA;
        out->alpha = a;
        const gfx::BitmapLock laLock(a, 0);
        if (!laLock.ok()) return ERR_ALLOCALPHA;
        const gfx::LockInfo& la = laLock.info();
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(la.pixels + size_t(y) * la.modulo, img.coverage.data() + size_t(y) * size_t(w), size_t(w));
    } else {
        gfx::BitmapHandle* m = gfx::AllocMask(nullptr, w, h, true, nullptr, 0);
        if (!m) return ERR_ALLOCMASK;
        out->mask = m;
        const gfx::BitmapLock lmLock(m, 0);
        if (!lmLock.ok()) return ERR_ALLOCMASK;
        const gfx::LockInfo& lm = lmLock.info();
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = lm.pixels + size_t(y) * lm.modulo;
            const uint8_t* src = img.coverage.data() + size_t(y) * size_t(w);
            // Any coverage above zero sets the pixel's bit, leftmost pixel in the highest bit: x =
            // 10 goes to byte 1 as 0x80 >> 2 = 0x20. Bits are only ORed in, so the rows must start
            // out cleared.
            for (int32_t x = 0; x < w; ++x)
                if (src[x]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    return ERR_NONE;
}

// All or nothing: the record keeps its old data and text until both new buffers exist, and false
// leaves it unchanged.
bool StoreTextFrame(const text::TextFrame& f, int32_t mode, bool literal, const TextConstants& constants,
                    layers::TextFrameRecord* rec) {
    StoredFrame s{};
    s.mode = mode;
    s.literal = literal ? 1 : 0;
    s.x = f.x, s.y = f.y, s.width = f.width, s.height = f.height;
    s.style = f.style;
    s.align = f.align, s.cursorX = f.cursorX, s.cursorY = f.cursorY;
    s.leftMargin = f.leftMargin, s.wrapWidth = f.wrapWidth;
    std::memcpy(s.tabStops, f.tabStops, sizeof s.tabStops);
    s.tabCount = f.tabCount, s.encoding = f.encoding;
    s.hasWrapTable = f.hasWrapTable, s.wrapCount = int32_t(f.wrapTable.size());
    s.hasTabTable = f.hasTabTable, s.tabTableCount = int32_t(f.tabTable.size());
    s.wrapTableComplete = f.wrapTableComplete;
    if (constants.size() > size_t(INT32_MAX)) return false;
    s.constantCount = int32_t(constants.size());
    size_t constantBytes = 0;
    for (const auto& c : constants) {
        size_t n = 0;
        if (!ConstantBytes(c, &n)) return false;
        constantBytes += n;
    }
    // With two wrap entries, one tab entry and a constant named by 3 bytes, 3 * 4 + 11 = 23 bytes
    // follow the header.
    const size_t size = sizeof s + (f.wrapTable.size() + f.tabTable.size()) * sizeof(int32_t) + constantBytes;
    auto* data = static_cast<uint8_t*>(std::malloc(size));
    auto* text = static_cast<char*>(std::malloc(f.text.size() + 1));
    if (!data || !text) {
        std::free(data);
        std::free(text);
        return false;
    }
    std::memcpy(data, &s, sizeof s);
    uint8_t* p = data + sizeof s;
    // An empty vector may return a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (!f.wrapTable.empty()) std::memcpy(p, f.wrapTable.data(), f.wrapTable.size() * sizeof(int32_t));
    p += f.wrapTable.size() * sizeof(int32_t);
    if (!f.tabTable.empty()) std::memcpy(p, f.tabTable.data(), f.tabTable.size() * sizeof(int32_t));
    p += f.tabTable.size() * sizeof(int32_t);
    for (const auto& c : constants) {
        const uint32_t length = uint32_t(c.first.size());
        std::memcpy(p, &length, sizeof length);
        p += sizeof length;
        if (length) std::memcpy(p, c.first.data(), length);
        p += length;
        std::memcpy(p, &c.second, sizeof c.second);
        p += sizeof c.second;
    }
    std::memcpy(text, f.text.data(), f.text.size());
    // LoadTextFrame reads the text back as a C string and needs this terminator.
    text[f.text.size()] = 0;
    std::free(rec->engine.data);
    std::free(rec->text);
    rec->engine.data = data;
    rec->engine.size = size;
    rec->text = text;
    return true;
}

// The outputs are written only once the whole block has been checked, so false leaves them as they
// were.
bool LoadTextFrame(const layers::TextFrameRecord* rec, text::TextFrame* f, int32_t* mode, bool* literal,
                   TextConstants* constants) {
    if (!rec || !rec->engine.data || rec->engine.size < sizeof(StoredFrame)) return false;
    StoredFrame s;
    std::memcpy(&s, rec->engine.data, sizeof s);
    if (s.wrapCount < 0 || s.tabTableCount < 0 || s.constantCount < 0) return false;
    // Each count is widened before the addition, since the sum of two large int32_t values could
    // overflow.
    const size_t tableBytes = (size_t(s.wrapCount) + size_t(s.tabTableCount)) * sizeof(int32_t);
    if (rec->engine.size - sizeof s < tableBytes) return false;
    // The constants: each within what remains of the block, which they fill.
    TextConstants kept;
    const uint8_t* p = rec->engine.data + sizeof s + tableBytes;
    const uint8_t* const end = rec->engine.data + rec->engine.size;
    for (int32_t k = 0; k < s.constantCount; ++k) {
        uint32_t length = 0, value = 0;
        if (size_t(end - p) < sizeof length) return false;
        std::memcpy(&length, p, sizeof length);
        p += sizeof length;
        // p moves only after a check like this one, so end - p is never negative. Names of odd
        // length leave p unaligned, which is why the numbers are copied with memcpy.
        if (size_t(end - p) < size_t(length) + sizeof value) return false;
        std::string name(reinterpret_cast<const char*>(p), length);
        p += length;
        std::memcpy(&value, p, sizeof value);
        p += sizeof value;
        kept.emplace_back(std::move(name), value);
    }
    // Leftover bytes mean that the counts and the block disagree, so the record is refused.
    if (p != end) return false;
    if (constants) *constants = std::move(kept);
    *mode = s.mode;
    *literal = s.literal != 0;
    f->x = s.x, f->y = s.y, f->width = s.width, f->height = s.height;
    // This brings back the stored font pointer itself, so the font must still be loaded when the
    // frame is used.
    f->style = s.style;
    f->text = rec->text ? rec->text : "";
    f->align = s.align, f->cursorX = s.cursorX, f->cursorY = s.cursorY;
    f->leftMargin = s.leftMargin, f->wrapWidth = s.wrapWidth;
    std::memcpy(f->tabStops, s.tabStops, sizeof s.tabStops);
    f->tabCount = s.tabCount, f->encoding = s.encoding;
    // Reading in place works because the tables directly follow the header in a malloc block,
    // which keeps them aligned; the constants must stay behind them.
    const int32_t* tables = reinterpret_cast<const int32_t*>(rec->engine.data + sizeof s);
    f->hasWrapTable = s.hasWrapTable != 0;
    f->wrapTableComplete = s.wrapTableComplete != 0;
    f->wrapTable.assign(tables, tables + s.wrapCount);
    f->hasTabTable = s.hasTabTable != 0;
    // With wrapCount 2 and tabTableCount 1, entries 0 and 1 are wraps and entry 2 is the tab.
    f->tabTable.assign(tables + s.wrapCount, tables + s.wrapCount + s.tabTableCount);
    return true;
}

text::ConstantLookup RecordingLookup(text::ConstantLookup live, TextConstants* known) {
    return [live = std::move(live), known](const std::string& name, uint32_t* value) -> ErrorCode {
        // A recorded name keeps its first value, even if the live source would now answer
        // differently, and is never added twice.
        for (const auto& c : *known) {
            if (c.first == name) {
                *value = c.second;
                return ERR_NONE;
            }
        }
        if (!live) return ERR_FINDCST;
        // Failures are passed on but not recorded, so the same name is asked for again next time.
        if (const ErrorCode err = live(name, value)) return err;
        known->emplace_back(name, *value);
        return ERR_NONE;
    };
}

}  // namespace tb::drawn
