/*
 * Frees background pictures, at once or later. A picture that a display or layer still shows is
 * only hidden, and PurgeHiddenBGPics removes it once nothing shows it. Removal takes the node off
 * the list, destroys its contents and then deletes it. PurgeHiddenObjects runs this purge together
 * with those of other object kinds, chosen by a bit mask.
 */
#include "scene/layering/bgpic_free.h"
#include "scene/layers/shown_anims.h"
#include "scene/layers/shown_objects.h"

#include "kernel/errors.h"
#include "scene/layering/layer_engine.h"
#include "scene/sprites/sprite.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/shown_by_layers.h"
#include "scene/drawing/clip_region.h"
#include "scene/records/display.h"
#include "scene/records/display_index.h"
#include "scene/layers/text_objects.h"
#include "scene/layers/video_hooks.h"

namespace tb::image {

// Expects a node already off the list and leaves the delete to the caller. The layers go first,
// while the picture's contents still exist.
void DestroyBGPicNode(BGPicNode* node, int32_t purge) {
    layers::FreeAllLayers(node, purge, 1);
    FreeBGPicContents(node);
    layers::ClearOnScreenSprites(node);
}

ErrorCode RemoveBGPicNode(const ObjectID* id) {
    if (BGPicNode* node = TakeBGPicNode(id)) {
        DestroyBGPicNode(node, 1);
        delete node;
        return ERR_NONE;
    }
    if (id->handle) return ERR_FINDARRAY;
    kernel::SetErrorNumArg(id->id);
    return ERR_FINDBGPIC;
}

ErrorCode FreeBGPicObject(const ObjectID* id, int32_t strict) {
    const display::DisplayRecord* current = display::CurrentDisplay();
    const BGPicNode* target = display::Displays().outputBGPic;
    // A picture that is the current drawing target must not vanish under the output; number and
    // handle both have to match.
    if (current && target && current->output.outputType != display::kOutputDisplay && target->selectionType == kernel::OBJ_BGPIC &&
        target->selectionId.id == id->id && target->selectionId.handle == id->handle)
        return ERR_MODIFYABGPIC;
    BGPicNode* node = nullptr;
    if (ErrorCode err = FindBGPic(id, &node, kernel::LOOKUP_MODIFY | kernel::LOOKUP_NOCOPYONWRITE))
        return (err == ERR_LOCKEDOBJ || strict) ? err : ERR_NONE;
    const ObjectID own = *id;
    const bool byDisplay = display::DisplayListShowsPicture(node);
    // Computed even when a display shows the picture, because the call also repoints the layers.
    // Folding it into the condition below would skip that.
    const bool byLayer = RepointShowingLayers(kBGPicLayerType, &own, node) != 0;
    if (!byDisplay && !byLayer) return RemoveBGPicNode(&own);
    HideFreedBGPic(node);
    return ERR_NONE;
}

void PurgeHiddenBGPics() {
    BGPicNode* node = AnyHiddenBGPic() ? FirstBGPic() : nullptr;
    // Asking again on each round ends the walk as soon as the last hidden picture is gone.
    while (node && AnyHiddenBGPic()) {
        BGPicNode* next = node->Next();
        // Copied out because the removal deletes the node that these values come from.
        const ObjectID own{node->header.id, node->header.handle};
        // Every display that shows the picture keeps it, not only the
        // current one: freeing hid it for any of them, and a display left
        // with a freed picture would draw from freed planes.
        if (node->hidden && !display::DisplayListShowsPicture(node) && !ShownByLayer(kBGPicLayerType, &own))
            // The node was found just now: removing it cannot fail.
            (void)RemoveBGPicNode(&own);
        node = next;
    }
}

void CloseBGPicLibrary() {
    // The whole list is detached first, so no node being destroyed can still be found on it.
    BGPicNode* node = TakeAllBGPics();
    while (node) {
        BGPicNode* next = node->Next();
        DestroyBGPicNode(node, 0);
        delete node;
        node = next;
    }
}

void PurgeHiddenObjects(uint32_t kinds) {
    if (kinds & PURGE_BRUSHES) PurgeHiddenBrushes();
    if (kinds & PURGE_BGPICS) PurgeHiddenBGPics();
    const layers::VideoHooks& videos = layers::GetVideoHooks();
    if (kinds & PURGE_TEXTOBJECTS) text::PurgeHiddenTextObjects();
    if (kinds & PURGE_ANIMS) anim::PurgeHiddenAnims();
    // The video hook is optional and may be null.
    if ((kinds & PURGE_VIDEOS) && videos.purgeVideos) videos.purgeVideos();
    // Runs last because purging pictures frees their layers, which may have been the last users of
    // an orphaned region.
    if (kinds & PURGE_CLIPREGIONS) display::FreeOrphanedClipRegions();
}

}  // namespace tb::image
