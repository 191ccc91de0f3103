/*
 * Holds the single PurgeServices record, handed out by reference so that changes reach all its
 * users.
 */
#include "scene/pictures/shown_by_layers.h"

#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/records/clip_region_record.h"
#include "kernel/error_codes.h"

namespace tb::image {

namespace {

PurgeServices g_purge;

}  // namespace

PurgeServices& GetPurgeServices() { return g_purge; }

}  // namespace tb::image
