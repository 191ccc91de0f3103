// Waiting for the window system before presentable pixels are written.
//
// A presentation from presentable memory may return while the window system
// still copies the pixels. Stores freed with `release` (the presentable
// memory hooks' release) call `wait` with their pixel pointer before every
// lock that may write and before the pointer goes out unlocked, so nothing
// is drawn into a frame that is still being shown.
#pragma once

#include "gfx/bitmap.h"

namespace tb::gfx {

// Set by the window system (main thread); null `wait` unsets it.
void SetPresentableWriteWait(void (*release)(void*), void (*wait)(void*));

// True when every write to the bitmap's pixels waits as above: a software
// colour store of presentable memory whose pixel pointer never went out
// unlocked. Presentations of other bitmaps wait for the copy themselves.
bool PresentableWritesAwaited(const BitmapHandle* h);

}  // namespace tb::gfx
