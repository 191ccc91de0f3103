/*
 * Opens, caches, measures and draws fonts for all text code, with one FontState holding the cache,
 * the current style, the built-in topaz and the list of font objects. LoadFontByName looks in the
 * cache, and on a miss CreatePlatformFont picks the disk or TrueType loader. The cache owns what
 * it stores, while the style and the FontNode objects only borrow pointers. Drawing and measuring
 * branch on the font's kind. InitTextLibrary has to run before text is drawn with the default
 * font, and CloseTextLibrary takes everything down in dependency order.
 */
#include "text/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"
#include "kernel/script_data.h"
#include "text/disk_font.h"
#include "text/font_file.h"
#include "text/font_list.h"
#include "text/text_util.h"
#include "text/truetype.h"

namespace tb::text {

namespace {

// Name, size, engine and glyphCache together form the key. Several entries may point to the same
// font, since topaz is returned for either glyphCache value.
struct FontCacheEntry {
    std::string name;
    int size = 0;
    int engine = 0;
    int glyphCache = 0;
    PlatformFont* font = nullptr;
};

struct FontState {
    bool backendUp = false;
    PlatformFont* topaz = nullptr;
    TextStyle style;
    std::vector<FontCacheEntry> cache;
    std::string errorArg;
    kernel::ObjectHeader* fontNodes = nullptr;  // list of FontNode
};

// A function-local static is built on first use and keeps its address, which the kernel relies on
// because it is handed the address of fontNodes.
FontState& State() {
    static FontState state;
    return state;
}

// The text is stored twice: here for LastFontErrorArgument and in the kernel for its own error
// report.
void SetFontErrorArg(const std::string& text) {
    State().errorArg = text;
    kernel::SetErrorArg(text.c_str());
}

// ERR_OPENFONT's whole message is its error argument.
ErrorCode OpenFontFailed(const std::string& name, int size) {
    SetFontErrorArg(kernel::FormatMessageText(kernel::GetLocaleMessage(kernel::MSG_OPENFONTFAILED),
                                              name.c_str(), size));
    return ERR_OPENFONT;
}

PlatformFont* FindCached(const std::string& name, int size, int engine, int glyphCache) {
    for (const FontCacheEntry& e : State().cache)
        if (e.size == size && e.engine == engine && e.glyphCache == glyphCache && EqualNoCase(e.name, name))
            return e.font;
    return nullptr;
}

// A font linked into an applet starts with a big-endian flags word: bit 2 a
// TrueType font (else a bitmap disk font); bit 4 a length-prefixed block
// follows that is skipped. The name is rebuilt to start behind the header.
ErrorCode ReadLinkedFontHeader(const std::string& name, std::string* openName, bool* diskFont) {
    kernel::ChunkName chunk;
    FontFile file;
    uint32_t flags;
    // Only a name that parses as a chunk inside a file is accepted; one that refers to memory
    // fails with ERR_READFILE.
    if (!kernel::ParseChunkName(name.c_str(), &chunk) || chunk.memory || !file.Open(name) ||
        !file.ReadBE32(0, &flags)) {
        SetFontErrorArg(name);
        return ERR_READFILE;
    }
    uint64_t header = 4;
    if (flags & 4) {
        uint32_t skip;
        // The sum is done in 64 bits so a huge skip value cannot wrap around and pass the size
        // test. With a skip of 20, the font data starts at 8 + 20 = 28: flags word, length word,
        // then the block.
        if (!file.ReadBE32(4, &skip) || uint64_t(skip) + 8 > chunk.size) return ERR_READ;
        header = 8 + uint64_t(skip);
    }
    *diskFont = (flags & 2) == 0;
    *openName = kernel::MakeFileChunkName(chunk.embeddedName.c_str(), chunk.offset + header,
                                          chunk.size - header, 0, chunk.path.c_str());
    return ERR_NONE;
}

}  // namespace

PlatformFont::PlatformFont() = default;

// For a TrueType font this calls into the TrueType code, so fonts have to be deleted before
// DoneFreeType runs.
PlatformFont::~PlatformFont() {
    if (tt) CloseTrueTypeFont(this);
}

void ClampTextStyle(TextStyle* style) {
    style->shadowSize = std::clamp(style->shadowSize, 1, 64);
    style->edgeSize = std::clamp(style->edgeSize, 1, 64);
    // The cast turns negative directions into large numbers, so one comparison covers both ends:
    // -1 becomes 4294967295 and is replaced by 3.
    if (uint32_t(style->shadowDirection) > 7) style->shadowDirection = SHDWSOUTHEAST;
}

TextStyle* GetTextStyle() { return &State().style; }
PlatformFont* GetCurrentFont() { return State().style.font; }

// Everything returns to its default except the font, which is saved first because a fresh
// TextStyle has a null font.
void ResetTextStyle() {
    PlatformFont* font = State().style.font;
    State().style = TextStyle{};
    State().style.font = font;
}

// backendUp is set only after both steps succeed. If FreeType fails, topaz is kept, and the next
// call retries FreeType without creating a second topaz.
ErrorCode InitFontBackend(PlatformFont** defaultFont) {
    FontState& s = State();
    if (!s.backendUp) {
        if (!s.topaz) {
            ErrorCode err = CreateTopazFont(&s.topaz);
            if (err) return err;
        }
        ErrorCode err = InitFreeType();
        if (err) return err;
        s.backendUp = true;
    }
    if (defaultFont) *defaultFont = s.topaz;
    return ERR_NONE;
}

void ShutdownFontBackend() {
    FontState& s = State();
    FreeTopazFont(s.topaz);
    s.topaz = nullptr;
    DoneFreeType();
    FreeFontList();
    s.backendUp = false;
}

PlatformFont* TopazFont() { return State().topaz; }

// The native engine tries a disk font first and TrueType second, while the inbuilt engine tries
// TrueType alone; any other engine value ends in ERR_OPENFONT. The result belongs to the caller,
// except that it can be the shared topaz, so it must be released with ClosePlatformFont and not
// with delete.
ErrorCode CreatePlatformFont(const std::string& name, int size, int engine, int glyphCache,
                             bool linked, PlatformFont** out) {
    ErrorCode err = InitFontBackend(nullptr);
    if (err) return err;
    // Sizes below 1 have no glyphs to show and would drive the TrueType sizing
    // to a pixel size FreeType reads as 65535.
    if (size < 1) return OpenFontFailed(name, size);
    std::string openName = name;
    bool tryDisk = true, tryTrueType = true;
    // The header of a linked font names its format, so exactly one of the two loaders stays
    // enabled for the native engine.
    if (linked && IsChunkName(name)) {
        err = ReadLinkedFontHeader(name, &openName, &tryDisk);
        if (err) return err;
        tryTrueType = !tryDisk;
    }

    std::unique_ptr<PlatformFont> font(new (std::nothrow) PlatformFont);
    if (!font) return ERR_MEM;
    bool ok = false;
    if (engine == FONTENGINE_NATIVE) {
        // Only size 8 is the built-in font; topaz in another size is searched for like any other
        // name. The unused PlatformFont is freed by its unique_ptr.
        if (EqualNoCase(openName, "topaz") && size == 8) {
            *out = State().topaz;
            return ERR_NONE;
        }
        std::string contents;
        if (tryDisk && IsChunkName(openName))
            ok = LoadDiskFont(openName, size, font.get(), openName);
        else if (tryDisk && FindDiskFontFile(openName, &contents))
            ok = LoadDiskFont(contents, size, font.get(), openName);
        if (!ok && tryTrueType) ok = OpenTrueTypeFont(openName, size, glyphCache != 0, font.get());
    } else if (engine == FONTENGINE_INBUILT) {
        ok = OpenTrueTypeFont(openName, size, glyphCache != 0, font.get());
    }
    // The message uses the name as requested, not the rebuilt chunk name in openName.
    if (!ok) return OpenFontFailed(name, size);
    *out = font.release();
    return ERR_NONE;
}

// Topaz belongs to the back-end and is freed by ShutdownFontBackend, so it is skipped here even
// though cache entries may point to it.
void ClosePlatformFont(PlatformFont* font) {
    if (!font || font == State().topaz) return;
    delete font;
}

// Aliases and the ".font" suffix are resolved before the cache lookup, so different spellings
// share one entry: "helvetica.font" has 14 characters and is cut to the 9 of "helvetica". Chunk
// names are left untouched.
ErrorCode LoadFontByName(const std::string& requested, int size, int engine, int glyphCache,
                         bool linked, PlatformFont** out) {
    std::string name = requested;
    if (name == kDefaultBitmapName) {
        name = "topaz";
    } else if (name == kDefaultTrueTypeName || name == kDefaultSansName) {
        name = "Bitstream Vera Sans";
        engine = FONTENGINE_INBUILT;
    } else if (name == kDefaultSerifName) {
        name = "Bitstream Vera Serif";
        engine = FONTENGINE_INBUILT;
    } else if (name == kDefaultMonoName) {
        name = "Bitstream Vera Sans Mono";
        engine = FONTENGINE_INBUILT;
    } else if (!IsChunkName(name)) {
        // Outside the inbuilt engine a plain name must not contain a directory part.
        if (engine != FONTENGINE_INBUILT && kernel::FilePartEx(name.c_str()) != name)
            return ERR_FONTPATH;
        if (EndsWithNoCase(name, ".font")) name.resize(name.size() - 5);
    }

    PlatformFont* font = nullptr;
    ErrorCode err = ERR_NONE;
    // A font the inbuilt engine cannot open gets a second try with the native engine. The cache is
    // searched again on that pass, because the entry is stored under the engine that succeeded.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (PlatformFont* hit = FindCached(name, size, engine, glyphCache)) {
            // The font is shared, so an earlier user may have left it scaled; each cache hit hands
            // it out at scale 1, which also affects others still holding it.
            SetFontScale(hit, 1.0, 1.0);
            *out = hit;
            return ERR_NONE;
        }
        err = CreatePlatformFont(name, size, engine, glyphCache, linked, &font);
        if (err == ERR_NONE || engine != FONTENGINE_INBUILT) break;
        engine = FONTENGINE_NATIVE;
    }
    if (err) return err;
    // The built-in topaz keeps its own names.
    if (font != State().topaz) font->requestedName = name;
    try {
        State().cache.push_back({name, size, engine, glyphCache, font});
    } catch (const std::bad_alloc&) {
        // Without a cache entry nobody would own the font, so it is closed here.
        ClosePlatformFont(font);
        return ERR_MEM;
    }
    *out = font;
    return ERR_NONE;
}

