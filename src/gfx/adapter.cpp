/*
 * Keeps the process's one adapter pointer and forwards bitmap and drawing calls to its entry
 * points. The forwarding functions get the adapter from Callable and test the single entry before
 * calling it, so they can be used with no adapter installed and then do nothing or return zero.
 * QueryAdapterFeatures and AdapterColor work from the adapter's capability words instead of
 * calling it.
 */
#include "gfx/adapter.h"

namespace tb::gfx {

namespace {
// One per process: at most one display adapter plug-in is installed.
DisplayAdapter* gAdapter = nullptr;

// The adapter when its entry points may be called (kind 2 plug-ins are
// loaded but never called on this platform).
DisplayAdapter* Callable() { return gAdapter && gAdapter->kind != 2 ? gAdapter : nullptr; }
}  // namespace

DisplayAdapter* GetDisplayAdapter() { return gAdapter; }
// Only the pointer is kept, so the caller's table must stay alive as long as it is installed; null
// removes it.
void SetDisplayAdapter(DisplayAdapter* adapter) { gAdapter = adapter; }

bool AdapterHasCaps(uint32_t capBits) { return gAdapter && (gAdapter->caps & capBits) == capBits; }

void* AdapterAllocBitMap(uint32_t kind, int32_t w, int32_t h, uint32_t clear, const AdapterTag* tags) {
    DisplayAdapter* a = Callable();
    // A null result can mean no adapter, no entry or a refused allocation; callers can't tell
    // these apart.
    return a && a->AllocBitMap ? a->AllocBitMap(kind, w, h, clear, tags) : nullptr;
}

void AdapterFreeBitMap(void* store) {
    if (DisplayAdapter* a = Callable(); a && a->FreeBitMap) a->FreeBitMap(store);
}

uintptr_t AdapterLockBitMap(void* store, uint32_t readOnly, AdapterLockRecord* out) {
    DisplayAdapter* a = Callable();
    // When no call is made, 0 comes back and *out is left unfilled, so test the handle before
    // reading the record.
    return a && a->LockBitMap ? a->LockBitMap(store, readOnly, out, nullptr) : 0;
}

void AdapterUnLockBitMap(uintptr_t handle) {
    if (DisplayAdapter* a = Callable(); a && a->UnLockBitMap) a->UnLockBitMap(handle);
}

uintptr_t AdapterGetBitMapAttr(void* store, uint32_t attr) {
    DisplayAdapter* a = Callable();
    // An attribute whose value is 0 looks the same as an adapter that could not be asked.
    return a && a->GetBitMapAttr ? a->GetBitMapAttr(store, attr, nullptr) : 0;
}

void AdapterFreeVideoBitMap(void* store) {
    if (DisplayAdapter* a = Callable(); a && a->FreeVideoBitMap) a->FreeVideoBitMap(store);
}

void AdapterDoVideoBitMapMethod(void* store, uint32_t method, uint32_t arg) {
    if (DisplayAdapter* a = Callable(); a && a->DoVideoBitMapMethod) a->DoVideoBitMapMethod(store, method, arg);
}

void AdapterBltBitMap(void* src, void* dst, BlitParams* params, uint32_t mode) {
    // The trailing null is an absent tag list, and the entry's result is dropped.
    if (DisplayAdapter* a = Callable(); a && a->BltBitMap) a->BltBitMap(src, dst, params, mode, nullptr);
}

void AdapterRectFill(void* store, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, uint32_t mode) {
    if (DisplayAdapter* a = Callable(); a && a->RectFill) a->RectFill(store, x, y, w, h, colour, mode, nullptr);
}

void AdapterWritePixel(void* store, int32_t x, int32_t y, uint32_t colour, uint32_t mode) {
    if (DisplayAdapter* a = Callable(); a && a->WritePixel) a->WritePixel(store, x, y, colour, mode, nullptr);
}

void AdapterLine(void* store, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, uint32_t mode) {
    if (DisplayAdapter* a = Callable(); a && a->Line) a->Line(store, x1, y1, x2, y2, colour, mode, nullptr);
}

const void* AdapterReadVideoPixels(void* store, uint32_t* hasAlpha, uint32_t* format) {
    DisplayAdapter* a = Callable();
    // On this return hasAlpha and format are not written, so callers should look at them only
    // after getting pixels.
    if (!a || !a->ReadVideoPixels || !store) return nullptr;
    // An adapter that leaves the format word alone gives its bitmaps' format.
    uint32_t alphaWord = 0, formatWord = a->pixelFormat;
    // The adapter answers through pointers to these two locals, which are valid only during the
    // call. The pair with tag 0 ends the list.
    const AdapterTag tags[] = {{1, reinterpret_cast<uintptr_t>(&alphaWord)},
                               {2, reinterpret_cast<uintptr_t>(&formatWord)}, {0, 0}};
    const void* pixels = a->ReadVideoPixels(store, tags);
    if (hasAlpha) *hasAlpha = alphaWord;
    if (format) *format = formatWord;
    return pixels;
}

void FreeAdapterVideoPixels(const void* pixels) {
    if (!pixels) return;
    // The buffer is the adapter's own, so it goes back through the adapter's entry; the cast is
    // needed because that entry takes a non-const pointer.
    if (DisplayAdapter* a = Callable(); a && a->FreeVideoPixels) a->FreeVideoPixels(const_cast<void*>(pixels));
}

void* AllocAdapterBitmap(int32_t w, int32_t h, uint32_t flags, uintptr_t* extra, const void* tags) {
    DisplayAdapter* a = Callable();
    // The entry alone is not enough: the capability bit for video bitmaps must be set as well.
    if (!a || !a->AllocVideoBitMap || !(a->caps & kAdapterVideoBitmaps)) return nullptr;
    return a->AllocVideoBitMap(w, h, flags, extra, tags);
}

uint32_t QueryAdapterFeatures(uint32_t requested) {
    if (!gAdapter) return 0;
    // Adapter bits are translated one by one into the request's numbering. Capability word 18
    // offers 8 and 32, and video features 5 add 4 and 64, so a request for 24 is answered with 8.
    uint32_t offered = 0;
    if (gAdapter->caps & kAdapterVideoBitmaps) offered |= 8;
    if (gAdapter->caps & 2) offered |= 32;
    const uint32_t vf = gAdapter->videoFeatures;
    if (vf & 1) offered |= 4;
    if (vf & 2) offered |= 16;
    if (vf & 4) offered |= 64;
    if (vf & 8) offered |= 128;
    return requested & offered;
}

uint32_t AdapterColor(uint32_t argb) {
    if (!AdapterHasCaps(kAdapterInvertedAlpha)) return argb;
    const uint32_t a = argb >> 24;
    // Only the top byte changes: with inverted alpha, 0x40112233 becomes 0xBF112233.
    return (a == 0 ? 255u : 255u - a) << 24 | (argb & 0xFFFFFF);
}

}  // namespace tb::gfx
