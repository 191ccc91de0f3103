// Byte-level work on alpha channels and masks that the effects need and the
// graphics core has no single call for. Every routine clips against both
// planes, so a bad rectangle cannot write outside a plane.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "gfx/bitmap_lock.h"

namespace tb::fx {

// A locked alpha channel or mask: data, bytes per row and size. Unlocks
// when it goes out of scope; ok() is false when the plane is missing or
// could not be locked.
class PlaneLock {
public:
    explicit PlaneLock(gfx::BitmapHandle* plane);
    bool ok() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }
    uint32_t bytesPerRow() const { return bpr_; }
    int32_t width() const { return w_; }
    int32_t height() const { return h_; }

private:
    gfx::BitmapLock lock_;  // not copyable, so neither is PlaneLock
    uint8_t* data_ = nullptr;
    uint32_t bpr_ = 0;
    int32_t w_ = 0, h_ = 0;
};

// Points a kernel record's transparency planes at locked planes: the masks
// when both are locked, else the alpha channels when both are, else none.
// The record has the fields srcMask, destMask, srcAlpha, destAlpha and their
// ...BytesPerRow counterparts.
template <class Record>
void SetRecordPlanes(Record* rec, const PlaneLock& srcMask, const PlaneLock& destMask, const PlaneLock& srcAlpha,
                     const PlaneLock& destAlpha) {
    if (srcMask.ok() && destMask.ok()) {
        rec->srcMask = srcMask.data();
        rec->destMask = destMask.data();
        rec->srcMaskBytesPerRow = int32_t(srcMask.bytesPerRow());
        rec->destMaskBytesPerRow = int32_t(destMask.bytesPerRow());
    } else if (srcAlpha.ok() && destAlpha.ok()) {
        rec->srcAlpha = srcAlpha.data();
        rec->destAlpha = destAlpha.data();
        rec->srcAlphaBytesPerRow = int32_t(srcAlpha.bytesPerRow());
        rec->destAlphaBytesPerRow = int32_t(destAlpha.bytesPerRow());
    }
}

// Sets (value true) or clears the mask bits of a rectangle, whole bytes at
// a time.
void FillMaskBits(gfx::BitmapHandle* mask, int32_t x, int32_t y, int32_t w, int32_t h, bool value);
void FillPlaneRect(gfx::BitmapHandle* alpha, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value);
// Every byte of the plane's rows, padding included.
void FillWholePlane(gfx::BitmapHandle* alpha, uint8_t value);
// 255 where the mask bit is set; elsewhere 0, or unchanged with onlySet.
void CopyMaskToAlpha(gfx::BitmapHandle* mask, int32_t sx, int32_t sy, gfx::BitmapHandle* alpha, int32_t dx,
                     int32_t dy, int32_t w, int32_t h, bool onlySet);
// Copies bytes (only the non-zero ones with nonZeroOnly).
void CopyAlphaRect(gfx::BitmapHandle* src, int32_t sx, int32_t sy, gfx::BitmapHandle* dst, int32_t dx, int32_t dy,
                   int32_t w, int32_t h, bool nonZeroOnly);

}  // namespace tb::fx
