/*
 * Clears, plots and reads pixels on the currently selected output, be it the display, a background
 * picture, a brush, a mask or an alpha channel. The three entry points start from the current
 * display record and fail with ERR_WRONGUSAGE without one. Clearing and plotting first call
 * PrepareOffscreenOutput, since they write to the output bitmaps held in that record. Plotting and
 * reading resolve their coordinates as a 1x1 object and then share one bounds and clip test, but a
 * miss is silent success for a plot and an error for a read.
 */
#include "drawn/pixel_output.h"

#include <cstdint>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/drawing/async_draw.h"
#include "scene/drawing/clip_region.h"
#include "scene/put/graphics_state.h"
#include "scene/compositor/safe_blt.h"
#include "gfx/pixel.h"
#include "scene/pictures/bgpic.h"
#include "scene/put/display_image.h"
#include "scene/sprites/sprite.h"
#include "scene/pictures/onscreen_sprite.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/layer.h"
#include "drawn/direct_output.h"
#include "scene/layers/video_hooks.h"

namespace tb::drawn {

namespace {

using display::DisplayRecord;

// An attribute that is not set gives the fallback, so a caller passing -1 can tell "not set" from
// a stored 0.
int32_t RuntimeInt(uint32_t tag, int32_t fallback) {
    kernel::AttrValue v = 0;
    if (!kernel::GetRuntimeAttr(nullptr, tag, &v)) return fallback;
    return int32_t(intptr_t(v));
}

// Inside the output area and, with a clip region, on a set bit of its mask.
bool PointInOutput(const image::BGPicNode* node, int32_t x, int32_t y) {
    // A null node fails here, so callers may dereference the node once this function has returned
    // true.
    if (!node) return false;
    const display::ClipRegion* r = node->clipRegion;
    // A clip region's rectangle takes the place of the node's own size. The far edges are
    // exclusive: x 10 with width 5 accepts 10 to 14.
    const int32_t ax = r ? r->x : 0, ay = r ? r->y : 0;
    const int32_t aw = r ? r->width : node->ownWidth, ah = r ? r->height : node->ownHeight;
    if (x < ax || y < ay || x >= ax + aw || y >= ay + ah) return false;
    if (r && r->mask) {
        const auto* data = reinterpret_cast<const uint8_t*>(gfx::QueryBitmapAttr(r->mask, gfx::kAttrMaskData));
        // A mask whose data cannot be queried clips nothing; the rectangle test alone decides.
        if (!data) return true;
        // Mask rows and bits count from the region's corner, not the output's. With the region at
        // (10, 20), point (13, 22) tests bit 3 of row 2.
        const uint8_t* row = data + size_t(y - r->y) * r->maskBytesPerRow;
        return gfx::MaskBit(row, uint32_t(x - r->x));
    }
    return true;
}

}  // namespace

ErrorCode ClearOutput(uint32_t colour) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    image::BGPicNode* node = display::Displays().outputBGPic;
    if (const ErrorCode err = PrepareOffscreenOutput(d)) return err;
    // The display and background pictures are cleared by removing what was drawn over the
    // background, so the colour is not used on this path.
    if (d->output.outputType == display::kOutputDisplay || d->output.outputType == display::kOutputBGPic) {
        if (!node) return ERR_NONE;
        if (d->output.layersOn) {
            // The whole list is checked before anything is freed, so ERR_REMADLAYER leaves the
            // layers as they were.
            for (layers::tbLayer* l = layers::FirstLayer(node); l; l = layers::NextLayer(l))
                if (display::IsAsyncDrawLayer(l)) return ERR_REMADLAYER;
            // The areas of visible layers must be noted before FreeAllLayers, because they are
            // read from the layers themselves. For the display no areas are noted, as
            // RefreshDisplay follows below.
            if (d->output.outputType == display::kOutputBGPic)
                for (layers::tbLayer* l = layers::FirstLayer(node); l; l = layers::NextLayer(l))
                    if (!l->hidden && !l->deferred) layers::AddLayerDirtyRect(&d->refreshList, l, l->shown);
            layers::FreeAllLayers(node, 1, 1);
        } else {
            layers::ClearOnScreenSprites(node);
            display::ShowBackgroundOnScreen(d, node);
            // Puts the background back into the compose bitmap, which PlotPixel later sends whole
            // to an autoscaled display.
            if (d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight && d->composeBitmap && node->shown.bitmap)
                gfx::BlitBitmap(node->shown.bitmap, 0, 0, d->composeBitmap, 0, 0, node->shownWidth,
                                node->shownHeight);
        }
        if (d->output.outputType == display::kOutputDisplay) return display::RefreshDisplay(d, 0);
        return ERR_NONE;
    }
    colour &= 0xFFFFFF;
    if (d->output.hwDoubleBuffer) return display::ClearAdapterDisplay(d, colour);
    const int32_t w = node ? node->ownWidth : 0, h = node ? node->ownHeight : 0;
    if (d->output.outputBitmap) gfx::FillBitmapRect(d->output.outputBitmap, 0, 0, w, h, colour);
    if (d->output.outputAlpha) {
        // Beside a colour bitmap the alpha channel becomes opaque. When alpha is the only target,
        // the runtime intensity is used, and an unset or negative one counts as 255.
        int32_t v = 255;
        if (!d->output.outputBitmap) {
            v = RuntimeInt(kernel::RTA_ALPHAINTENSITY, -1);
            if (v < 0) v = 255;
        }
        gfx::FillAlphaRect(d->output.outputAlpha, 0, 0, w, h, uint8_t(v));
    }
    if (d->output.outputMask)
        gfx::FillMaskRect(d->output.outputMask, 0, 0, w, h,
                          d->output.outputBitmap ? uint32_t(gfx::MASKVANILLACOPY)
                                          : uint32_t(RuntimeInt(kernel::RTA_MASKMODE, 0)));
    if (d->output.doubleBuffer) layers::AddDirtyRect(0, 0, w, h);
    return ERR_NONE;
}

