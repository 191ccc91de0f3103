#include "draw/vector/glyph_cache.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>

#include FT_SIZES_H

namespace tb::draw::vector {

namespace {

// Sizes kept at once (the least recently used is dropped), and the points
// one size keeps before it starts afresh.
constexpr size_t kMaxSizes = 8;
constexpr size_t kMaxPointsPerSize = size_t(1) << 17;

}  // namespace

class GlyphSize {
public:
    FT_Face face = nullptr;
    int32_t pixels = 0;
    FT_Size size = nullptr;  // owns this object through its finalizer
    std::unordered_map<FT_UInt, std::unique_ptr<CachedGlyph>> glyphs;
    std::unordered_map<FT_UInt, bool> failed;
    size_t points = 0;
};

namespace {

// The live sizes, the most recently used last. Never destroyed: FreeType
// may finalize sizes while statics are torn down at exit.
std::vector<GlyphSize*>& Sizes() {
    static auto* sizes = new std::vector<GlyphSize*>;
    return *sizes;
}

// One per process: FreeType finalizes cached sizes of the one library in any order.
uint64_t g_generation = 0;

// Called by FreeType when a cached size is done, by us or with its face.
void FinalizeSize(void* object) {
    ++g_generation;
    auto* ftSize = static_cast<FT_Size>(object);
    auto* size = static_cast<GlyphSize*>(ftSize->generic.data);
    ftSize->generic.data = nullptr;
    ftSize->generic.finalizer = nullptr;
    auto& sizes = Sizes();
    sizes.erase(std::remove(sizes.begin(), sizes.end(), size), sizes.end());
    delete size;
}

// Loads a glyph through the size, leaving the face's own size active.
bool LoadInto(GlyphSize* s, FT_UInt index, CachedGlyph* out) {
    FT_Face face = s->face;
    FT_Size previous = face->size;
    if (FT_Activate_Size(s->size)) return false;
    const bool ok = FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) == 0;
    if (ok) {
        const FT_GlyphSlot g = face->glyph;
        out->advance = g->advance.x;
        out->outline = g->format == FT_GLYPH_FORMAT_OUTLINE;
        if (out->outline) {
            const FT_Outline& o = g->outline;
            const int n = std::max(0, int(o.n_points));
            out->points.assign(o.points, o.points + n);
            out->tags.resize(size_t(n));
            for (int i = 0; i < n; ++i) out->tags[size_t(i)] = char(FT_CURVE_TAG(o.tags[i]));
            out->ends.assign(o.contours, o.contours + std::max(0, int(o.n_contours)));
        }
    }
    FT_Activate_Size(previous);
    return ok;
}

}  // namespace

GlyphSize* AcquireGlyphSize(FT_Face face, int32_t pixels) {
    if (!face) return nullptr;
    auto& sizes = Sizes();
    for (size_t i = sizes.size(); i-- > 0;) {
        GlyphSize* s = sizes[i];
        if (s->face != face || s->pixels != pixels) continue;
        sizes.erase(sizes.begin() + std::ptrdiff_t(i));
        sizes.push_back(s);
        if (s->points > kMaxPointsPerSize) {
            s->glyphs.clear();
            s->failed.clear();
            s->points = 0;
        }
        return s;
    }
    try {
        sizes.reserve(kMaxSizes + 1);
    } catch (...) {
        return nullptr;
    }
    while (sizes.size() >= kMaxSizes) FT_Done_Size(sizes.front()->size);  // finalizes and removes it
    auto* s = new (std::nothrow) GlyphSize;
    if (!s) return nullptr;
    s->face = face;
    s->pixels = pixels;
    FT_Size previous = face->size;
    if (FT_New_Size(face, &s->size)) {
        delete s;
        return nullptr;
    }
    const bool ok = !FT_Activate_Size(s->size) && !FT_Set_Char_Size(face, 0, FT_F26Dot6(pixels) * 64, 72, 72);
    FT_Activate_Size(previous);
    if (!ok) {
        FT_Done_Size(s->size);
        delete s;
        return nullptr;
    }
    s->size->generic.data = s;
    s->size->generic.finalizer = FinalizeSize;
    sizes.push_back(s);
    return s;
}

size_t CachedGlyphSizes() { return Sizes().size(); }

uint64_t GlyphSizeGeneration() { return g_generation; }

const CachedGlyph* LoadCachedGlyph(GlyphSize* s, FT_UInt index) {
    if (!s) return nullptr;
    if (auto it = s->glyphs.find(index); it != s->glyphs.end()) return it->second.get();
    if (s->failed.count(index)) return nullptr;
    try {
        auto g = std::make_unique<CachedGlyph>();
        if (!LoadInto(s, index, g.get())) {
            s->failed.emplace(index, true);
            return nullptr;
        }
        s->points += g->points.size() + 1;
        return s->glyphs.emplace(index, std::move(g)).first->second.get();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace tb::draw::vector
