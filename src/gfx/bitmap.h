// Bitmaps: colour bitmaps, 8-bit alpha channels and 1-bit masks behind one
// handle type. All drawing code reaches pixels through these operations:
// allocate, free, query an attribute, lock for a pointer and a layout, unlock.
//
// Layouts:
// - colour (software): height rows of the width rounded up to 4 pixels, in the
//   default pixel format; not cleared.
// - alpha channel: one byte per pixel, 0 transparent .. 255 opaque; rows of
//   (width + 3) & ~3 bytes.
// - mask: one bit per pixel, most significant bit first (pixel x is bit
//   7 - (x & 7) of byte x >> 3), a set bit is visible; rows of whole 16-bit
//   words: ((L + 15) >> 3) & ~1 bytes, L being the source bitmap's row length
//   when the mask is made for one, else the width.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "gfx/adapter.h"
#include "gfx/pixel_format.h"

namespace tb::gfx {

enum BitmapKind : uint32_t {
    kColorBitmap = 0,
    kAlphaChannel = 1,
    kMask = 2,
};

// Who made (and so frees and locks) a handle's store.
enum class StoreOwner : uint32_t {
    Software = 0,      // OSBitmap or PlaneRecord of this module
    Adapter = 1,       // the display adapter's AllocBitMap
    AdapterVideo = 2,  // the display adapter's video bitmap
};

struct BitmapHandle {
    // Records come from pools of their own (bitmaps are made and freed by
    // the ten thousand): plain new and delete use them.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* record) noexcept;
    uint32_t kind = 0;        // BitmapKind
    void* store = nullptr;    // the owner's record
    int32_t width = 0;        // as requested
    int32_t height = 0;
    uint32_t video = 0;       // 1 for a video bitmap
    uintptr_t extra = 0;      // a word for the owner
    StoreOwner owner = StoreOwner::Software;
};

// Software colour store. Every software store begins with its kind so that a
// raw store can be locked by itself.
struct OSBitmap {
    // Pooled, as handles are.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* record) noexcept;
    uint32_t kind;            // 0
    int32_t width;            // as requested, not padded
    int32_t height;
    uint8_t* pixels;
    uint32_t bytesPerRow;
    uint32_t bytesPerPixel;
    uint32_t format;
    // Frees the pixels (the presentable memory hooks, the small-buffer
    // pools, a zeroed buffer); null for pixels freed with std::free.
    void (*release)(void*) = nullptr;
    // See BitmapWriteStamp: taken anew at allocation and by every lock that
    // may write.
    std::atomic<uint64_t> stamp{0};
    // Set for good once the pixel pointer went out without a lock: writes
    // through it cannot be followed.
    mutable std::atomic<bool> untracked{false};
    // The stamp the store had when its pixels were all zero (0: never known).
    uint64_t zeroStamp = 0;
};

// Software alpha channel or mask.
struct PlaneRecord {
    // Pooled, as handles are.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* record) noexcept;
    uint32_t kind;            // 1 alpha, 2 mask
    int32_t width;            // 0 for a mask made over caller data
    int32_t height;
    uint8_t* data;
    uint32_t bytesPerRow;
    uint32_t external;        // 1: data belongs to the caller
    void (*release)(void*) = nullptr;  // frees data (null: std::free)
};

struct LockInfo {
    uint8_t* pixels = nullptr;
    uintptr_t ok = 0;         // non-zero while locked; an adapter's lock handle
    uint32_t format = 0;      // 0..13, 14 ALPHA8 or 15 MASK1 for raw planes
    uint32_t bytesPerPixel = 0;
    uint32_t modulo = 0;      // row length in pixels (planes: bytes per row)
    int32_t width = 0;
    int32_t height = 0;
    uint32_t raw = 0;         // 1 for a lock on an alpha or mask plane
    uint32_t adapter = 0;     // 1 when `ok` is the display adapter's lock handle
};

// Lock flag: a lock for reading only (passed on to the adapter).
constexpr uint32_t kLockRead = 1;

// AllocColorBitmap flag: a video bitmap of the display adapter.
constexpr uint32_t kAllocVideo = 8;
// AllocColorBitmap flag: a frame buffer that is put on a window often (a
// display's work and double buffers). Its pixels come from the presentable
// memory hooks when they are set, so the window system reads them without a
// copy; ordinary memory otherwise. Ignored for adapter bitmaps.
constexpr uint32_t kAllocPresentable = 16;
// AllocColorBitmap flag: pixels that start as zero (memory fresh from the
// system is taken as it comes, without a pass that clears it). Presentable
// stores start as zero too. Ignored for adapter bitmaps.
constexpr uint32_t kAllocZeroed = 32;

// Memory the window system can present without copying. `alloc` returns
// null or memory aligned to at least 64 bytes; `release` takes it back.
// Stores of at least kPresentableMinBytes use them; smaller ones do not pay
// for a segment. Set by the window system before displays open (main
// thread); a null alloc unsets them. A store keeps the release function it
// was made with.
struct PresentableMemory {
    void* (*alloc)(size_t bytes) = nullptr;  // memory cleared to zero
    void (*release)(void* memory) = nullptr;
};
inline constexpr size_t kPresentableMinBytes = 65536;
void SetPresentableMemory(const PresentableMemory& memory);

// Attribute numbers of QueryBitmapAttr.
enum BitmapAttr : uint32_t {
    kAttrWidth = 0,
    kAttrAlphaBytesPerRow = 1,
    kAttrMaskBytesPerRow = 2,
    kAttrAlphaData = 3,
    kAttrMaskData = 4,
    kAttrRowLength = 13,
    kAttrHeight = 14,
    kAttrVideo = 18,
    kAttrExtra = 19,
    kAttrStore = 20,
    kAttrPixelFormat = 21,
    kAttrEmulatedVideo = 22,
    kAttrPixelPointer = 23,
};

// The process-wide default pixel format, set by the platform from the
// screen's visual; unset (all bits one) until then.
constexpr uint32_t kPixelFormatUnset = 0xFFFFFFFFu;
uint32_t GetDefaultPixelFormat();
// The format new software bitmaps get: the default, or ARGB32 while unset.
uint32_t NewBitmapPixelFormat();
void SetDefaultPixelFormat(uint32_t format);

// Row sizes in bytes (0 when they would not fit a 32-bit row size).
size_t AlphaRowBytes(size_t width);
size_t MaskRowBytes(size_t rowLengthPixels);

// The largest bitmap made: 32767 pixels on a side (what X pixmaps and
// drawables can address) and 2^28 pixels in all (16384 x 16384, 1 GiB of
// 32-bit pixels), so that a forged size fails before gigabytes are filled.
inline constexpr int32_t kMaxBitmapSide = 32767;
inline constexpr int64_t kMaxBitmapPixels = int64_t(1) << 28;
// true when a bitmap of this size may be made (sizes of 0 are allowed).
constexpr bool BitmapSizeAllowed(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 && width <= kMaxBitmapSide && height <= kMaxBitmapSide &&
           width * height <= kMaxBitmapPixels;
}

// Allocation. All return nullptr on failure (bad size, out of memory, refused
// by the adapter), having freed what they had made. Negative sizes and sizes
// beyond the limits above fail.
BitmapHandle* AllocColorBitmap(int32_t width, int32_t height, uint32_t flags, const void* tags);
// A colour bitmap made of a buffer of width x height ARGB words (rows
// packed, 64-byte aligned, from std::aligned_alloc or std::malloc), which
// it then owns and frees: no copy. Only where the bitmap's own rows would
// hold the same bytes (a software store in a plain 4-byte format, a width
// that needs no row padding); otherwise null, and the buffer stays the
// caller's. CanAdoptARGBPixels asks the same without taking anything.
bool CanAdoptARGBPixels(const uint32_t* pixels, int32_t width, int32_t height);
BitmapHandle* AdoptARGBPixels(uint32_t* pixels, int32_t width, int32_t height);
BitmapHandle* AllocAlphaChannel(int32_t width, int32_t height, bool clear, uint8_t* data, uint32_t bytesPerRow);
BitmapHandle* AllocMask(BitmapHandle* source, int32_t width, int32_t height, bool clear, uint8_t* data,
                        uint32_t bytesPerRow);
BitmapHandle* AlphaChannelFromARGB(const uint32_t* pixels, int32_t width, int32_t height, uint32_t modulo);
BitmapHandle* CopyAlphaChannel(BitmapHandle* alpha, int32_t width, int32_t height);
void FreeColorBitmap(BitmapHandle* h);
void FreeAlphaChannel(BitmapHandle* h);
void FreeMask(BitmapHandle* h);

// Queries. Pointer-valued attributes (3, 4, 20, 23) come back as uintptr_t.
void* GetBitmapStore(const BitmapHandle* h);
uintptr_t QueryBitmapAttr(const BitmapHandle* h, uint32_t attr);
uintptr_t GetBitmapStoreAttr(void* store, uint32_t attr);
uint32_t AdapterHasVideoBitmaps(uint32_t features);
void InvokeVideoBitmapMethod(BitmapHandle* h);

// Locking. Returns li->ok (0 on failure). kLockRead marks a read-only lock.
// LockBitmapStore is the raw form: the argument is a store record (a kind 0
// store locks as a colour bitmap, kinds 1 and 2 as planes with format 14/15).
uintptr_t LockBitmapPixels(BitmapHandle* h, uint32_t flags, LockInfo* li);
uintptr_t LockBitmapStore(void* store, uint32_t flags, LockInfo* li);
void UnlockBitmapPixels(LockInfo* li);

// A number that changes whenever a software colour bitmap's pixels may
// have changed: a process-wide sequence number taken at allocation and again
// by every lock without kLockRead (so two bitmaps never share one). Equal
// non-zero stamps read at two times mean the pixels were not written in
// between. 0 when changes cannot be followed: no handle, a plane, an
// adapter's bitmap, or one whose pixel pointer went out without a lock.
uint64_t BitmapWriteStamp(const BitmapHandle* h);
// Marks a software colour store's changes as beyond following (its pixel
// pointer is handed to code that writes without locking).
void MarkStoreUntracked(const OSBitmap* store);
// true while every pixel of a bitmap is still the zero it was allocated with
// (kAllocZeroed or kAllocPresentable, no lock for writing since).
bool BitmapKnownZero(const BitmapHandle* h);
// true when copying a onto b would change nothing: both are known zero and
// share a pixel format.
bool BitmapsBothZero(const BitmapHandle* a, const BitmapHandle* b);

// The pixel at (x, y) of a locked colour bitmap as ARGB with alpha 0.
uint32_t ReadLockedPixel(const LockInfo* li, int32_t x, int32_t y);

// Platform hooks (software colour stores).
OSBitmap* OSAllocBitmap(int32_t width, int32_t height, uint32_t flags = 0);
int OSInitBitmap(BitmapHandle* h, const void* tags, uintptr_t* extra);
void OSFreeBitmap(OSBitmap* store);
void OSLockBitmap(OSBitmap* store, LockInfo* li, uint32_t flags = 0);
void OSUnlockBitmap(LockInfo* li);
uint32_t OSGetPixelDepth();

}  // namespace tb::gfx
