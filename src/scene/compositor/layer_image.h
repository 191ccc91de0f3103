// What a layer frame looks like: its image (own planes, working planes,
// filter cache, or the object it shows), its border image, the 2x2 matrix
// arithmetic of layer transforms and the caches kept inside a frame.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "scene/layers/layer.h"

namespace tb::image {
struct BrushSourcePlanes;
}

namespace tb::layers {

// An image handed out by GetLayerImage; the planes stay owned by the frame
// or the object.
struct LayerImage {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t width = 0, height = 0;
    bool fromCache = false;  // the filter cache was handed out
};

// ERR_WRONGUSAGE for a NOOBJECT layer or a type without image, else the
// lookup errors of the object shown. animFrame -1: the frame's own.
ErrorCode GetLayerImage(tbLayer* layer, LayerFrame* frame, bool useCache, bool useWork,
                        int32_t animFrame, LayerImage* out);
// Builds the filter cache of a frame when the layer has active filters and
// the frame has none yet. Failures leave the frame without cache.
void UpdateFilterCache(tbLayer* layer, LayerFrame* frame, bool useWork);

// Moves a frame so that its anchor point lands on (x, y).
void PlaceLayerFrame(tbLayer* layer, LayerFrame* frame, int32_t x, int32_t y);

// The border image of a frame: text (below size 8), shape and path layers
// through their engine's border renderer; image layers, and the rest,
// around the image's shape. ERR_BITMAP, ERR_ALLOCALPHA, ERR_MEM.
// The planes pass to the caller; *out is written on success only.
struct BorderImage {
    int32_t dx = 0, dy = 0;  // where the layer's own image lies inside the border image
    int32_t width = 0, height = 0;
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
};
ErrorCode BuildBorderImage(tbLayer* layer, LayerFrame* frame, uint32_t colour, int32_t size, BorderImage* out);
// The border image of a text, shape or path layer, drawn by the engine that
// renders the layer (registered by that engine).
using LayerBorderRenderer = ErrorCode (*)(tbLayer* layer, LayerFrame* frame, uint32_t colour, int32_t size,
                                          BorderImage* out);
void SetLayerBorderRenderer(uint32_t type, LayerBorderRenderer render);
// How far a border of size s reaches beyond a w x h image under the matrix.
int32_t BorderBoundsDelta(const double m[4], int32_t w, int32_t h, int32_t s);

// Matrix arithmetic (storage order m11, m12, m21, m22).
void BuildLayerMatrix(TransformRecord* t, int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight,
                      double scaleX, double scaleY, double angle);
void UpdateLayerMatrix(TransformRecord* t, int32_t sourceWidth, int32_t sourceHeight);
// Finds the uniform scale and whole-degree rotation of the matrix; clears the
// general mark when the two scale factors agree within 0.01.
void DecomposeTransform(TransformRecord* t);
inline bool IsIdentityMatrix(const TransformRecord& t) {
    return t.m11 == 1.0 && t.m12 == 0.0 && t.m21 == 0.0 && t.m22 == 1.0;
}

// Cache dropping; each clears the freed fields.
void FreeLayerFrameCache(LayerFrame* frame);
void FreeLayerCaches(tbLayer* layer);
void FreeLayerBorderCache(tbLayer* layer);
void FreeLayerShadowCache(tbLayer* layer);
// The distinct frames of a layer (1 to 3 entries, nulls skipped).
int32_t DistinctFrames(tbLayer* layer, LayerFrame* out[3]);

// Planes of a layer's untransformed image for ConvertToBrush: the layer at
// position of the current background picture, frame 1 .. frame count of an
// anim layer; (sx, sy) becomes the source corner of a part layer.
// ERR_LAYERRANGE, ERR_ANIMFRAME or an error of rendering the image.
ErrorCode GetLayerBrushPlanes(int32_t position, int32_t frame, image::BrushSourcePlanes* out, int32_t* sx,
                              int32_t* sy);

}  // namespace tb::layers