const std::string& LastFontErrorArgument() { return State().errorArg; }

void FlushCachedGlyphs(PlatformFont* font) {
    for (const FontCacheEntry& e : State().cache)
        if (!font || e.font == font) FlushGlyphCache(e.font);
}

size_t FontCacheSize() { return State().cache.size(); }

// A null release empties the lists without releasing the handles. Clearing each list at once also
// keeps a font that appears in two entries from having its handles released twice.
void FreeAllVectorFonts(void (*release)(int engine, void* handle)) {
    for (const FontCacheEntry& e : State().cache) {
        for (const VectorFontLink& link : e.font->vectorFonts)
            if (release) release(link.engine, link.handle);
        e.font->vectorFonts.clear();
    }
}

PlatformFont* FindFontByVectorFont(void* handle) {
    for (const FontCacheEntry& e : State().cache)
        for (const VectorFontLink& link : e.font->vectorFonts)
            if (link.handle == handle) return e.font;
    return nullptr;
}

ErrorCode RegisterFontObjects() {
    return kernel::RegisterObjectList(&State().fontNodes);
}

namespace {

// The cast relies on the header being the first member, which the assertion enforces at compile
// time.
FontNode* AsNode(kernel::ObjectHeader* h) {
    static_assert(offsetof(FontNode, header) == 0);
    return reinterpret_cast<FontNode*>(h);
}

}  // namespace

