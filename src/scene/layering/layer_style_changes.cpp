/*
 * Brackets style changes so that their areas are gathered in one list and refreshed together.
 * Begin picks the list, the commits add to it, and End flushes it only if it is the shared one.
 * Begin empties the shared list, so one run has to end before the next begins.
 */
#include "scene/layering/layer_style_changes.h"

#include "scene/compositor/compositor.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/shown_by_layers.h"
#include "scene/records/display.h"

namespace tb::layers {

RefreshList* BeginLayerStyleChanges() {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (d && d->output.outputType == display::kOutputBGPic) return &d->refreshList;
    ResetSharedRefreshList();
    return SharedRefreshList();
}

void EndLayerStyleChanges(RefreshList* list, bool noRefresh, uint32_t purge) {
    image::BGPicNode* bg = CurrentBGPic();
    if (!noRefresh && list == SharedRefreshList()) {
        // While a transition runs the areas are dropped, not kept for later: the list is emptied
        // either way.
        if (!bg || !TransitionRunning(bg)) {
            MergeDirtyRects(list);
            FlushDirtyRects(list);
        }
        ResetSharedRefreshList();
    }
    if (purge) image::PurgeHiddenObjects(purge);
    if (bg) bg->layersChanged = 1;
}

ErrorCode ResolveAnimLayerFrame(int32_t count, int32_t current, int32_t frame, int32_t* index) {
    // With 5 frames and index 4 showing, 0 gives (4 + 1) % 5 + 1 = 1, so *index becomes 0. Without
    // frames both 0 and -1 end up as 0 and are refused.
    if (frame == -1)
        frame = count;
    else if (frame == 0)
        frame = count > 0 ? (current + 1) % count + 1 : 0;
    if (frame < 1 || frame > count) return ERR_ANIMFRAME;
    *index = frame - 1;
    return ERR_NONE;
}

ErrorCode SetLayerPositionAndFrame(tbLayer* layer, int32_t x, int32_t y, int32_t frame, bool noRefresh) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    RefreshList* list = BeginLayerStyleChanges();
    uint32_t purge = 0;
    ErrorCode result = ERR_NONE;
    {
        LayerStyleEdit edit;
        result = BeginLayerStyleEdit(layer, layer->type, &edit);
        if (!result && edit.style.type == LAYER_ANIM) {
            result = ResolveAnimLayerFrame(edit.frame->animFrameCount, edit.frame->animFrame, frame,
                                           &edit.frame->animFrame);
            // Set even when the frame number stays the same, so an anim layer is made anew on each
            // call.
            edit.changes |= STYLECHANGE_CONTENT;
        }
        if (!result) {
            edit.x = x;
            edit.y = y;
            edit.changes |= STYLECHANGE_POSITION;
            result = CommitLayerStyleEdit(&layer, &edit, list);
            purge |= edit.purge;
        }
        EndLayerStyleEdit(&edit);
    }
    EndLayerStyleChanges(list, noRefresh, purge);
    return result;
}

}  // namespace tb::layers
