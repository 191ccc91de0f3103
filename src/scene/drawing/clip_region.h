// Clip regions (the record is in scene/records/clip_region_record.h): the
// script's list of regions, the active region of the current picture and a
// layer's transformed copy. A region that a layer still
// uses is only marked orphaned when the script frees it (id 0, unfindable)
// and is freed once no layer uses it any more.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/records/clip_region_record.h"

namespace tb::display {

ClipRegion* FirstClipRegion();
ErrorCode RegisterClipRegionList();

// 0, ERR_FINDARRAY, ERR_FINDCLIPREGION (id as error number) or ERR_LOCKEDOBJ.
ErrorCode FindClipRegion(const kernel::ObjectID* id, ClipRegion** out, uint32_t flags);
// Makes and appends a region (the mask passes to it on success). x and y
// are resolved against the current picture. ERR_WRONGUSAGE, ERR_MEM.
ErrorCode CreateClipRegionObject(const kernel::ObjectID* id, int32_t x, int32_t y, int32_t width, int32_t height,
                                 BitmapHandle* shapeMask, ClipRegion** out);
ErrorCode FreeClipRegionObject(const kernel::ObjectID* id, int32_t report);
ErrorCode RemoveClipRegion(const kernel::ObjectID* id);
void FreeClipRegionData(ClipRegion* region);
void FreeOrphanedClipRegions();
// Library close: every region cleared from the layers and freed.
void FreeAllClipRegions();

// A layer's own copy of a region under the layer's matrix (about the anchor,
// fractions of the region's size); the position comes from positionMatrix
// when positionFlag is set. With displayScaled both matrices are the current
// display's scale factors. nullptr when memory ran out.
ClipRegion* TransformClipRegion(const ClipRegion* region, const double matrix[4], const double positionMatrix[4],
                                int32_t positionFlag, int32_t displayScaled, double anchorX, double anchorY);

// Drawing into a mask or an alpha channel takes no clip region.
bool OutputTakesClipRegion();
// Makes the region (nullptr: none) the active one of the current picture and
// sets the text area to its columns. ERR_WRONGCLIPREG for a region that
// reaches past the picture.
ErrorCode SetActiveClipRegion(ClipRegion* region);

// The mask (nullptr for a brush without one) and size of a brush that shapes
// a region; the brush is found also when hidden. 0 or the brush lookup's
// error.
ErrorCode BrushClipShape(const kernel::ObjectID* brushId, BitmapHandle** mask, int32_t* width, int32_t* height);

}  // namespace tb::display
