/*
 * Builds a gradient or tiled picture in new planes and registers it as a brush or a background
 * picture. Both functions take the same path: allocate, draw, add the object, then give up
 * ownership. Until that last step a local owner holds the planes, so an early return frees them. A
 * brush gets only the pixels, while a background picture also gets a fill description.
 */
#include "scene/pictures/filled_pictures.h"

#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"

namespace tb::image {

namespace {

// Planes freed unless released.
struct OwnedPlanes {
    gfx::BitmapHandle* bitmap = nullptr;
    // Runs on every return path, so a holder whose planes now belong to an added object must be
    // released first.
    ~OwnedPlanes() { gfx::FreeColorBitmap(bitmap); }
    void Release() { bitmap = nullptr; }
};

}  // namespace

ErrorCode CreateGradientPicture(const FilledPictureRequest& r, const gfx::GradientSpec& g) {
    OwnedPlanes made;
    made.bitmap = gfx::AllocColorBitmap(r.width, r.height, 0, nullptr);
    if (!made.bitmap) return ERR_BITMAP;
    gfx::DrawGradient(made.bitmap, 0, 0, r.width, r.height, &g);
    if (r.brush) {
        if (ErrorCode err = AddBrush(r.id, {.width = r.width, .height = r.height, .rowLength = r.width,
                                            .bitmap = made.bitmap},
                                     nullptr))
            return err;
    } else {
        BGPicFill fill;
        fill.style = FILL_GRADIENT;
        fill.gradient = g;
        fill.regenerable = 1;
        if (ErrorCode err = AddBGPic(r.id, {.kind = 1, .width = r.width, .height = r.height, .rowLength = r.width,
                                            .bitmap = made.bitmap, .fill = &fill}))
            return err;
    }
    // Reached only once the object was added and holds the planes; without this the destructor
    // would free them under it.
    made.Release();
    return ERR_NONE;
}

ErrorCode CreateTexturedPicture(const FilledPictureRequest& r, const kernel::ObjectID& texture, int32_t offsetX,
                                int32_t offsetY) {
    BrushNode* source = nullptr;
    if (ErrorCode err = LookupBrush(&texture, &source, 0)) return err;
    // Checked before anything is allocated, since both the tiling and the tile copy below read
    // these pixels.
    if (!source->bitmap) return ERR_WRONGUSAGE;
    OwnedPlanes made;
    made.bitmap = gfx::AllocColorBitmap(r.width, r.height, 0, nullptr);
    if (!made.bitmap) return ERR_BITMAP;
    gfx::TileBitmap(made.bitmap, 0, 0, r.width, r.height, source->bitmap, offsetX, offsetY, source->width,
                    source->height);
    if (r.brush) {
        if (ErrorCode err = AddBrush(r.id, {.width = r.width, .height = r.height, .rowLength = r.width,
                                            .bitmap = made.bitmap},
                                     nullptr))
            return err;
    } else {
        // The picture keeps its own copy of the tile.
        OwnedPlanes tile;
        // If this copy or the add below fails, tile and made both free their planes, and the
        // source brush keeps its own.
        if (ErrorCode err = gfx::CopyImageRect({.bitmap = source->bitmap, .width = source->width,
                                                .height = source->height, .outBitmap = &tile.bitmap}))
            return err;
        BGPicFill fill;
        fill.style = FILL_TEXTURE;
        fill.textureBrush = texture;
        fill.textureBitmap = tile.bitmap;
        fill.textureX = offsetX;
        fill.textureY = offsetY;
        fill.textureWidth = source->width;
        fill.textureHeight = source->height;
        fill.regenerable = 1;
        if (ErrorCode err = AddBGPic(r.id, {.kind = 1, .width = r.width, .height = r.height, .rowLength = r.width,
                                            .bitmap = made.bitmap, .fill = &fill}))
            return err;
        // The added picture's fill refers to this tile now, so it must outlive this scope.
        tile.Release();
    }
    made.Release();
    return ERR_NONE;
}

}  // namespace tb::image
