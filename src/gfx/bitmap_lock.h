// A bitmap lock held for a scope, the RAII form of LockBitmapPixels and
// UnlockBitmapPixels.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"

namespace tb::gfx {

// A bitmap lock held for a scope: locks in the constructor (a null handle or
// a failed lock leaves it unlocked; ok() tells), unlocks in the destructor or
// at Unlock(). Not copyable: the lock belongs to one owner.
class BitmapLock {
public:
    BitmapLock() = default;
    explicit BitmapLock(BitmapHandle* h, uint32_t flags = 0) { Lock(h, flags); }
    ~BitmapLock() { UnlockBitmapPixels(&li_); }
    BitmapLock(const BitmapLock&) = delete;
    BitmapLock& operator=(const BitmapLock&) = delete;

    // Locks h (releasing a lock held before); false when it failed.
    bool Lock(BitmapHandle* h, uint32_t flags = 0) {
        UnlockBitmapPixels(&li_);
        return h && LockBitmapPixels(h, flags, &li_) != 0;
    }
    void Unlock() { UnlockBitmapPixels(&li_); }

    bool ok() const { return li_.ok != 0; }
    explicit operator bool() const { return ok(); }
    const LockInfo& info() const { return li_; }
    LockInfo& info() { return li_; }
    LockInfo* get() { return &li_; }
    uint8_t* pixels() const { return li_.pixels; }
    // Row length: pixels for a colour bitmap, bytes for an alpha or mask plane.
    uint32_t rowLength() const { return li_.modulo; }
    uint32_t bytesPerPixel() const { return li_.bytesPerPixel; }
    uint32_t format() const { return li_.format; }

private:
    LockInfo li_;
};

}  // namespace tb::gfx
