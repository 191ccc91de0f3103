/*
 * Wraps the effect driver with the checks and preparation that particular commands need. The
 * background-picture part and undo runs test their conditions, adjust the context and end in
 * RunTransition, which repeats the driver as long as it asks for a restart. EmulateBGPic only
 * prepares the context, and the clear-picture pair brackets a run made by the caller.
 */
#include "fx/transition_runs.h"
#include "scene/layers/shown_objects.h"

#include "fx/fx_driver.h"
#include "scene/layering/bgpic_free.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display.h"

namespace tb::fx {

ErrorCode RunTransition(FXContext* ctx, void** handle) {
    for (;;) {
        // Cleared on each pass, so a restart asked for by an earlier pass can't cause an endless
        // loop.
        ctx->restart = false;
        *handle = nullptr;
        if (ErrorCode err = RunTransitionFX(ctx, handle)) return err;
        // A drawing object ends the loop even if restart is set, because the run then goes on
        // through that object.
        if (*handle || !ctx->restart) return ERR_NONE;
    }
}

ErrorCode EmulateBGPic(FXContext* ctx, const kernel::ObjectID* picture) {
    if (!picture) return ERR_MISSINGPARAMTR;
    image::BGPicNode* node = nullptr;
    if (ErrorCode err = image::FindBGPic(picture, &node, 0)) return err;
    // The context is changed only after the lookup succeeds, so a failed call leaves it as it was.
    ctx->bgpicEmu = true;
    ctx->emuBGPic = node;
    node->layersChanged = 0;
    return ERR_NONE;
}

ErrorCode RunBGPicPartTransition(FXContext* ctx, void** handle) {
    *handle = nullptr;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (ctx->layers && (!d || !d->output.layersOn)) return ERR_WRONGUSAGE;
    if (ctx->width < 1 || ctx->height < 1) return ERR_WRONGUSAGE;
    return RunTransition(ctx, handle);
}

ErrorCode RequireLayersOn() {
    display::DisplayRecord* d = display::CurrentDisplay();
    return !d || !d->output.layersOn ? ERR_NOLAYERS : ERR_NONE;
}

ErrorCode RunUndoTransition(FXContext* ctx, const kernel::ObjectID& id, void** handle) {
    *handle = nullptr;
    image::BGPicNode* pic = layers::CurrentBGPic();
    const int32_t count = layers::CountLayers(pic);
    int32_t matches = 0, position = 0;
    // Layers are counted from the top, position count, down to 1. With matches at 7 and 3,
    // undoLevel 1 picks 7 and undoLevel 2 picks 3. An undoLevel below 1 never matches and ends in
    // ERR_FINDARRAY.
    for (int32_t i = count; i >= 1 && !position; i--) {
        layers::tbLayer* layer = layers::GetLayerByIndex(pic, i);
        if (!layer || int32_t(layer->type) != ctx->undoType) continue;
        // Both parts of the id must agree, since objects with automatic handles are told apart by
        // the handle.
        if (layer->origin.id != id.id || layer->origin.handle != id.handle) continue;
        if (++matches == ctx->undoLevel) position = i;
    }
    if (!position) return ERR_FINDARRAY;
    // From here the context names the layer by its position, no longer the object it was made
    // from.
    ctx->id = {position, nullptr};
    return RunTransition(ctx, handle);
}

ErrorCode MakeClearPicture(uint32_t colour, kernel::ObjectID* picture) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d || !d->bgpic) return ERR_FINDDISPLAY;
    // A picture no script can name: an automatic handle nobody was given.
    *picture = kernel::ObjectID{0, reinterpret_cast<void*>(uintptr_t{1})};
    // The mask drops the top byte of the colour: 0xFF112233 becomes 0x112233.
    return image::CreateBlankBGPic(picture, d->bgpic->ownWidth, d->bgpic->ownHeight, colour & 0xFFFFFF);
}

void FreeClearPicture(const kernel::ObjectID& picture) {
    // The temporary picture is nobody else's: freeing it cannot fail.
    (void)image::FreeBGPicObject(&picture, 0);
}

}  // namespace tb::fx