// On failure *out is left unchanged.
ErrorCode FindFont(const kernel::ObjectID& oid, FontNode** out) {
    kernel::ObjectHeader* h = nullptr;
    if (ErrorCode err = kernel::FindObjectInList(&State().fontNodes, kernel::OBJ_FONT, &oid, 0, ERR_FINDFONT2, nullptr, &h))
        return err;
    *out = AsNode(h);
    return ERR_NONE;
}

namespace {

void ReleaseNodeData(FontNode* node) {
    kernel::ReleaseObjectData(node->header.data);
    node->header.data = nullptr;
}

}  // namespace

// Object data is released while the node is still linked; the node is deleted only after it has
// left the list.
ErrorCode CloseFontNode(const kernel::ObjectID& oid) {
    FontNode* node = nullptr;
    if (ErrorCode err = FindFont(oid, &node)) return err;
    ReleaseNodeData(node);
    kernel::UnlinkObject(&State().fontNodes, &node->header);
    delete node;
    return ERR_NONE;
}

// An existing object is closed before the new node is allocated, so pointers to the old FontNode
// become invalid. Id 0 replaces nothing.
ErrorCode AddFontNode(int32_t id, PlatformFont* font, FontNode** out) {
    if (id != 0) (void)CloseFontNode(kernel::ObjectID{id, nullptr});  // replaces the id's font, if any
    FontNode* node = new (std::nothrow) FontNode;
    if (!node) return ERR_MEM;
    kernel::SetObjectIdentity(&node->header, kernel::OBJ_FONT, id);
    node->font = font;
    kernel::LinkObject(&State().fontNodes, &node->header);
    if (out) *out = node;
    return ERR_NONE;
}