ErrorCode PlotPixel(int32_t x, int32_t y, uint32_t colour) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // Pixels are not kept as layers, so plotting is refused while layers are on.
    if (d->output.layersOn) return ERR_LAYERSUPPORT2;
    if (const ErrorCode err = PrepareOffscreenOutput(d)) return err;
    image::BGPicNode* node = display::Displays().outputBGPic;
    x = gfx::ResolveX(x, 1, 0, 0.0);
    y = gfx::ResolveY(y, 1, 0, 0.0);
    if (!PointInOutput(node, x, y)) return ERR_NONE;
    // A pixel under an on-screen sprite's rectangle is dropped without an error, so the sprite's
    // image stays intact.
    for (const image::OnScreenSprite* s = image::FirstOnScreenSprite(node); s; s = s->next)
        if (x >= s->x && y >= s->y && x < s->x + s->width && y < s->y + s->height) return ERR_NONE;
    // The top byte is transparency: 0 is opaque, and t ^ 255 equals 255 - t. For 0x40FF0000, t is
    // 64 and the weight or alpha value is 191.
    const uint32_t t = colour >> 24, rgb = colour & 0xFFFFFF;
    if (d->output.outputType == display::kOutputDisplay || d->output.hwDoubleBuffer) {
        const bool scaled = d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight && !d->output.hwDoubleBuffer;
        uint32_t value = rgb;
        if (t && d->screenBitmap)
            value = output::MixColors(gfx::ReadBitmapPixel(d->screenBitmap, x, y, false), rgb, int32_t(t ^ 255));
        const auto videoAt = layers::GetVideoHooks().isVideoAtPoint;
        // A direct plot is skipped while refresh is held, over video or when autoscaling; the
        // screen bitmap below still receives the pixel, so later reads and refreshes can find it.
        if (!scaled && !d->output.refreshHold && !(videoAt && videoAt(d, x, y))) display::PlotToDisplay(d, x, y, value);
        if (!d->output.hwDoubleBuffer && d->screenBitmap) gfx::SetBitmapPixel(d->screenBitmap, x, y, value, false);
        // With autoscaling the pixel goes into the unscaled compose bitmap, and the full picture
        // is then sent to the display.
        if (scaled && d->composeBitmap) {
            gfx::SetBitmapPixel(d->composeBitmap, x, y, value, false);
            display::UpdateDisplayRect(d->composeBitmap, 0, 0, d, 0, 0, node->shownWidth, node->shownHeight, 1);
        }
        return ERR_NONE;
    }
    if (d->output.outputBitmap) {
        uint32_t value = rgb;
        // With an alpha channel the colour is stored unmixed, because the transparency goes into
        // that channel below; mixing here as well would apply it twice.
        if (t && !d->output.outputIsVideoBitmap && !d->output.outputAlpha)
            value = output::MixColors(gfx::ReadBitmapPixel(d->output.outputBitmap, x, y, false), rgb, int32_t(t ^ 255));
        gfx::SetBitmapPixel(d->output.outputBitmap, x, y, value, false);
    }
    if (d->output.outputMask)
        gfx::SetBitmapPixel(d->output.outputMask, x, y,
                            d->output.outputBitmap ? uint32_t(gfx::MASKVANILLACOPY)
                                            : uint32_t(RuntimeInt(kernel::RTA_MASKMODE, 0)),
                            true);
    if (d->output.outputAlpha) {
        int32_t v = int32_t(t ^ 255);
        // Without a colour bitmap, a runtime intensity of 0 or more replaces the value derived
        // from the colour.
        if (!d->output.outputBitmap) {
            const int32_t intensity = RuntimeInt(kernel::RTA_ALPHAINTENSITY, -1);
            if (intensity >= 0) v = intensity;
        }
        gfx::FillAlphaRect(d->output.outputAlpha, x, y, 1, 1, uint8_t(v));
    }
    if (d->output.doubleBuffer) layers::AddDirtyRect(x, y, 1, 1);
    return ERR_NONE;
}

