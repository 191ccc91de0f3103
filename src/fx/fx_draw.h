// How effects draw. Directly: pieces of the new image go to the display's
// output (or to the context's target bitmap) at the area's position. In
// layer mode: the layer's shown frame gets fresh planes for the run, the
// canvas, and pieces go into the canvas, which the layer compositor shows
// in place of the layer's image. The routines here hide the difference,
// present changed rectangles, prepare and restore the canvas, grab the
// composed screen, and hold small geometric helpers that families share.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "fx/fx_context.h"

namespace tb::layers {
struct tbLayer;
}

namespace tb::fx {

enum BlitFXFlags : uint32_t {
    BFX_ACCUMULATE = 1,   // mask pieces ORed in, alpha pieces copy only non-zero bytes
    BFX_THROUGH = 2,      // colour drawn through the source mask or alpha
    BFX_ERASE = 4,        // make the rectangle transparent instead of drawing
    BFX_NOPRESENT = 8,
    BFX_NOPROGRESS = 16,  // leave the progress planes alone
    BFX_PRESENTSCALED = 32,
    BFX_OPAQUE = 64,      // with BFX_ERASE: make the rectangle opaque instead
    // Set by BlitFXRect for PresentFXRect: the rectangle of the canvas was
    // just drawn from a piece without transparency of its own, so the canvas
    // is opaque there.
    BFX_PLAINPIECE = 128,
};

// Draws (or erases) one piece into canvas planes; see BlitFXFlags. Nothing
// happens for a negative sx or sy.
struct FXBlitRequest {
    gfx::BitmapHandle* src = nullptr;
    int32_t sx = 0, sy = 0;
    gfx::BitmapHandle* dst = nullptr;
    gfx::BitmapHandle* dstMask = nullptr;
    gfx::BitmapHandle* dstAlpha = nullptr;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
    int32_t srcW = 0, srcH = 0;
    int32_t dstW = 0, dstH = 0;
    gfx::BitmapHandle* srcMask = nullptr;
    gfx::BitmapHandle* srcAlpha = nullptr;
    FXContext* ctx = nullptr;
    uint32_t flags = 0;
};
void BlitFXRect(const FXBlitRequest& request);

// A plain copy clipped against negative source and destination offsets and
// both sizes.
struct ClippedBlitRequest {
    gfx::BitmapHandle* src = nullptr;
    int32_t sx = 0, sy = 0;
    gfx::BitmapHandle* dst = nullptr;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
    int32_t srcW = 0, srcH = 0;
    int32_t dstW = 0, dstH = 0;
};
void BlitClipped(const ClippedBlitRequest& request);

// 255 where the mask is set and 0 elsewhere; else a copy of the alpha; else
// 255 everywhere.
void FillAlphaFromSource(gfx::BitmapHandle* dstAlpha, gfx::BitmapHandle* srcMask, gfx::BitmapHandle* srcAlpha,
                         int32_t w, int32_t h);

// Gates: the two edge positions after k steps, in the first two words of
// `priv` (which must hold at least two int32_t).
void SetGatePositions(FXContext* ctx, int32_t size, int32_t k);

// The per-piece convention: the rectangle (px, py, w, h) of the new image
// drawn at its own place of the area (erased instead when hiding in layer
// mode).
void DrawFXPiece(FXContext* ctx, int32_t px, int32_t py, int32_t w, int32_t h);
// A whole image (area size) drawn at an offset of the area, without
// transparency: the moving effects.
void DrawFXImageAt(FXContext* ctx, gfx::BitmapHandle* image, int32_t ox, int32_t oy);
// A rectangle (sx, sy, w, h) of any image (imgW x imgH) at area position
// (dx, dy), clipped against the image and the area: into the canvas with
// BlitFXRect and `flags` in layer mode, else to the destination.
struct FXRectRequest {
    gfx::BitmapHandle* image = nullptr;
    int32_t imgW = 0, imgH = 0;
    int32_t sx = 0, sy = 0;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    uint32_t flags = 0;
};
void DrawFXRect(FXContext* ctx, const FXRectRequest& request);
// A rectangle of an image straight to the destination at picture
// coordinates (direct drawing only), clipped to the output.
void DrawFXAtPicture(FXContext* ctx, gfx::BitmapHandle* image, int32_t imgW, int32_t imgH, int32_t sx, int32_t sy,
                     int32_t px, int32_t py, int32_t w, int32_t h);
// The rectangle (sx, sy, sw, sh) of an opaque image scaled (no smoothing)
// to dw x dh and drawn at area position (dx, dy). Nothing for an empty
// size; the scaler's error otherwise.
ErrorCode DrawFXScaled(FXContext* ctx, gfx::BitmapHandle* image, int32_t sx, int32_t sy, int32_t sw,
                                    int32_t sh, int32_t dx, int32_t dy, int32_t dw, int32_t dh, uint32_t flags);
// Fills a rectangle of the area (area coordinates) with a colour, without
// presenting it.
void FillFXArea(FXContext* ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
// The end of a step of an effect that presents once per step: the whole
// canvas in layer mode (unless quiet), else the display's step
// presentation; then `current` advances.
void EndFXStep(FXContext* ctx);
// The layer's transition fade levels of its shadow and border (level + 1,
// 0 = none) for the steps drawn so far, unless the run keeps them
// ("noborderfade"): fading effects fade both by their level, the others
// the border by their share of the steps.
void SetDecorationFade(FXContext* ctx);
// Start of a step in direct mode with a layer: the layer becomes visible.
void BeginFXStep(FXContext* ctx);
// End of a step: presents what the pieces did not present themselves.
void PresentFXStep(FXContext* ctx);
// A changed rectangle of a layer-mode effect, in picture coordinates.
void PresentFXRect(FXContext* ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags);
// flags BFX_NOPRESENT: do not present.
void FillFXRect(FXContext* ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, uint32_t flags);

// The composed output (background and layers, no sprites) of a rectangle
// into dst; a negative x or y becomes an offset into dst. With a target
// bitmap the target is read instead.
void GrabDisplayRect(FXContext* ctx, gfx::BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h);

// A cleared colour bitmap (nullptr when it cannot be made).
gfx::BitmapHandle* AllocClearedBitmap(int32_t w, int32_t h);
// Scratch bitmaps for effects that write every pixel they later read: the
// contents are undefined. A bitmap given back is kept (two at most) for the
// next run of the same size, since a frame of fresh memory costs a page
// fault per page when first written, which made the first steps of a run
// slow. Null when out of memory; giving back null does nothing.
gfx::BitmapHandle* TakeScratchBitmap(int32_t w, int32_t h);
void GiveBackScratchBitmap(gfx::BitmapHandle* b);

// The image of a layer's shown frame; every out may be null. Parts of
// pictures and brushes are cut out into owned planes.
ErrorCode GetFXLayerImage(FXContext* ctx, layers::tbLayer* layer, gfx::BitmapHandle** bitmap,
                         gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha, int32_t* w, int32_t* h, bool* ownsBitmap,
                         bool* ownsMask, bool* ownsAlpha);

// Makes the canvas planes (and, for asynchronous runs, the progress planes)
// and, with a layer, installs them in its shown frame. ERR_BITMAP,
// ERR_ALLOCMASK, ERR_ALLOCALPHA; what was made stays for RestoreFXLayer.
ErrorCode PrepareLayerFX(FXContext* ctx);
// Gives the layer's shown frame its own planes back and frees the canvas;
// then removes or places the layer as the run asked.
void RestoreFXLayer(FXContext* ctx);

}  // namespace tb::fx
