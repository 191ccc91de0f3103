// Operations several effect families share: drawing one rectangle of the
// new picture over the old one without flicker, turning a 1-bit shape into
// an alpha plane, the coverage plane of the new picture, canvas set-up for
// the fading and pixel-kernel effects, the layers beneath a layer, the
// page-roll kernel on two locked bitmaps, and the re-rendering of pictures
// that a layer transition stands for.
//
// Main thread only. None of them keeps state of its own.
#pragma once

#include <cstdint>

#include "fx/fx_context.h"

namespace tb::gfx {
struct RollRecord;
}
namespace tb::layers {
struct tbLayer;
}

namespace tb::fx {

// Shows the rectangle (sx, sy, w, h) of the new picture at (dx, dy) seen
// through the shape mask and shape alpha (either may be null). Outside
// layer mode it is composed in `work` (at least w x h) over the same
// rectangle of `under` and reaches the destination in one blit; in layer
// mode it goes into the canvas at (dx - x, dy - y) with pieceFlags.
struct FXPieceRequest {
    gfx::BitmapHandle* newPicture = nullptr;
    int32_t sx = 0, sy = 0;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
    int32_t srcW = 0, srcH = 0;
    uint32_t pieceFlags = 0;
    gfx::BitmapHandle* under = nullptr;
    gfx::BitmapHandle* shapeMask = nullptr;
    gfx::BitmapHandle* work = nullptr;
    gfx::BitmapHandle* shapeAlpha = nullptr;
};
void ComposeFXPiece(FXContext* ctx, const FXPieceRequest& request);

// Fills dstAlpha row by row from a 1-bit shape (most significant bit
// first): the source alpha byte where the bit is set (invert: where it is
// clear), 0 elsewhere. Each plane advances by its own bytes per row.
void BuildShapeAlpha(const uint8_t* shapeMask, uint32_t maskBytesPerRow, uint8_t* dstAlpha, uint32_t dstBytesPerRow,
                     const uint8_t* srcAlpha, uint32_t srcBytesPerRow, int32_t width, int32_t height, bool invert);

// A new width x height alpha channel: 255 where the mask is set and 0
// elsewhere; else a copy of the alpha; else 255. nullptr when it cannot be
// made.
gfx::BitmapHandle* MakeCoverageAlpha(gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha, int32_t width,
                                     int32_t height);

// The coverage plane of the new picture and the canvas alpha, as the pixel
// kernels address them.
struct KernelFXPlanes {
    gfx::BitmapHandle* coverage = nullptr;  // owned by the effect
    uint8_t* coveragePixels = nullptr;
    uint32_t coverageBytesPerRow = 0;
    uint8_t* canvasAlphaPixels = nullptr;
    uint32_t canvasAlphaBytesPerRow = 0;
};
// WATER and STRUDEL in layer mode. 0 or ERR_MEM.
ErrorCode PrepareKernelFXPlanes(FXContext* ctx, KernelFXPlanes* out);
// CROSSFADE in layer mode: the new picture into the canvas, then the
// coverage plane. 0 or ERR_MEM.
ErrorCode PrepareCrossfadeLayer(FXContext* ctx, KernelFXPlanes* out);
// FADE and BLEND in layer mode: the coverage plane; fill 0 copies it over
// the canvas alpha, fill 1 fills the canvas with the colour in `parameter`.
ErrorCode PrepareFadeLayer(FXContext* ctx, int32_t fill, KernelFXPlanes* out);

// One layer beneath another: the layer, its shown frame's rectangle and its
// source planes.
struct LayerBelowRecord {
    layers::tbLayer* layer = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    bool operator==(const LayerBelowRecord&) const = default;
};
// Visible layers below `layer` whose shown frames overlap its shown frame
// (inclusive corners), from the bottom up; records (room for the count) may
// be null. Returns the count.
int32_t CollectLayersBelow(image::BGPicNode* bgpic, layers::tbLayer* layer, LayerBelowRecord* records);

// 1 when a visible layer that an asynchronous drawing object draws into
// lies below `layer` and overlaps it.
int32_t HasAsyncLayerBelow(image::BGPicNode* bgpic, layers::tbLayer* layer);

// Locks src for reading and dst for writing, fills the record's pixel
// fields and runs the page-roll kernel when both locks succeeded; unlocks
// both in every case.
void RollFXPixels(gfx::BitmapHandle* src, gfx::BitmapHandle* dst, gfx::RollRecord* rec);

// Re-renders the pictures of a `bgpicEmu` run that changed: bit 1 the
// current output picture into oldImage, bit 2 the emulated picture into
// newImage. Returns the bits done.
uint32_t RefreshFXImages(FXContext* ctx, uint32_t which);

}  // namespace tb::fx
