// Brush objects and the brush list: an off-screen image owned by the
// script (a colour bitmap with an optional mask or alpha channel), its
// lookup with copy-on-write, creation, deep copy, freeing (a brush a layer
// still shows is only hidden), the hardware-bitmap upkeep and the `brush`
// library opener.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "scene/pictures/bgpic.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct DisplayRecord;
}

namespace tb::image {

// Lookup flags beyond kernel::LookupFlags.
inline constexpr uint32_t BRUSH_RASTERONLY = 8;
inline constexpr uint32_t BRUSH_HARDWAREOK = 16;

// Key colours with a meaning of their own.
inline constexpr uint32_t kNoKeyColor = 0xFFFFFFFFu;
inline constexpr uint32_t kKeyMaskCreated = 0xAFC0DE;
inline constexpr uint32_t kKeyMaskFromLayer = 0x123456;

struct BrushNode {
    kernel::ObjectHeader header;  // type 3
    ImageHandle* image = nullptr;
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t width = 0, height = 0;
    int32_t rowLength = 0;
    int32_t locked = 0;
    int32_t hidden = 0;
    uint32_t transparentColor = kNoKeyColor;
    int32_t transformedVector = 0;
    int32_t kind = 0;  // 0 raster, 1 vector
    int32_t sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
    int32_t hardware = 0;
    uint32_t hardwarePlanes = 0;  // bit 0 key colour or mask, bit 1 alpha channel
    ObjectID hardwareDisplayId;
    display::DisplayRecord* hardwareDisplay = nullptr;
    uint32_t* readBack = nullptr;  // ARGB copy while the display is re-created
    void* loader = nullptr;        // PluginRecord of the loader plug-in

    BrushNode* Next() const { return reinterpret_cast<BrushNode*>(header.next); }
};

BrushNode* FirstBrush();
// Whether some brush in the list is hidden.
bool AnyHiddenBrush();
// A brush the script freed while a layer still shows it: numbered 0 (no
// longer found) and hidden until the purge.
void HideFreedBrush(BrushNode* node);
// The most recently made brush of this identity, hidden or not; nullptr when none.
BrushNode* FindLatestBrushNode(const ObjectID& id);

// What a new brush node starts with.
struct NewBrush {
    int32_t kind = 0;  // 0 raster, 1 vector
    int32_t width = 0, height = 0, rowLength = 0;
    int32_t transformedVector = 0;
    ImageHandle* image = nullptr;
    gfx::BitmapHandle* bitmap = nullptr;
    uint32_t transparentColor = kNoKeyColor;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    const ObjectID* displayId = nullptr;  // the display a hardware brush belongs to
};

// Appends a new node; image, bitmap, mask and alpha pass to it on success
// only. An automatic id ({0, non-null}) gets the node's address, stored back
// into *id. ERR_MEM.
ErrorCode AddBrush(ObjectID* id, const NewBrush& brush, BrushNode** out);
// The checks of the commands' lookup without the copy for layers: for
// readers, and for modifying lookups that pass LOOKUP_NOCOPYONWRITE.
// FindBrush (scene/layers/shown_objects.h) gives the layers that show a
// brush about to change a copy first.
ErrorCode LookupBrush(const ObjectID* id, BrushNode** out, uint32_t flags);
void DestroyBrushNode(BrushNode* node);
ErrorCode RemoveBrushNode(const ObjectID* id);
ErrorCode CopyBrushNode(BrushNode* source, ObjectID* newId, int32_t hardware, display::DisplayRecord* display);
// The copy-on-write clone callback.
ErrorCode CloneBrushForLayers(void* brush, ObjectID* copyId);
int32_t GetBrushPlanes(const ObjectID* id, gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask,
                       gfx::BitmapHandle** alpha, int32_t* width, int32_t* height);
void FreeDisplayBrushes(display::DisplayRecord* display);
ErrorCode ReleaseDisplayBrushes(display::DisplayRecord* display);
ErrorCode RestoreDisplayBrushes(display::DisplayRecord* display);
void ClearBrushHardwareState(BrushNode* node, gfx::BitmapHandle* newBitmap);
// The display a hardware brush belongs to: with display-bound video bitmaps
// (adapter feature 32) the current display for {0, no handle}, else the one
// found, ERR_HWBMCLOSEDISP when it has no window; without that feature
// *out is null and the result 0.
ErrorCode GetHardwareBitmapDisplay(const ObjectID* id, display::DisplayRecord** out);
// The w x h rectangle at (x, y) of an image's ARGB pixels (row length
// imageWidth) and of its alpha channel (may be null). The whole image comes
// back unchanged; otherwise new copies (std::free the pixels). A rectangle
// outside the image: ERR_WRONGUSAGE; ERR_MEM, ERR_ALLOCALPHA.
ErrorCode CropImagePixels(const uint32_t* pixels, gfx::BitmapHandle* alpha, int32_t x, int32_t y, int32_t width,
                          int32_t height, int32_t imageWidth, int32_t imageHeight, const uint32_t** outPixels,
                          gfx::BitmapHandle** outAlpha);
// Makes the bitmaps of brushes loaded before a display existed (bitmap still
// null, source image kept). Stops at the first error.
ErrorCode RebuildBrushBitmaps(int32_t forceSoftware, int32_t deferDisplayBound);
void CloseBrushLibrary();

// Registers the brush list with the object registry (the library opener
// calls it). 0 or ERR_MEM.
ErrorCode RegisterBrushList();

}  // namespace tb::image
