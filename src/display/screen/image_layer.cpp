/*
 * Fills a fresh frame record with an image's position, size and source offsets and hands it,
 * together with the colour, mask and alpha planes, to the layer engine, whose error code becomes
 * the result.
 */
#include "display/screen/image_layer.h"

#include "kernel/error_codes.h"
#include "layers/engine/layer_engine.h"

namespace tb::display {

uint32_t InsertImageLayer(vm::ScriptState* L, uint32_t type, const kernel::ObjectID* id, int32_t sourceX,
                          int32_t sourceY, int32_t x, int32_t y, int32_t width, int32_t height,
                          const layers::TransformRecord* t, gfx::LayerStyle* style, gfx::BitmapHandle* bitmap,
                          gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha, int32_t insertPosition, uint32_t flags,
                          layers::tbLayer** out) {
    layers::LayerFrame* frame = layers::NewLayerFrame();
    // AddLayer has not been reached, so the three planes have no new owner yet and must be freed
    // here.
    if (!frame) {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
        return ERR_MEM;
    }
    frame->x = x;
    frame->y = y;
    frame->srcWidth = width;
    frame->srcHeight = height;
    frame->srcX = sourceX;
    frame->srcY = sourceY;
    return layers::AddLayer(L, type, id, x, y, width, height, t, style, bitmap, mask, alpha, frame, insertPosition,
                            flags, out);
}

}  // namespace tb::display
