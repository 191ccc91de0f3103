/*
 * Keeps decoded images by name in one process-wide list and hands out shared image pointers with
 * fresh alpha copies. Adding appends an entry, finding scans from the front, and freeing gives
 * back the references and alpha copies before emptying the list. The hooks do the counting, so
 * they belong in place before the first image is added; otherwise the final release has no
 * matching retain. Nothing here locks, so calls must not overlap between threads.
 */
#include "gfx/gfx_cache.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "common/latin1.h"

namespace tb::gfx {

namespace {

// Destroying an entry frees neither image nor alpha; FreeGfxCache hands both back before it clears
// the list.
struct GfxCacheEntry {
    std::string name;
    uint32_t width = 0, height = 0;
    uintptr_t word1 = 0, word2 = 0;
    void* image = nullptr;
    BitmapHandle* alpha = nullptr;  // private copy or null
};

// The cached images, and the hooks that count references to them.
struct GfxCache {
    std::vector<std::unique_ptr<GfxCacheEntry>> entries;
    ImageRefHooks hooks;
};
// One per process: cached images are shared by every display and layer.
GfxCache gGfxCache;

}  // namespace

void SetImageRefHooks(const ImageRefHooks& hooks) { gGfxCache.hooks = hooks; }

// Does not look for an existing name: a duplicate is appended, and lookups keep finding the
// earlier entry.
ErrorCode AddGfxCacheEntry(const char* name, uint32_t width, uint32_t height, uintptr_t word1, void* image,
                           BitmapHandle* alpha, uintptr_t word2) {
    BitmapHandle* copy = nullptr;
    if (alpha) {
        copy = CopyAlphaChannel(alpha, static_cast<int32_t>(width), static_cast<int32_t>(height));
        if (!copy) return ERR_MEM;
    }
    try {
        auto entry = std::make_unique<GfxCacheEntry>();
        entry->name = name ? name : "";
        entry->width = width;
        entry->height = height;
        entry->word1 = word1;
        entry->word2 = word2;
        entry->image = image;
        entry->alpha = copy;
        gGfxCache.entries.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        // The entry holds the copy as a raw pointer, so unwinding would not free it.
        FreeAlphaChannel(copy);
        return ERR_MEM;
    }
    // Retained only once the entry is stored, so a failed add leaves the count unchanged.
    if (image && gGfxCache.hooks.retain) gGfxCache.hooks.retain(image);
    return ERR_NONE;
}

ErrorCode FindGfxCacheEntry(const char* name, bool wantAlpha, uint32_t* width, uint32_t* height, uintptr_t* word1,
                            void** image, BitmapHandle** alpha, uintptr_t* word2) {
    if (!name) return ERR_CACHEERROR;
    for (const auto& e : gGfxCache.entries) {
        if (StrICmp(e->name.c_str(), name) != 0) continue;
        BitmapHandle* copy = nullptr;
        if (wantAlpha) {
            // The first name match decides; later entries of the same name are not tried for an
            // alpha channel.
            if (!e->alpha) return ERR_CACHEERROR;
            copy = CopyAlphaChannel(e->alpha, static_cast<int32_t>(e->width), static_cast<int32_t>(e->height));
            if (!copy) return ERR_MEM;
        }
        // Taken after the last failure exit, so an error costs no reference and leaves the
        // out-values untouched.
        if (e->image && gGfxCache.hooks.retain) gGfxCache.hooks.retain(e->image);
        if (width) *width = e->width;
        if (height) *height = e->height;
        if (word1) *word1 = e->word1;
        if (word2) *word2 = e->word2;
        if (image) *image = e->image;
        if (alpha) *alpha = copy;
        return ERR_NONE;
    }
    return ERR_CACHEERROR;
}

void FreeGfxCache() {
    for (const auto& e : gGfxCache.entries) {
        if (e->image && gGfxCache.hooks.release) gGfxCache.hooks.release(e->image);
        FreeAlphaChannel(e->alpha);
    }
    gGfxCache.entries.clear();
}

}  // namespace tb::gfx
