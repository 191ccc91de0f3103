// The cache of decoded images by file name (compared without regard to
// Latin-1 case), in load order. Each entry holds one reference on the
// image loaders' image handle and a private copy of its alpha channel.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"

namespace tb::gfx {

// The image handle's reference counting belongs to the image loaders; the
// picture records' image handle services (InstallImageHandleServices)
// install these; without them the cache keeps the pointer uncounted.
struct ImageRefHooks {
    void (*retain)(void* image) = nullptr;
    void (*release)(void* image) = nullptr;
};
void SetImageRefHooks(const ImageRefHooks& hooks);

// 0, or ERR_MEM when the alpha copy or the entry cannot be made.
ErrorCode AddGfxCacheEntry(const char* name, uint32_t width, uint32_t height, uintptr_t word1, void* image,
                           BitmapHandle* alpha, uintptr_t word2);
// 0 with every out-value filled and one more reference taken on the image;
// ERR_CACHEERROR when no entry matches (or wantAlpha and the entry has no
// alpha), ERR_MEM when the alpha copy fails. With wantAlpha *alpha is a new
// copy the caller frees, else null.
ErrorCode FindGfxCacheEntry(const char* name, bool wantAlpha, uint32_t* width, uint32_t* height, uintptr_t* word1,
                            void** image, BitmapHandle** alpha, uintptr_t* word2);
void FreeGfxCache();

}  // namespace tb::gfx
