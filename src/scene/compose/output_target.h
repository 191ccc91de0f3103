// What the graphics output services read of the current display. The display
// records live in the display subsystem; everything here reaches them through
// this one table, which the display library fills when it opens. Unset
// entries answer as if no display existed: no current display, output to the
// display itself, no layers, no double buffering.
//
// Main thread only.
#pragma once

namespace tb::gfx {
struct BitmapHandle;
}

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::display {

using gfx::BitmapHandle;

struct ClipRegion;

// Output types (what drawing of the current display goes to).
enum OutputKind : uint32_t {
    kOutBGPic = 1,          // layers mode of a background-picture selection
    kOutBrush = 3,          // colour pixels of a selected target, or the back buffer
    kOutDisplay = 21,       // the display itself
    kOutMask = 28,
    kOutAlphaChannel = 30,
};

// What TransformPlanes is asked to do: transform the planes of a width x
// height image at (x, y) by the 2x2 matrix {m11, m12, m21, m22} about the
// anchor (two fractions of the size), as the display tags transform an
// image drawn with them.
struct PlaneTransform {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    const double* matrix = nullptr;
    const double* anchor = nullptr;
};
// The new planes (null where the source had none; the caller owns them) and
// the transformed image's position and size.
struct TransformedPlanes {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
};

struct OutputDisplayLink {
    // The current display record, nullptr before the first display.
    void* (*currentDisplay)() = nullptr;
    uint32_t (*outputType)(void* display) = nullptr;
    // Double buffering is on (its flag, not a parked state).
    bool (*doubleBuffered)(void* display) = nullptr;
    // The selected target is a frame of an anim.
    bool (*animSelected)(void* display) = nullptr;
    bool (*layersOn)(void* display) = nullptr;
    // Adds a layer's rectangle to the display's dirty-rectangle list.
    void (*addLayerDirtyRect)(void* display, void* layer) = nullptr;
    // Size of the current background picture (the layer owner); false when
    // there is none.
    bool (*pictureSize)(void* display, int32_t* width, int32_t* height) = nullptr;
    // The active clip region of the current background picture, and of the
    // display's own picture (they differ while the output is selected into a
    // target).
    ClipRegion* (*activeClipRegion)(void* display, bool ownPicture) = nullptr;
    void (*setActiveClipRegion)(void* display, bool ownPicture, ClipRegion* region) = nullptr;
    // Moves the display's text cursor and sets its margins.
    void (*setTextArea)(void* display, int32_t cursorX, int32_t cursorY, int32_t left, int32_t right) = nullptr;
    // The mask and size of a brush (found also when hidden); 0 or the
    // lookup error.
    ErrorCode (*brushMask)(const kernel::ObjectID* id, BitmapHandle** mask, int32_t* width,
                           int32_t* height) = nullptr;
    // A layer frame still uses the region (it must then stay alive).
    bool (*layerUsesClipRegion)(const ClipRegion* region) = nullptr;
    // Sprites drawn with the region are refreshed and forget it.
    void (*refreshSpritesUsingClipRegion)(const ClipRegion* region) = nullptr;
    // Clears the region from every layer (library close).
    void (*unlinkClipRegionFromLayers)(const ClipRegion* region) = nullptr;
    // Transforms planes as the display tags do; 0 or the error of the
    // transform. Unset: nothing can be transformed (ERR_TFIMAGE).
    ErrorCode (*transformPlanes)(const PlaneTransform& request, TransformedPlanes* out) = nullptr;
};

OutputDisplayLink& GetOutputDisplayLink();

void* CurrentOutputDisplay();
uint32_t CurrentOutputType();  // kOutDisplay without a display
bool CurrentDoubleBuffered();
bool CurrentAnimSelected();
bool CurrentLayersOn();
// The current picture's size; false (0 x 0) without one.
bool CurrentPictureSize(int32_t* width, int32_t* height);

// The error of commands that must not run while the current display's output
// is redirected into a brush, mask or alpha channel (0 when it is not):
// ERR_ENDDOUBLEBUFFER, ERR_SELECTANIM, ERR_SELECTBRUSH, ERR_SELECTMASK or
// ERR_SELECTALPHACHANNEL.
ErrorCode CheckOutputNotRedirected();

// Lets special positions without a reference size (ResolveX, ResolveY) be
// resolved against the current picture, or its active clip region.
void InstallOutputReference();

}  // namespace tb::display