// On any error *out is left unwritten. A target type without a bitmap to read, or one not listed,
// gives 0, except that a missing mask reads as 1 and a missing alpha channel as 255, both meaning
// fully visible.
ErrorCode ReadOutputPixel(int32_t x, int32_t y, uint32_t* out) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    image::BGPicNode* node = display::Displays().outputBGPic;
    x = gfx::ResolveX(x, 1, 0, 0.0);
    y = gfx::ResolveY(y, 1, 0, 0.0);
    if (!PointInOutput(node, x, y)) return ERR_PIXELRANGE;
    uint32_t value = 0;
    switch (d->output.outputType) {
    case display::kOutputBGPic:
        if (node->own.bitmap) value = gfx::ReadBitmapPixel(node->own.bitmap, x, y, false);
        break;
    case display::kOutputBrush:
        if (!d->output.outputBitmap || d->output.outputIsVideoBitmap) return ERR_WRONGUSAGE;
        value = gfx::ReadBitmapPixel(d->output.outputBitmap, x, y, false);
        break;
    case display::kOutputDisplay:
        // Reads the screen bitmap rather than the display, so a pixel plotted while refresh was
        // held is found too.
        if (d->screenBitmap) value = gfx::ReadBitmapPixel(d->screenBitmap, x, y, false);
        break;
    case display::kOutputMask:
        if (d->output.outputIsVideoBitmap) return ERR_WRONGUSAGE;
        value = d->output.outputMask ? gfx::ReadBitmapPixel(d->output.outputMask, x, y, true) : 1;
        break;
    case display::kOutputAlpha: {
        if (d->output.outputIsVideoBitmap) return ERR_WRONGUSAGE;
        value = 255;
        if (d->output.outputAlpha) {
            const auto* data = reinterpret_cast<const uint8_t*>(gfx::QueryBitmapAttr(d->output.outputAlpha, gfx::kAttrAlphaData));
            const uint32_t bpr = uint32_t(gfx::QueryBitmapAttr(d->output.outputAlpha, gfx::kAttrAlphaBytesPerRow));
            // The bounds test above used the node or clip region, so the alpha bitmap's own size
            // is checked before indexing its one byte per pixel; a point beyond it stays 255.
            if (data && x < d->output.outputAlpha->width && y < d->output.outputAlpha->height) value = data[size_t(y) * bpr + x];
        }
        break;
    }
    default: break;
    }
    *out = value;
    return ERR_NONE;
}

}  // namespace tb::drawn
