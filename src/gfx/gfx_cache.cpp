#include "gfx/gfx_cache.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "common/latin1.h"

namespace tb::gfx {

namespace {

struct GfxCacheEntry {
    std::string name;
    uint32_t width = 0, height = 0;
    uintptr_t word1 = 0, word2 = 0;
    void* image = nullptr;
    BitmapHandle* alpha = nullptr;  // private copy or null
};

std::vector<std::unique_ptr<GfxCacheEntry>> gCache;
ImageRefHooks gHooks;

}  // namespace

void SetImageRefHooks(const ImageRefHooks& hooks) { gHooks = hooks; }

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
        gCache.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        FreeAlphaChannel(copy);
        return ERR_MEM;
    }
    if (image && gHooks.retain) gHooks.retain(image);
    return ERR_NONE;
}

ErrorCode FindGfxCacheEntry(const char* name, bool wantAlpha, uint32_t* width, uint32_t* height, uintptr_t* word1,
                            void** image, BitmapHandle** alpha, uintptr_t* word2) {
    if (!name) return ERR_CACHEERROR;
    for (const auto& e : gCache) {
        if (StrICmp(e->name.c_str(), name) != 0) continue;
        BitmapHandle* copy = nullptr;
        if (wantAlpha) {
            if (!e->alpha) return ERR_CACHEERROR;
            copy = CopyAlphaChannel(e->alpha, static_cast<int32_t>(e->width), static_cast<int32_t>(e->height));
            if (!copy) return ERR_MEM;
        }
        if (e->image && gHooks.retain) gHooks.retain(e->image);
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
    for (const auto& e : gCache) {
        if (e->image && gHooks.release) gHooks.release(e->image);
        FreeAlphaChannel(e->alpha);
    }
    gCache.clear();
}

}  // namespace tb::gfx