// The list head is cleared before the loop, so code run while object data is released finds no
// half-freed nodes. The next pointer is read before its node is deleted.
void FreeFontNodes() {
    kernel::ObjectHeader* h = State().fontNodes;
    State().fontNodes = nullptr;
    kernel::ForgetObjectList(&State().fontNodes);
    while (h) {
        kernel::ObjectHeader* next = h->next;
        ReleaseNodeData(AsNode(h));
        delete AsNode(h);
        h = next;
    }
}

ErrorCode RebuildFontBitmaps() { return ERR_NONE; }

ErrorCode InitTextLibrary() {
    PlatformFont* topaz = nullptr;
    ErrorCode err = InitFontBackend(&topaz);
    if (err) return err;
    State().style.font = topaz;
    return ERR_NONE;
}

// Order matters: font objects go first because they borrow cached fonts. The cache is emptied
// while State().topaz is still set, since ClosePlatformFont compares against it to avoid deleting
// topaz, and while FreeType is still up for closing TrueType fonts.
void CloseTextLibrary() {
    FontState& s = State();
    FreeFontNodes();
    for (FontCacheEntry& e : s.cache) ClosePlatformFont(e.font);
    s.cache.clear();
    FreeFontPaths();
    s.style.font = nullptr;
    ShutdownFontBackend();
}

// Engine dispatch.

void DrawFontGlyphs(const GlyphTarget& target, const GlyphTarget* second, const GlyphLine& line) {
    PlatformFont* font = line.font ? line.font : State().topaz;
    if (!font || !target.data) return;
    switch (font->kind) {
    case FONTKIND_BITMAP:
    case FONTKIND_COLOUR:
        DrawDiskText(font, target, second, line.x, line.y, line.text, line.length, line.clip, line.colour);
        break;
    case FONTKIND_TRUETYPE:
        DrawTrueTypeText(font, target, line.x, line.y, line.text, line.length, line.style, line.encoding, line.clip,
                         line.colour);
        break;
    default:
        break;
    }
}

