/*
 * Fills a LoadAnimOptions from the script value at idx. No argument or nil leaves the options
 * untouched, a value that is not a table is read as the transparent colour, and a table is read
 * key by key. The grid, disk and cache keys follow only when full is set; without it those fields
 * keep what they held.
 */
#include "libs/support/anim_load_options.h"

#include "kernel/args.h"
#include "libs/support/arg_readers.h"
#include "vm/auxlib.h"

namespace tb::libs {

// The options LoadAnim and LoadAnimFrame share: a table or a transparent colour.
void ReadAnimLoadOptions(vm::ScriptState* L, int idx, bool full, anim::LoadAnimOptions* o) {
    const int type = vm::GetValueType(L, idx);
    if (type == vm::TYPE_NONE || type == vm::TYPE_NIL) return;
    if (type != vm::TYPE_TABLE) {
        o->keyColour = ColourArg(L, idx);
        return;
    }
    uint32_t key = 0;
    int32_t found = 0;
    // Read through a local so that a table without "transparency" keeps the keyColour already set.
    kernel::GetFieldInteger(L, idx, "transparency", &key, &found);
    if (found) o->keyColour = key;
    // An absent switch is not kept like the colour: FieldFlag gives false for it, which overwrites
    // the field.
    o->loadAlpha = FieldFlag(L, idx, "loadalpha");
    o->loadTransparency = FieldFlag(L, idx, "loadtransparency");
    kernel::GetFieldNum(L, idx, "deinterlace", &o->deinterlace, nullptr);
    char text[1024] = {};
    if (kernel::GetFieldStr(L, idx, "loader", text, sizeof text, nullptr)) o->loaders = text;
    // The one buffer serves each text key in turn and is emptied before the next read.
    text[0] = 0;
    if (kernel::GetFieldStr(L, idx, "adapter", text, sizeof text, nullptr)) o->adapters = text;
    if (!full) return;
    kernel::GetFieldNum(L, idx, "x", &o->grid.x, nullptr);
    kernel::GetFieldNum(L, idx, "y", &o->grid.y, nullptr);
    kernel::GetFieldNum(L, idx, "width", &o->grid.frameWidth, nullptr);
    kernel::GetFieldNum(L, idx, "height", &o->grid.frameHeight, nullptr);
    kernel::GetFieldNum(L, idx, "fpr", &o->grid.framesPerRow, nullptr);
    int32_t framesFound = 0;
    kernel::GetFieldNum(L, idx, "frames", &o->grid.frames, &framesFound);
    // The preloader always passes "frames"; 0 means none.
    o->framesGiven = framesFound != 0 && o->grid.frames != 0;
    o->fromDisk = FieldFlag(L, idx, "fromdisk");
    o->skipLoopFrames = FieldFlag(L, idx, "skiploopframes");
    text[0] = 0;
    if (kernel::GetFieldStr(L, idx, "cache", text, sizeof text, nullptr)) o->cache = text;
    text[0] = 0;
    if (kernel::GetFieldStr(L, idx, "cachedload", text, sizeof text, nullptr)) o->cachedLoad = text;
    // "loadalpha" keeps the alpha channel anyway.
    o->cacheAlpha = FieldFlag(L, idx, "cachealpha") && !o->loadAlpha;
}

}  // namespace tb::libs
