// The display adapter as the graphics core sees it: a table of entry points
// that a display-adapter plug-in fills. With no adapter installed (the
// default) every bitmap is a software one and every operation takes the
// software path. The plug-in host installs the table with SetDisplayAdapter.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::gfx {

struct BitmapHandle;

// Capability word bits.
constexpr uint32_t kAdapterVideoBitmaps = 16;
constexpr uint32_t kAdapterOwnsBitmaps = 32;
constexpr uint32_t kAdapterInvertedAlpha = 128;
constexpr uint32_t kAdapterVWait = 0x200;

// Drawing word bits: entry points that also serve ordinary adapter bitmaps.
constexpr uint32_t kDrawBlt = 1;
constexpr uint32_t kDrawBltMasked = 2;
constexpr uint32_t kDrawBltAlpha = 4;
constexpr uint32_t kDrawRectFill = 8;
constexpr uint32_t kDrawWritePixel = 16;
constexpr uint32_t kDrawLine = 32;

// BltBitMap mode bits.
constexpr uint32_t kBltSrcVideo = 1;
constexpr uint32_t kBltDstAdapter = 2;
constexpr uint32_t kBltDstVideo = 4;
constexpr uint32_t kBltSrcVideoFresh = 8;
constexpr uint32_t kBltDstOutputPlane = 16;

// A {tag, value} list ended by tag 0.
struct AdapterTag {
    uintptr_t tag;
    uintptr_t value;
};
constexpr uintptr_t kTagSourceStore = 1;
constexpr uintptr_t kTagData = 2;
constexpr uintptr_t kTagBytesPerRow = 3;

// What the adapter's LockBitMap fills.
struct AdapterLockRecord {
    uint8_t* pixels;
    uint32_t modulo;  // row length in pixels
    uint32_t reserved[2];
    int32_t width;
    int32_t height;
};

// The record handed to BltBitMap. Store pointers are pointer-sized.
struct BlitParams {
    int32_t sx, sy, dx, dy, w, h;
    uint32_t reserved[3];
    uintptr_t maskStore;
    uintptr_t alphaStore;
};

struct DisplayAdapter {
    const char* name = nullptr;   // the plug-in's name (GetAttribute's ATTRADAPTER)
    uint32_t kind = 0;            // 2: a plug-in whose entry points are never called
    uint32_t pixelFormat = 10;    // format of the adapter's bitmaps
    uint32_t caps = 0;
    uint32_t drawing = 0;
    uint32_t videoFeatures = 0;

    void* (*AllocBitMap)(uint32_t kind, int32_t w, int32_t h, uint32_t clear, const AdapterTag* tags) = nullptr;
    void (*FreeBitMap)(void* store) = nullptr;
    uintptr_t (*LockBitMap)(void* store, uint32_t readOnly, AdapterLockRecord* out, const AdapterTag* tags) = nullptr;
    void (*UnLockBitMap)(uintptr_t handle) = nullptr;
    uintptr_t (*GetBitMapAttr)(void* store, uint32_t attr, const AdapterTag* tags) = nullptr;
    void* (*AllocVideoBitMap)(int32_t w, int32_t h, uint32_t flags, uintptr_t* extra, const void* tags) = nullptr;
    void (*FreeVideoBitMap)(void* store) = nullptr;
    uint32_t (*DoVideoBitMapMethod)(void* store, uint32_t method, uint32_t arg) = nullptr;
    uint32_t (*BltBitMap)(void* src, void* dst, BlitParams* params, uint32_t mode, const AdapterTag* tags) = nullptr;
    uint32_t (*RectFill)(void* store, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, uint32_t mode,
                         const AdapterTag* tags) = nullptr;
    uint32_t (*WritePixel)(void* store, int32_t x, int32_t y, uint32_t colour, uint32_t mode,
                           const AdapterTag* tags) = nullptr;
    uint32_t (*Line)(void* store, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, uint32_t mode,
                     const AdapterTag* tags) = nullptr;
    // The pixels of a whole video bitmap, rows of its width, handed back
    // with FreeVideoPixels. Tag 1 points to a uint32_t set non-zero when the
    // pixels carry alpha, tag 2 to a uint32_t set to their pixel format.
    // Null when the adapter has none to give.
    void* (*ReadVideoPixels)(void* store, const AdapterTag* tags) = nullptr;
    void (*FreeVideoPixels)(void* pixels) = nullptr;
    // The plug-in host's hardware bitmap from ARGB pixels (the host fills
    // this entry, not the plug-in): ERR_NONE, ERR_MEM or ERR_BITMAP;
    // *fallback set when the caller must make a software bitmap instead.
    ErrorCode (*BuildARGBBitmap)(const uint32_t* pixels, int64_t keyColour, int32_t w, int32_t h, uint32_t modulo,
                           uint32_t alphaMode, uint32_t flags, BitmapHandle** out, BitmapHandle** alpha,
                           int* fallback) = nullptr;
};

// The active adapter or nullptr. Chosen before the first bitmap is made and
// kept for the life of the runtime.
DisplayAdapter* GetDisplayAdapter();
void SetDisplayAdapter(DisplayAdapter* adapter);

// True when an adapter is installed, callable (not kind 2) and has every bit
// of `capBits` in its capability word.
bool AdapterHasCaps(uint32_t capBits);

// Guarded calls: a missing entry point or a kind-2 adapter yields 0. The
// drawing entries answer nothing the core uses: they draw or they do not.
void* AdapterAllocBitMap(uint32_t kind, int32_t w, int32_t h, uint32_t clear, const AdapterTag* tags);
void AdapterFreeBitMap(void* store);
uintptr_t AdapterLockBitMap(void* store, uint32_t readOnly, AdapterLockRecord* out);
void AdapterUnLockBitMap(uintptr_t handle);
uintptr_t AdapterGetBitMapAttr(void* store, uint32_t attr);
void AdapterFreeVideoBitMap(void* store);
void AdapterDoVideoBitMapMethod(void* store, uint32_t method, uint32_t arg);
void AdapterBltBitMap(void* src, void* dst, BlitParams* params, uint32_t mode);
void AdapterRectFill(void* store, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, uint32_t mode);
void AdapterWritePixel(void* store, int32_t x, int32_t y, uint32_t colour, uint32_t mode);
void AdapterLine(void* store, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, uint32_t mode);

// The adapter's copy of a video bitmap's pixels (see ReadVideoPixels): the
// buffer, or null when there is no callable adapter or it gives none.
// Every buffer goes back through FreeAdapterVideoPixels.
const void* AdapterReadVideoPixels(void* store, uint32_t* hasAlpha, uint32_t* format);
void FreeAdapterVideoPixels(const void* pixels);

// The adapter's video bitmap of w x h through its AllocVideoBitMap entry, or
// nullptr. `extra` receives the adapter's word for the handle.
void* AllocAdapterBitmap(int32_t w, int32_t h, uint32_t flags, uintptr_t* extra, const void* tags);

// The requested feature bits that the adapter offers: 8 with video bitmaps;
// 32 with capability bit 2; 4, 16, 64, 128 from bits 1, 2, 4, 8 of its video
// feature word; 0 without an adapter.
uint32_t QueryAdapterFeatures(uint32_t requested);

// argb in the adapter's alpha convention: with inverted alpha, 0 becomes 255
// and any other a becomes 255 - a.
uint32_t AdapterColor(uint32_t argb);

}  // namespace tb::gfx
