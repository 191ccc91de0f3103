// A run of style changes on the current picture's layers: the changed areas
// are collected in one refresh list and refreshed once at the end, and the
// objects the changes left unused are purged. The position-and-frame step
// that moves and anim-frame stepping use is one such run.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/compositor/dirty_rects.h"
#include "scene/layering/layer_style.h"
#include "scene/layers/layer.h"

namespace tb::layers {

// The list a run of changes collects its areas in: the display's own while
// it draws into a background picture, else the shared list (emptied).
RefreshList* BeginLayerStyleChanges();
// Ends the run: unless noRefresh, the shared list's areas are merged and
// refreshed (not while a transition runs on the picture; with noRefresh the
// caller flushes them itself); the object kinds in purge (image::PURGE_*)
// are purged and the picture is marked as changed.
void EndLayerStyleChanges(RefreshList* list, bool noRefresh, uint32_t purge);

// The anim frame a style change asks for, on a frame with `count` frames
// showing index `current` (0-based): 1-based, 0 the next one (after the
// last the first), -1 the last. *index gets the 0-based frame.
// ERR_ANIMFRAME outside 1..count.
[[nodiscard]] ErrorCode ResolveAnimLayerFrame(int32_t count, int32_t current, int32_t frame, int32_t* index);

// Moves a layer of the current picture to (x, y) (kKeepPosition keeps an
// axis) and an anim layer to a frame (as ResolveAnimLayerFrame), as one
// style change; refreshed unless noRefresh. The layer may be made anew: a
// caller that keeps it finds it again by its index. ERR_ANIMFRAME and the
// errors of the change.
[[nodiscard]] ErrorCode SetLayerPositionAndFrame(tbLayer* layer, int32_t x, int32_t y, int32_t frame,
                                                 bool noRefresh);

}  // namespace tb::layers
