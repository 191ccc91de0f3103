// Pointer images: mouse-pointer shapes made from a brush, a sprite frame or
// one of the standard pointers; a display shows one at a time. Freeing one
// that a display still shows only marks it orphaned (unfindable); it goes
// when SetPointer finds no display showing it any more.
//
// Main thread only.
#pragma once

namespace tb::gfx {
struct BitmapHandle;
}

#include <cstdint>

#include "common/error_codes.h"
#include "scene/records/pointer_record.h"
#include "kernel/object_registry.h"

namespace tb::output {

using gfx::BitmapHandle;


// The pointer size of the platform.
inline constexpr int32_t kStandardPointerSize = 16;

display::PointerImage* FirstPointerImage();
ErrorCode RegisterPointerImageList();
// 0, ERR_FINDARRAY or ERR_FINDPOINTER (id as error number); orphaned images
// are never found.
ErrorCode FindPointerImage(const kernel::ObjectID* id, display::PointerImage** out);
ErrorCode FreePointerObject(const kernel::ObjectID* id, int32_t report);
ErrorCode RemovePointerImage(const kernel::ObjectID* id);
void FreeAllPointerImages();
// A hot-spot coordinate: negative gives the middle, size or more the last pixel.
int32_t ResolveHotSpot(int32_t hot, int32_t size);

// What a new pointer image is made of: a standard pointer (no bitmap), or
// the planes of a brush or sprite frame with a hot spot (as ResolveHotSpot
// reads it).
struct PointerImageSource {
    int32_t kind = display::STDPTR_CUSTOM;
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    int32_t width = kStandardPointerSize, height = kStandardPointerSize;
    int32_t hotX = -1, hotY = -1;
};
// Makes and appends a pointer image numbered id->id (0: automatic).
// ERR_MEM or the platform's error making the pointer.
ErrorCode CreatePointerObject(const kernel::ObjectID* id, const PointerImageSource& source, display::PointerImage** out);
// The current display shows the image; orphaned images no display shows
// any more are freed.
void ShowPointerImage(display::PointerImage* image);
// Hides or shows the pointer of the current display.
void SetPointerVisible(bool visible);
// Moves the pointer of the current display (special positions resolved
// against the pointer's size; display coordinates are scaled).
void MovePointerTo(int32_t x, int32_t y);

}  // namespace tb::output