// The extents are zeroed first, so a missing font or an unknown kind measures as empty.
void MeasureFontText(PlatformFont* font, const uint8_t* text, size_t length, uint32_t style,
                     int encoding, FontExtents* out) {
    if (!font) font = State().topaz;
    *out = FontExtents{};
    if (!font) return;
    switch (font->kind) {
    case FONTKIND_BITMAP:
    case FONTKIND_COLOUR:
        MeasureDiskText(font, text, length, out);
        break;
    case FONTKIND_TRUETYPE:
        MeasureTrueTypeText(font, text, length, style, encoding, out);
        break;
    default:
        break;
    }
}

int EngineDrawsStyle(PlatformFont*, uint32_t) { return 0; }

// Metrics are computed from the unscaled base values, so repeated calls do not accumulate
// rounding. They round up to leave room for the glyphs: a base height of 13 at 1.5 gives 19.5,
// stored as 20.
void SetFontScale(PlatformFont* font, double x, double y) {
    if (!font || !font->scalable || (font->xScale == x && font->yScale == y)) return;
    font->xScale = x;
    font->yScale = y;
    font->lineHeight = int32_t(std::ceil(font->baseLineHeight * y));
    font->baseline = int32_t(std::ceil(font->baseBaseline * y));
    if (font->kind == FONTKIND_TRUETYPE) SetTrueTypeScale(font, x, y);
}

void FlushGlyphCache(PlatformFont* font) {
    if (font && font->kind == FONTKIND_TRUETYPE && font->tt) FlushTrueTypeCache(font->tt.get());
}

int GetFontKerning(PlatformFont* font, const uint8_t* text, size_t length, uint32_t style,
                   int encoding) {
    if (!font || font->kind != FONTKIND_TRUETYPE) return 0;
    return GetTrueTypeKerning(font, text, length, style, encoding);
}

// False means the encoding is not UTF-8 or the bytes are malformed, and codes is then empty; an
// empty UTF-8 text returns true with no codes.
bool DecodeUTF8Text(const uint8_t* text, size_t length, int encoding, std::vector<uint32_t>* codes) {
    codes->clear();
    if (encoding != ENCODING_UTF8) return false;
    codes->reserve(length);
    static constexpr uint8_t kPayloadMask[6] = {0, 0, 0x1F, 0x0F, 0x07, 0x03};
    for (size_t i = 0; i < length;) {
        uint8_t lead = text[i];
        if (lead < 0x80) {
            codes->push_back(lead);
            ++i;
            continue;
        }
        // The number of leading one bits is the sequence length. E2 82 AC has three, so the lead
        // gives 2, then 2 << 6 | 2 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
        int ones = 0;
        while (ones < 8 && (lead & (0x80 >> ones))) ++ones;
        // A single one bit marks a continuation byte that cannot start a character. The length
        // test keeps the inner loop from reading past the end of the text.
        if (ones == 1 || ones >= 6 || length - i < size_t(ones)) {
            codes->clear();
            return false;
        }
        uint32_t code = lead & kPayloadMask[ones];
        for (int k = 1; k < ones; ++k) {
            uint8_t c = text[i + size_t(k)];
            if (c < 0x80) {
                codes->clear();
                return false;
            }
            code = code << 6 | (c & 0x3F);
        }
        codes->push_back(code);
        i += size_t(ones);
    }
    return true;
}

// Each byte becomes one code of the same value, so 0xE9 gives 233, and no input is rejected.
void BytesAsCodes(const uint8_t* text, size_t length, std::vector<uint32_t>* codes) {
    codes->assign(text, text + length);
}

}  // namespace tb::text
