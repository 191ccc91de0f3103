/*
 * Makes, queries, locks and frees the pixel storage behind bitmap handles, either in software
 * records or in stores made by the display adapter. Allocation picks the maker and notes it in the
 * handle's owner field, which handle-based locking, queries and freeing then follow. Pixel access
 * runs as lock, use of the LockInfo, unlock, and freeing comes after that. The default format, the
 * presentable memory hooks and the write stamp counter are process-wide state in gBitmaps. A
 * software colour store takes a new stamp when it is made and at each lock that may write, and the
 * known-zero tests compare those stamps.
 */
#include "gfx/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "common/checked.h"
#include "common/slab_pool.h"

namespace tb::gfx {

namespace {

// The pixel format new bitmaps take, the stamp counter of their writes, and
// where presentable pixels come from.
struct BitmapDefaults {
    uint32_t defaultFormat = kPixelFormatUnset;
    std::atomic<uint64_t> writeStamps{0};
    PresentableMemory presentable;
};
// One per process: every bitmap of the player takes the same defaults and stamps.
BitmapDefaults gBitmaps;

// fetch_add returns the old count, so the first stamp is 1 and 0 stays free to mean that no stamp
// is known. Relaxed order is enough for distinct numbers; it does not order pixel writes between
// threads.
uint64_t NextWriteStamp() { return gBitmaps.writeStamps.fetch_add(1, std::memory_order_relaxed) + 1; }

// No single plane may ask for more than this: far beyond any real picture,
// it keeps absurd script sizes from becoming huge allocation requests.
constexpr size_t kMaxPixelBufferBytes = size_t{1} << 34;

// Small pixel buffers (sprite frames, glyphs, masks of small pictures) come
// from pools of a few fixed sizes rather than from the general allocator:
// many thousands of them are made and freed cheaply and lie packed together.
// Larger ones come from std::aligned_alloc. A buffer's release function says
// where it goes back to.
constexpr size_t kSmallPixelBufferBytes = 4096;
// Keep this ascending, since AllocSmallPixelBuffer takes the first class that is large enough, and
// keep the last entry no smaller than kSmallPixelBufferBytes, or that search would run off the
// end.
constexpr size_t kSmallPixelClasses[] = {64, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096};
constexpr size_t kSmallPixelClassCount = sizeof kSmallPixelClasses / sizeof kSmallPixelClasses[0];

// Never destroyed: buffers may be freed during static destruction.
common::SlabPool& SmallPixelPool(size_t index) {
    // The lambda runs once, on first use, and the language makes other threads wait for it. The
    // array inside is static too, because the returned pointer has to outlive the lambda call.
    static common::SlabPool* const* const pools = [] {
        static common::SlabPool* made[kSmallPixelClassCount];
        for (size_t i = 0; i < kSmallPixelClassCount; ++i) made[i] = new common::SlabPool(kSmallPixelClasses[i], 64);
        return made;
    }();
    return *pools[index];
}

void FreeSmallPixelBuffer(void* pixels) { common::SlabPool::FreeBlock(pixels); }

// A buffer of `rounded` bytes (a multiple of 64 of at most
// kSmallPixelBufferBytes) from the pools, or nullptr.
uint8_t* AllocSmallPixelBuffer(size_t rounded) {
    // Finds the smallest class that fits: 320 bytes pass over 64 to 256 and land in 384, index 4.
    // The loop has no bound of its own and relies on the size limit stated above.
    size_t i = 0;
    while (kSmallPixelClasses[i] < rounded) ++i;
    return static_cast<uint8_t*>(SmallPixelPool(i).Allocate());
}

// Pixel buffers start on a cache line so that row kernels can use wide loads.
// *release receives the function that frees the buffer (nullptr: std::free).
uint8_t* AllocPixelBuffer(size_t bytes, void (**release)(void*)) {
    *release = nullptr;
    if (bytes > kMaxPixelBufferBytes) return nullptr;
    size_t rounded;
    // Rounds up to whole 64-byte units, as std::aligned_alloc needs a size that is a multiple of
    // the alignment: 100 + 63 = 163, masked to 128.
    if (!CheckedAdd(bytes, 63, &rounded)) return nullptr;
    rounded &= ~size_t{63};
    // A bitmap without pixels still gets a real block, so nullptr keeps the single meaning of
    // failure.
    if (rounded == 0) rounded = 64;
    if (rounded <= kSmallPixelBufferBytes) {
        // An empty-handed pool is not final: control falls through to std::aligned_alloc with
        // *release still null, which tells the owner to use std::free.
        if (uint8_t* pixels = AllocSmallPixelBuffer(rounded)) {
            *release = FreeSmallPixelBuffer;
            return pixels;
        }
    }
    return static_cast<uint8_t*>(std::aligned_alloc(64, rounded));
}

// Zero pixel buffers: calloc takes memory fresh from the system as it comes
// (already zero) and clears only reused memory. The block calloc gave sits
// in the word before the aligned start.
constexpr size_t kZeroedHeader = sizeof(void*);

// Takes exactly the pointer AllocZeroedPixelBuffer returned; any other address would make the word
// in front of it something else than the calloc block.
void FreeZeroedPixelBuffer(void* pixels) {
    if (!pixels) return;
    void* block;
    std::memcpy(&block, static_cast<uint8_t*>(pixels) - kZeroedHeader, sizeof block);
    std::free(block);
}

// *release receives the function that frees the buffer.
uint8_t* AllocZeroedPixelBuffer(size_t bytes, void (**release)(void*)) {
    *release = nullptr;
    if (bytes > kMaxPixelBufferBytes) return nullptr;
    if (bytes <= kSmallPixelBufferBytes) {
        const size_t rounded = bytes == 0 ? 64 : (bytes + 63) & ~size_t{63};
        if (uint8_t* pixels = AllocSmallPixelBuffer(rounded)) {
            // A pool block can hold the pixels of an earlier user, so it is cleared here; at most
            // 4096 bytes are touched.
            std::memset(pixels, 0, rounded);
            *release = FreeSmallPixelBuffer;
            return pixels;
        }
    }
    // Room for the stored pointer plus the up to 63 bytes lost when the start moves to a 64-byte
    // boundary.
    size_t total;
    if (!CheckedAdd(bytes, kZeroedHeader + 63, &total)) return nullptr;
    void* block = std::calloc(1, total);
    if (!block) return nullptr;
    // Skips the header first and rounds up after that, so the header lies inside the block. With
    // 8-byte pointers and a block at 0x1010, adding 8 + 63 gives 0x1057, masked to 0x1040, and the
    // header sits at 0x1038.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kZeroedHeader + 63) & ~uintptr_t{63};
    uint8_t* pixels = static_cast<uint8_t*>(block) + (start - reinterpret_cast<uintptr_t>(block));
    std::memcpy(pixels - kZeroedHeader, &block, sizeof block);
    *release = FreeZeroedPixelBuffer;
    return pixels;
}

bool AdapterOwned(const BitmapHandle* h) { return h->owner != StoreOwner::Software; }

// A software plane (alpha or mask) over caller data or with its own buffer.
PlaneRecord* MakePlane(uint32_t kind, int32_t width, int32_t height, size_t rowBytes, bool clear, uint8_t* data,
                       uint32_t bytesPerRow) {
    auto* rec = new (std::nothrow) PlaneRecord{};
    if (!rec) return nullptr;
    rec->kind = kind;
    if (data) {
        rec->data = data;
        rec->bytesPerRow = bytesPerRow;
        // Keeps FreePlane from freeing the caller's data. A mask over caller data keeps width and
        // height 0 in its record, so only its handle knows the size.
        rec->external = 1;
        if (kind == kAlphaChannel) {
            rec->width = width;
            rec->height = height;
        }
        return rec;
    }
    size_t total;
    // AlphaRowBytes and MaskRowBytes return 0 for a row that is too long, which a positive width
    // tells apart from an empty plane. A width of 0 goes on and gets the minimum buffer.
    if (rowBytes == 0 && width > 0) {
        delete rec;
        return nullptr;
    }
    if (!CheckedMul(rowBytes, static_cast<size_t>(height), &total)) {
        delete rec;
        return nullptr;
    }
    // Also sets rec->release, which must stay paired with this buffer: pool blocks and
    // std::aligned_alloc memory go back by different routes.
    rec->data = AllocPixelBuffer(total, &rec->release);
    if (!rec->data) {
        delete rec;
        return nullptr;
    }
    if (clear) std::memset(rec->data, 0, total);
    rec->width = width;
    rec->height = height;
    rec->bytesPerRow = static_cast<uint32_t>(rowBytes);
    return rec;
}

// Frees the store before the handle, because owner and store are read from the handle. Deleting a
// PlaneRecord does not free its data, so that goes first, by its release function or std::free,
// and caller data is left alone.
void FreePlane(BitmapHandle* h) {
    if (!h) return;
    if (AdapterOwned(h)) {
        AdapterFreeBitMap(h->store);
    } else if (auto* rec = static_cast<PlaneRecord*>(h->store)) {
        if (!rec->external && rec->release) rec->release(rec->data);
        else if (!rec->external) std::free(rec->data);
        delete rec;
    }
    delete h;
}

// Shared by alpha channels and masks. The handle is filled in only once a store exists, so a
// failed store leaves just the handle to delete. For a software plane over caller data, the row
// size worked out here is not used; bytesPerRow is taken as given.
BitmapHandle* AllocPlane(uint32_t kind, BitmapHandle* source, int32_t width, int32_t height, bool clear,
                         uint8_t* data, uint32_t bytesPerRow) {
    if (!BitmapSizeAllowed(width, height)) return nullptr;
    auto* h = new (std::nothrow) BitmapHandle{};
    if (!h) return nullptr;
    if (AdapterHasCaps(kAdapterOwnsBitmaps)) {
        // At most three entries are filled, so a zeroed one always follows the last.
        AdapterTag tags[4] = {};
        int n = 0;
        if (kind == kMask && source) tags[n++] = {kTagSourceStore, reinterpret_cast<uintptr_t>(source->store)};
        if (data) {
            tags[n++] = {kTagData, reinterpret_cast<uintptr_t>(data)};
            tags[n++] = {kTagBytesPerRow, bytesPerRow};
        }
        h->store = AdapterAllocBitMap(kind, width, height, clear ? 1 : 0, tags);
        h->owner = StoreOwner::Adapter;
    } else {
        size_t rowBytes;
        if (kind == kAlphaChannel) {
            rowBytes = AlphaRowBytes(static_cast<size_t>(width));
        } else {
            size_t length = static_cast<size_t>(width);
            if (source) {
                // The mask row follows the source's padded row rather than the visible width, so
                // both can be walked with the same row length. The query gives 0 for a source that
                // is no colour bitmap or has no known pixel size, and the width is used then.
                const uintptr_t rowLength = QueryBitmapAttr(source, kAttrRowLength);
                if (rowLength) length = rowLength;
            }
            rowBytes = MaskRowBytes(length);
        }
        h->store = MakePlane(kind, width, height, rowBytes, clear, data, bytesPerRow);
    }
    if (!h->store) {
        delete h;
        return nullptr;
    }
    h->kind = kind;
    h->width = width;
    h->height = height;
    return h;
}

}  // namespace

// The allocation functions here use the nothrow form and turn a null result into a nullptr return.
// Memory from either form has to go back through the matching operator delete below, not
// std::free.
void* BitmapHandle::operator new(size_t size, const std::nothrow_t&) noexcept {
    return common::NewPooledRecord<BitmapHandle>(size);
}
void* BitmapHandle::operator new(size_t size) { return common::NewPooledRecordOrThrow<BitmapHandle>(size); }
void BitmapHandle::operator delete(void* record) noexcept { common::SlabPool::FreeBlock(record); }

// Deleting the record returns only the record; its pixels must be released first, as OSFreeBitmap
// does.
void* OSBitmap::operator new(size_t size, const std::nothrow_t&) noexcept {
    return common::NewPooledRecord<OSBitmap>(size);
}
void* OSBitmap::operator new(size_t size) { return common::NewPooledRecordOrThrow<OSBitmap>(size); }
void OSBitmap::operator delete(void* record) noexcept { common::SlabPool::FreeBlock(record); }

void* PlaneRecord::operator new(size_t size, const std::nothrow_t&) noexcept {
    return common::NewPooledRecord<PlaneRecord>(size);
}
void* PlaneRecord::operator new(size_t size) { return common::NewPooledRecordOrThrow<PlaneRecord>(size); }
void PlaneRecord::operator delete(void* record) noexcept { common::SlabPool::FreeBlock(record); }

uint32_t GetDefaultPixelFormat() { return gBitmaps.defaultFormat; }
uint32_t NewBitmapPixelFormat() {
    return gBitmaps.defaultFormat == kPixelFormatUnset ? ARGB32 : gBitmaps.defaultFormat;
}
// Affects later allocations only: a software colour store keeps the format, and the pixel size
// derived from it, that it was made with.
void SetDefaultPixelFormat(uint32_t format) { gBitmaps.defaultFormat = format; }

size_t AlphaRowBytes(size_t width) {
    // The limit leaves room for the + 3, so the rounded row still fits 32 bits. A width of 5 gives
    // 8 bytes, and 8 stays 8.
    if (width > std::numeric_limits<uint32_t>::max() - 3) return 0;
    return (width + 3) & ~size_t{3};
}

// Whole 16-bit words per row. The row size is never cut to 16 bits: a wide
// mask gets the bytes its rows need or fails to allocate.
size_t MaskRowBytes(size_t rowLengthPixels) {
    // Adding 15 and shifting by 3 rounds up to bytes with slack, and clearing the low bit makes
    // the count even: 16 pixels give 31 >> 3 = 3, cut to 2 bytes, while 17 give 32 >> 3 = 4 bytes.
    if (rowLengthPixels > std::numeric_limits<uint32_t>::max() - 15) return 0;
    return ((rowLengthPixels + 15) >> 3) & ~size_t{1};
}

// --- platform colour stores ---

void SetPresentableMemory(const PresentableMemory& memory) {
    // The hooks are taken as a pair or not at all, so no store can get memory that it has no
    // function to give back. Stores already made are not touched, as they hold their own release
    // pointer.
    gBitmaps.presentable = memory.alloc && memory.release ? memory : PresentableMemory{};
}

OSBitmap* OSAllocBitmap(int32_t width, int32_t height, uint32_t flags) {
    if (!BitmapSizeAllowed(width, height)) return nullptr;
    const uint32_t format = NewBitmapPixelFormat();
    const uint32_t bpp = PixelFormatBytes(format);
    if (bpp == 0) return nullptr;
    // Pads to 4 pixels, not 4 bytes: a width of 5 at 4 bytes per pixel becomes 8 pixels and a
    // 32-byte row. The record keeps the unpadded width.
    const size_t paddedWidth = (static_cast<size_t>(width) + 3) & ~size_t{3};
    size_t rowBytes, total;
    // The row size must also fit the 32-bit bytesPerRow field, where a larger value would be cut
    // silently.
    if (!CheckedMul(paddedWidth, bpp, &rowBytes) || rowBytes > std::numeric_limits<uint32_t>::max() ||
        !CheckedMul(rowBytes, static_cast<size_t>(height), &total))
        return nullptr;
    // The empty braces matter: pixels has no initializer in the class, and they make it null,
    // which the tests below read as no buffer yet.
    auto* bm = new (std::nothrow) OSBitmap{};
    if (!bm) return nullptr;
    if ((flags & kAllocPresentable) && gBitmaps.presentable.alloc && total >= kPresentableMinBytes &&
        total <= kMaxPixelBufferBytes) {
        bm->pixels = static_cast<uint8_t*>(gBitmaps.presentable.alloc(total));
        // Memory off a 64-byte boundary would break the alignment that pixel buffers have
        // elsewhere, so it goes straight back to the hook and an ordinary buffer is sought
        // instead.
        if (bm->pixels && reinterpret_cast<uintptr_t>(bm->pixels) % 64 != 0) {
            gBitmaps.presentable.release(bm->pixels);
            bm->pixels = nullptr;
        }
        if (bm->pixels) bm->release = gBitmaps.presentable.release;
    }
    const bool zeroed = bm->pixels || (flags & (kAllocZeroed | kAllocPresentable));
    if (!bm->pixels && zeroed) bm->pixels = AllocZeroedPixelBuffer(total, &bm->release);
    if (!bm->pixels) bm->pixels = AllocPixelBuffer(total, &bm->release);
    if (!bm->pixels) {
        delete bm;
        return nullptr;
    }
    bm->kind = kColorBitmap;
    bm->width = width;
    bm->height = height;
    bm->bytesPerRow = static_cast<uint32_t>(rowBytes);
    bm->bytesPerPixel = bpp;
    bm->format = format;
    bm->stamp.store(NextWriteStamp(), std::memory_order_relaxed);
    if (zeroed) bm->zeroStamp = bm->stamp.load(std::memory_order_relaxed);
    return bm;
}

// Non-zero means success; AllocColorBitmap and AdoptARGBPixels undo their work on 0. An extra of 0
// also leaves the first InvokeVideoBitmapMethod call something to do.
int OSInitBitmap(BitmapHandle*, const void*, uintptr_t* extra) {
    if (extra) *extra = 0;
    return 1;
}

// The release pointer comes from the record, not from gBitmaps, so a store made with earlier
// presentable hooks is still freed by the right function.
void OSFreeBitmap(OSBitmap* store) {
    if (!store) return;
    if (store->release) store->release(store->pixels);
    else std::free(store->pixels);
    delete store;
}

void OSLockBitmap(OSBitmap* store, LockInfo* li, uint32_t flags) {
    // The new stamp is taken as the lock begins, whether or not anything is written later;
    // unlocking takes none.
    if (!(flags & kLockRead)) store->stamp.store(NextWriteStamp(), std::memory_order_relaxed);
    li->pixels = store->pixels;
    li->format = store->format;
    li->bytesPerPixel = store->bytesPerPixel;
    li->width = store->width;
    li->height = store->height;
    // Converts bytes to pixels, so a 32-byte row of 4-byte pixels reports 8. Step through rows
    // with this, not with width, which leaves out the padding.
    li->modulo = store->bytesPerPixel ? store->bytesPerRow / store->bytesPerPixel : 0;
    li->ok = 1;
}

void OSUnlockBitmap(LockInfo*) {}

uint32_t OSGetPixelDepth() {
    // The 32 agrees with the ARGB32 that NewBitmapPixelFormat falls back to.
    return gBitmaps.defaultFormat == kPixelFormatUnset ? 32 : PixelFormatDepth(gBitmaps.defaultFormat);
}

// --- allocation ---

BitmapHandle* AllocColorBitmap(int32_t width, int32_t height, uint32_t flags, const void* tags) {
    if (!BitmapSizeAllowed(width, height)) return nullptr;
    auto* h = new (std::nothrow) BitmapHandle{};
    if (!h) return nullptr;
    // Three ways to a store, each setting the owner that FreeColorBitmap later follows. Only the
    // software way uses the presentable and zeroed flags. A video request never goes to the
    // adapter's ordinary bitmaps, even when the adapter owns those.
    if ((flags & kAllocVideo) && AdapterHasCaps(kAdapterVideoBitmaps)) {
        h->store = AllocAdapterBitmap(width, height, flags, &h->extra, tags);
        h->owner = StoreOwner::AdapterVideo;
        h->video = 1;
    } else if (!(flags & kAllocVideo) && AdapterHasCaps(kAdapterOwnsBitmaps)) {
        h->store = AdapterAllocBitMap(kColorBitmap, width, height, 0, nullptr);
        h->owner = StoreOwner::Adapter;
    } else {
        // Also a video request that the adapter cannot serve: an emulated
        // video bitmap in a software store, freed and locked as software
        // whatever the adapter owns.
        h->store = OSAllocBitmap(width, height, flags & (kAllocPresentable | kAllocZeroed));
        // A refused init has to free the store here, since the shared failure exit below deletes
        // only the handle.
        if (h->store && !OSInitBitmap(h, tags, &h->extra)) {
            OSFreeBitmap(static_cast<OSBitmap*>(h->store));
            h->store = nullptr;
        }
        if (flags & kAllocVideo) h->video = 1;
    }
    if (!h->store) {
        delete h;
        return nullptr;
    }
    h->kind = kColorBitmap;
    h->width = width;
    h->height = height;
    return h;
}

// The answer depends on the default format and the adapter of the moment, so it can change between
// calls; AdoptARGBPixels therefore asks again itself.
bool CanAdoptARGBPixels(const uint32_t* pixels, int32_t width, int32_t height) {
    const uint32_t format = NewBitmapPixelFormat();
    // The bitmap's own rows would be the same bytes: a plain 4-byte format,
    // no padding, the alignment of the pixel buffers, a software store.
    return pixels && BitmapSizeAllowed(width, height) && PixelFormatBytes(format) == 4 && format != BGRA32 &&
           format != RGBA32 && format != ABGR32 && width % 4 == 0 &&
           reinterpret_cast<uintptr_t>(pixels) % 64 == 0 && !AdapterHasCaps(kAdapterOwnsBitmaps);
}

BitmapHandle* AdoptARGBPixels(uint32_t* pixels, int32_t width, int32_t height) {
    if (!CanAdoptARGBPixels(pixels, width, height)) return nullptr;
    auto* h = new (std::nothrow) BitmapHandle{};
    auto* bm = new (std::nothrow) OSBitmap{};
    // One of the two may have been made without the other, so both are deleted. The pixels are not
    // attached yet and stay with the caller.
    if (!h || !bm) {
        delete h;
        delete bm;
        return nullptr;
    }
    const uint32_t format = NewBitmapPixelFormat();
    bm->kind = kColorBitmap;
    bm->width = width;
    bm->height = height;
    // The release field stays null, so OSFreeBitmap uses std::free on this buffer. The zero stamp
    // stays 0 as well: adopted pixels are not known to be zero, whatever they hold.
    bm->pixels = reinterpret_cast<uint8_t*>(pixels);
    bm->bytesPerRow = static_cast<uint32_t>(width) * 4;
    bm->bytesPerPixel = 4;
    bm->format = format;
    bm->stamp.store(NextWriteStamp(), std::memory_order_relaxed);
    h->store = bm;
    if (!OSInitBitmap(h, nullptr, &h->extra)) {
        // Deletes the record directly instead of calling OSFreeBitmap, which would free pixels
        // that still belong to the caller on failure.
        delete bm;
        delete h;
        return nullptr;
    }
    h->kind = kColorBitmap;
    h->width = width;
    h->height = height;
    return h;
}

BitmapHandle* AllocAlphaChannel(int32_t width, int32_t height, bool clear, uint8_t* data, uint32_t bytesPerRow) {
    return AllocPlane(kAlphaChannel, nullptr, width, height, clear, data, bytesPerRow);
}

BitmapHandle* AllocMask(BitmapHandle* source, int32_t width, int32_t height, bool clear, uint8_t* data,
                        uint32_t bytesPerRow) {
    return AllocPlane(kMask, source, width, height, clear, data, bytesPerRow);
}

BitmapHandle* AlphaChannelFromARGB(const uint32_t* pixels, int32_t width, int32_t height, uint32_t modulo) {
    // No clearing is asked for, because the loop writes each visible pixel; row padding bytes stay
    // unset.
    BitmapHandle* h = AllocAlphaChannel(width, height, false, nullptr, 0);
    if (!h) return nullptr;
    LockInfo li;
    if (!LockBitmapPixels(h, 0, &li)) {
        FreeAlphaChannel(h);
        return nullptr;
    }
    for (int32_t y = 0; y < height; y++) {
        // The source modulo counts 32-bit words and the destination's counts bytes, each giving
        // the step between rows. The top byte of a word is its alpha: 0x80FF0000 yields 0x80.
        const uint32_t* src = pixels + static_cast<size_t>(y) * modulo;
        uint8_t* dst = li.pixels + static_cast<size_t>(y) * li.modulo;
        for (int32_t x = 0; x < width; x++) dst[x] = static_cast<uint8_t>(src[x] >> 24);
    }
    UnlockBitmapPixels(&li);
    return h;
}

BitmapHandle* CopyAlphaChannel(BitmapHandle* alpha, int32_t width, int32_t height) {
    if (!alpha) return nullptr;
    BitmapHandle* h = AllocAlphaChannel(width, height, false, nullptr, 0);
    if (!h) return nullptr;
    LockInfo src, dst;
    // The old plane is locked for reading only. Each failure below undoes what came before it, in
    // reverse order.
    if (!LockBitmapPixels(alpha, kLockRead, &src)) {
        FreeAlphaChannel(h);
        return nullptr;
    }
    if (!LockBitmapPixels(h, 0, &dst)) {
        UnlockBitmapPixels(&src);
        FreeAlphaChannel(h);
        return nullptr;
    }
    // Copy what both rows hold; a smaller old plane leaves the rest as it is.
    const size_t rowBytes = src.modulo < dst.modulo ? src.modulo : dst.modulo;
    // The row count comes from the handle, as LockBitmapPixels reports no height for software
    // planes. Going from 5 rows of 8 bytes to 3 rows of 12 copies 8 bytes in each of 3 rows.
    const int32_t rows = height < alpha->height ? height : alpha->height;
    for (int32_t y = 0; y < rows; y++)
        std::memcpy(dst.pixels + static_cast<size_t>(y) * dst.modulo, src.pixels + static_cast<size_t>(y) * src.modulo,
                    rowBytes);
    UnlockBitmapPixels(&dst);
    UnlockBitmapPixels(&src);
    return h;
}

// Goes by owner, not by the video field: an emulated video bitmap has video set to 1 but a
// software store.
void FreeColorBitmap(BitmapHandle* h) {
    if (!h) return;
    switch (h->owner) {
    case StoreOwner::AdapterVideo:
        if (AdapterHasCaps(kAdapterVideoBitmaps)) AdapterFreeVideoBitMap(h->store);
        break;
    case StoreOwner::Adapter: AdapterFreeBitMap(h->store); break;
    case StoreOwner::Software: OSFreeBitmap(static_cast<OSBitmap*>(h->store)); break;
    }
    delete h;
}

void FreeAlphaChannel(BitmapHandle* h) { FreePlane(h); }
void FreeMask(BitmapHandle* h) { FreePlane(h); }

// --- queries ---

void* GetBitmapStore(const BitmapHandle* h) { return h ? h->store : nullptr; }

uintptr_t QueryBitmapAttr(const BitmapHandle* h, uint32_t attr) {
    if (!h) return 0;
    switch (attr) {
    case kAttrWidth: return static_cast<uint32_t>(h->width);
    case kAttrHeight: return static_cast<uint32_t>(h->height);
    case kAttrVideo: return h->video;
    case kAttrExtra: return h->extra;
    case kAttrStore: return reinterpret_cast<uintptr_t>(h->store);
    // Judged by the adapter's capabilities at the time of the query, not by how the store was
    // made.
    case kAttrEmulatedVideo: return h->video && !AdapterHasCaps(kAdapterVideoBitmaps) ? 1 : 0;
    case kAttrAlphaBytesPerRow:
    case kAttrMaskBytesPerRow:
        if (h->kind == kColorBitmap) return 0;
        // Attribute 2 is the adapter's row size in bytes; the row length case below divides the
        // same value by the pixel size.
        if (AdapterOwned(h)) return AdapterGetBitMapAttr(h->store, 2);
        return static_cast<const PlaneRecord*>(h->store)->bytesPerRow;
    case kAttrAlphaData:
    case kAttrMaskData: {
        if (h->kind == kColorBitmap) return 0;
        if (!AdapterOwned(h)) return reinterpret_cast<uintptr_t>(static_cast<const PlaneRecord*>(h->store)->data);
        AdapterLockRecord rec{};
        // Locks only to learn the address and unlocks at once, so the caller gets the pointer with
        // no lock held. A refused lock gives 0.
        const uintptr_t lock = AdapterLockBitMap(h->store, 0, &rec);
        if (!lock) return 0;
        AdapterUnLockBitMap(lock);
        return reinterpret_cast<uintptr_t>(rec.pixels);
    }
    case kAttrRowLength:
        if (h->kind != kColorBitmap) return 0;
        if (AdapterOwned(h)) {
            const DisplayAdapter* a = GetDisplayAdapter();
            const uint32_t bpp = a ? PixelFormatBytes(a->pixelFormat) : 0;
            return bpp ? AdapterGetBitMapAttr(h->store, 2) / bpp : 0;
        } else {
            const auto* bm = static_cast<const OSBitmap*>(h->store);
            return bm->bytesPerPixel ? bm->bytesPerRow / bm->bytesPerPixel : 0;
        }
    case kAttrPixelFormat:
        if (h->kind != kColorBitmap) return 0;
        if (AdapterOwned(h)) {
            const DisplayAdapter* a = GetDisplayAdapter();
            return a ? a->pixelFormat : 0;
        }
        return static_cast<const OSBitmap*>(h->store)->format;
    case kAttrPixelPointer:
        if (h->kind != kColorBitmap || AdapterOwned(h)) return 0;
        // Must stay with the return below: once the bare pointer is out, the stamp says nothing
        // about writes. This cannot be undone, and from then on BitmapWriteStamp gives 0 and
        // BitmapKnownZero false.
        MarkStoreUntracked(static_cast<const OSBitmap*>(h->store));
        return reinterpret_cast<uintptr_t>(static_cast<const OSBitmap*>(h->store)->pixels);
    default: return 0;
    }
}

uint64_t BitmapWriteStamp(const BitmapHandle* h) {
    // The kind and owner tests come before the cast, since only a software colour store is an
    // OSBitmap.
    if (!h || !h->store || h->kind != kColorBitmap || AdapterOwned(h)) return 0;
    const auto* bm = static_cast<const OSBitmap*>(h->store);
    if (bm->untracked.load(std::memory_order_relaxed)) return 0;
    return bm->stamp.load(std::memory_order_relaxed);
}

bool BitmapKnownZero(const BitmapHandle* h) {
    const uint64_t stamp = BitmapWriteStamp(h);
    // The test for a non-zero stamp is needed: an untracked store reads as 0, which would match
    // the zeroStamp of a store never known to be zero. A store made with stamp 7 and zeroStamp 7
    // stops matching once a write lock gives it 8.
    return stamp && stamp == static_cast<const OSBitmap*>(h->store)->zeroStamp;
}

bool BitmapsBothZero(const BitmapHandle* a, const BitmapHandle* b) {
    // Both calls have to come first, as they establish that each handle holds a software colour
    // store, which the casts rely on.
    return BitmapKnownZero(a) && BitmapKnownZero(b) &&
           static_cast<const OSBitmap*>(a->store)->format == static_cast<const OSBitmap*>(b->store)->format;
}

void MarkStoreUntracked(const OSBitmap* store) {
    if (store) store->untracked.store(true, std::memory_order_relaxed);
}

uintptr_t GetBitmapStoreAttr(void* store, uint32_t attr) {
    if (!store) return 0;
    if (AdapterHasCaps(kAdapterOwnsBitmaps)) return AdapterGetBitMapAttr(store, attr);
    // Reads the first word before the record type is known, so kind must stay the first member of
    // both OSBitmap and PlaneRecord.
    const uint32_t kind = *static_cast<const uint32_t*>(store);
    int32_t w, hh;
    if (kind == kColorBitmap) {
        w = static_cast<const OSBitmap*>(store)->width;
        hh = static_cast<const OSBitmap*>(store)->height;
    } else {
        w = static_cast<const PlaneRecord*>(store)->width;
        hh = static_cast<const PlaneRecord*>(store)->height;
    }
    // The numbering differs from QueryBitmapAttr: height is 1 here and 14 there.
    if (attr == 0) return static_cast<uint32_t>(w);
    if (attr == 1) return static_cast<uint32_t>(hh);
    return 0;
}

uint32_t AdapterHasVideoBitmaps(uint32_t features) {
    if (!AdapterHasCaps(kAdapterVideoBitmaps)) return 0;
    return QueryAdapterFeatures(features);
}

// The extra word serves as a done mark, so the adapter's method runs at most once per bitmap, and
// not at all when allocation already left a non-zero word. An emulated video bitmap is only
// marked.
void InvokeVideoBitmapMethod(BitmapHandle* h) {
    if (!h || !h->video || h->extra != 0) return;
    if (h->owner == StoreOwner::AdapterVideo && AdapterHasCaps(kAdapterVideoBitmaps))
        AdapterDoVideoBitMapMethod(h->store, 1, 1);
    h->extra = 1;
}

// --- locking ---

namespace {

uintptr_t LockAdapterStore(void* store, uint32_t flags, LockInfo* li) {
    AdapterLockRecord rec{};
    // The adapter's lock handle is kept in ok, and the adapter field tells UnlockBitmapPixels to
    // pass it back. The record is read only after the lock has succeeded.
    li->ok = AdapterLockBitMap(store, flags & kLockRead, &rec);
    if (!li->ok) return 0;
    li->adapter = 1;
    const DisplayAdapter* a = GetDisplayAdapter();
    li->pixels = rec.pixels;
    li->modulo = rec.modulo;
    li->width = rec.width;
    li->height = rec.height;
    li->format = a ? a->pixelFormat : 0;
    li->bytesPerPixel = PixelFormatBytes(li->format);
    return li->ok;
}

}  // namespace

uintptr_t LockBitmapStore(void* store, uint32_t flags, LockInfo* li) {
    // Cleared before any early return, so a failed lock leaves a LockInfo that UnlockBitmapPixels
    // ignores, and a reused one carries no raw or adapter mark from its last lock.
    li->ok = 0;
    li->raw = 0;
    li->adapter = 0;
    if (!store) return 0;
    if (AdapterHasCaps(kAdapterOwnsBitmaps)) return LockAdapterStore(store, flags, li);
    const uint32_t kind = *static_cast<const uint32_t*>(store);
    if (kind == kColorBitmap) {
        OSLockBitmap(static_cast<OSBitmap*>(store), li, flags);
        return li->ok;
    }
    if (kind != kAlphaChannel && kind != kMask) return 0;
    const auto* rec = static_cast<const PlaneRecord*>(store);
    li->pixels = rec->data;
    li->modulo = rec->bytesPerRow;
    li->width = rec->width;
    li->height = rec->height;
    // With a pixel size of 1, modulo counts bytes, for masks too, although a mask byte holds eight
    // pixels.
    li->bytesPerPixel = 1;
    li->format = kind == kAlphaChannel ? ALPHA8 : MASK1;
    li->ok = li->raw = 1;
    return 1;
}

uintptr_t LockBitmapPixels(BitmapHandle* h, uint32_t flags, LockInfo* li) {
    li->ok = 0;
    li->raw = 0;
    li->adapter = 0;
    if (!h || !h->store) return 0;
    if (AdapterOwned(h)) return LockAdapterStore(h->store, flags, li);
    // Software planes get only pixels, modulo and the lock marks here; format, pixel size, width
    // and height keep what the LockInfo held before. Take the size from the handle.
    if (h->kind == kAlphaChannel || h->kind == kMask) {
        const auto* rec = static_cast<const PlaneRecord*>(h->store);
        li->pixels = rec->data;
        li->modulo = rec->bytesPerRow;
        li->ok = li->raw = 1;
        return 1;
    }
    if (h->kind != kColorBitmap) return 0;
    OSLockBitmap(static_cast<OSBitmap*>(h->store), li, flags);
    return li->ok;
}

void UnlockBitmapPixels(LockInfo* li) {
    // A LockInfo that is not locked is left alone, and ok is cleared at the end, so a second
    // unlock does nothing.
    if (!li || !li->ok) return;
    if (li->adapter)
        AdapterUnLockBitMap(li->ok);
    else if (!li->raw)
        OSUnlockBitmap(li);
    li->ok = 0;
    li->adapter = 0;
}

uint32_t ReadLockedPixel(const LockInfo* li, int32_t x, int32_t y) {
    // Neither x nor y is checked against the lock's size. With a modulo of 8, pixel (3, 2) has
    // index 3 + 2 * 8 = 19, which is byte 76 at 4 bytes per pixel.
    const size_t index = static_cast<size_t>(x) + static_cast<size_t>(y) * li->modulo;
    const uint8_t* p = li->pixels + index * li->bytesPerPixel;
    uint32_t v;
    switch (PixelFormatBytes(li->format)) {
    case 2: {
        uint16_t w;
        std::memcpy(&w, p, 2);
        v = w;
        break;
    }
    // Three-byte pixels are put together with the first byte highest, so 12 34 56 in hex gives
    // 0x123456 on any machine. The 2- and 4-byte cases copy the value in the machine's own byte
    // order.
    case 3: v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; break;
    case 4: std::memcpy(&v, p, 4); break;
    default: return 0;
    }
    return PixelToARGB(v, li->format, false) & 0xFFFFFF;
}

}  // namespace tb::gfx
