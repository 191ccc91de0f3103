// The commands that make brushes: from scratch, from ARGB tables and back,
// by copying, from other objects, as a border or drop shadow of a brush, as a
// tiled texture or a gradient; the two global brush settings (mask mode and
// alpha intensity); and FreeBrush.
#include <cstdint>
#include <new>
#include <vector>

#include "scene/layers/brush_argb_arrays.h"
#include "scene/layers/shown_objects.h"
#include "gfx/pixel.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/brush_create.h"
#include "scene/steps/brush_making_ops.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "libs/support/new_picture.h"
#include "libs/brush/brush_bindings.h"
#include "libs/support/brush_target.h"
#include "libs/support/layer_args.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using kernel::ObjectID;

// Negative numbers go through int32 so that their bit pattern survives: -1 becomes 0xFFFFFFFF. The
// others convert as unsigned, so 4278190080 (0xFF000000), which is too large for int32, is not
// clamped to 2147483647.
uint32_t ToColour(double d) { return d < 0 ? uint32_t(tb::ToInt32Saturating(d)) : tb::ToUInt32Saturating(d); }


// The result holds the address of t's id, not a copy, so the target has to outlive the request
// built from it.
image::NewBrushId Target(NewBrushTarget* t) { return {&t->id, t->automatic}; }

// An option table's field as a flag: booleans and numbers.
int32_t GetFieldFlag(vm::ScriptState* L, int32_t t, const char* key, int32_t* found = nullptr) {
    // The key pushed here is replaced by the field's value, which the SetStackTop at the end
    // drops, so the stack is as deep on return as on entry. t has to be an absolute index, because
    // the push would shift a relative one.
    vm::PushString(L, key);
    vm::GetTable(L, t);
    int32_t value = 0;
    const int type = vm::GetValueType(L, -1);
    // An absent field returns 0 and leaves *found as it was, so callers that need to tell it from
    // a field set to false start *found at 0.
    if (type != vm::TYPE_NIL) {
        value = type == vm::TYPE_BOOLEAN ? vm::GetBooleanAt(L, -1) : kernel::TruncateToInt32(vm::GetNumberAt(L, -1));
        if (found) *found = 1;
    }
    vm::SetStackTop(L, -2);
    return value;
}

// The "display" field ({0, no handle} when absent).
ObjectID GetFieldDisplay(vm::ScriptState* L, int32_t t, int32_t* found = nullptr) {
    ObjectID id;
    kernel::GetFieldID(L, t, "display", &id, found);
    return id;
}

// The first `count` words of the ARGB table at t; a word that is not a
// number ends the reading with its error, raised after the brush is made.
void ReadArgbTable(vm::ScriptState* L, int t, int32_t count, image::ArgbTable* out) {
    // Entries count from 0, so a brush of 2 by 2 pixels takes entries 0 to 3.
    for (int index = 0; index < count; ++index) {
        vm::RawGetIndex(L, t, index);
        const int type = vm::GetValueType(L, -1);
        const double value = vm::GetNumberAt(L, -1);
        // The entry is dropped before its type is judged, so every way out of the loop leaves the
        // stack level.
        vm::SetStackTop(L, -2);
        if (type != vm::TYPE_NUMBER) {
            // A nil means that the table ended early; any other type that is not a number gets the
            // type error, including a string such as "255".
            out->error = type == vm::TYPE_NIL ? ERR_NOTENOUGHPIXELS : ERR_NUMCALLBACK;
            return;
        }
        // A failed allocation is recorded in out->error like a bad word, and the words read so far
        // stay in out->words.
        try {
            out->words.push_back(ToColour(value));
        } catch (const std::bad_alloc&) {
            out->error = ERR_MEM;
            return;
        }
    }
}

}  // namespace

// Arguments are id, width, height, then an optional colour and option table. As in the other
// commands here, the return value is either an error code or the number of results.
uint32_t CmdCreateBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    const int32_t width = IntArg(L, 2), height = IntArg(L, 3);
    // A missing argument and an explicit nil both give colour 0.
    const uint32_t colour = vm::GetValueType(L, 4) > vm::TYPE_NIL ? vm::CheckInteger(L, 4) : 0;
    // The size is judged before the option table is read, so a bad size is reported ahead of
    // trouble in the options.
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    // Without a table in argument 5 the flags stay 0 and displayId keeps its default.
    int32_t mask = 0, alpha = 0, clear = 0, hardware = 0;
    ObjectID displayId;
    if (vm::GetValueType(L, 5) == vm::TYPE_TABLE) {
        alpha = GetFieldFlag(L, 5, "alphachannel");
        mask = GetFieldFlag(L, 5, "mask");
        clear = GetFieldFlag(L, 5, "clear");
        hardware = GetFieldFlag(L, 5, "hardware");
        displayId = GetFieldDisplay(L, 5);
    }
    if (ErrorCode err = image::CreateBrushObject(
            {Target(&target), width, height, colour, mask, alpha, clear, hardware, displayId}))
        return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdRGBArrayToBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 6, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    vm::CheckTable(L, 2);
    image::ArgbBrushRequest r;
    r.id = &target.id, r.automatic = target.automatic;
    r.width = IntArg(L, 3), r.height = IntArg(L, 4);
    // A missing kind is -1, which the cast turns into 0xFFFFFFFF.
    r.kind = uint32_t(vm::OptInteger(L, 5, -1));
    r.invert = vm::OptInteger(L, 6, 0) != 0;
    // The product is formed in 64 bits first, so the int product on the next line cannot overflow:
    // 65536 by 65536 is 4294967296 here and fails the test. The table is then not read, and the
    // request goes on with no words.
    if (r.width > 0 && r.height > 0 && int64_t(r.width) * r.height <= INT32_MAX)
        ReadArgbTable(L, 2, r.width * r.height, &r.table);
    // An error met in the table travels inside r. Moving r leaves target alone, since r holds just
    // the address of its id.
    if (ErrorCode err = image::MakeBrushFromArgb(std::move(r))) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdBrushToRGBArray(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    const int32_t invert = vm::OptInteger(L, 2, 0);
    vm::NewTable(L);
    const int t = vm::GetStackTop(L);
    std::vector<uint32_t> argb;
    // The table made above is still on the stack when this fails, but the error code is returned
    // in place of a result count.
    if (ErrorCode err = image::ReadBrushArgbById(id, invert != 0, &argb)) return err;
    for (size_t index = 0; index < argb.size(); ++index) {
        // Pushed as a double from an unsigned word, so 0xFFFFFFFF reaches the script as
        // 4294967295, not -1. Entries start at 0, as ReadArgbTable expects them, so the table can
        // be passed back to CmdRGBArrayToBrush.
        vm::PushNumber(L, double(argb[index]));
        vm::RawSetIndex(L, t, int(index));
    }
    vm::SetStackTop(L, t);
    return 1;
}

uint32_t CmdCopyBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    ObjectID sourceId;
    kernel::GetObjectIDArg(&sourceId, L, 1);
    NewBrushTarget target;
    ReadBrushTarget(L, 2, &target);
    // These tell an option that was left out from one given as false or 0; both leave hardware at
    // 0.
    int32_t hardwareGiven = 0, displayGiven = 0;
    int32_t hardware = 0;
    ObjectID displayId;
    if (vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
        hardware = GetFieldFlag(L, 3, "hardware", &hardwareGiven);
        displayId = GetFieldDisplay(L, 3, &displayGiven);
    }
    if (ErrorCode err = image::CopyBrushObject(
            {sourceId, Target(&target), hardware, hardwareGiven, displayId, displayGiven}))
        return err;
    return FinishBrushTarget(L, target);
}

namespace {

// The shared core of ConvertToBrush and GetBrushLink; arguments by index.
// The command's results come from *target.
ErrorCode ConvertObjectToBrush(vm::ScriptState* L, int typeArg, int sourceArg, int targetArg, int frameArg,
                               NewBrushTarget* out) {
    const int32_t type = IntArg(L, typeArg);
    // The reference makes the request below point into the caller's target, not at a local, so the
    // id is still there when the caller runs FinishBrushTarget.
    NewBrushTarget& target = *out;
    ReadBrushTarget(L, targetArg, &target);
    const int32_t frame = vm::GetValueType(L, frameArg) > vm::TYPE_NIL ? IntArg(L, frameArg) : 1;
    image::ObjectBrushRequest r{type, {}, 0, frame, Target(&target)};
    // A layer is named by its position, which can be checked only against the node that owns the
    // layers, so the owner is found first. Other types are named by an object id, and
    // layerPosition stays 0.
    if (type == kernel::OBJ_LAYER) {
        image::BGPicNode* owner = nullptr;
        if (ErrorCode err = image::LayerBrushOwner(&owner)) return err;
        r.layerPosition = CheckLayerArg(L, sourceArg, owner);
    } else {
        kernel::GetObjectIDArg(&r.source, L, sourceArg);
    }
    return image::ObjectToBrush(r);
}

// The core of CreateBorderBrush and CreateShadowBrush; the command's results
// come from *target.
ErrorCode MakeBorderOrShadowBrush(vm::ScriptState* L, bool shadow, NewBrushTarget* out) {
    NewBrushTarget& target = *out;
    ReadBrushTarget(L, 1, &target);
    ObjectID sourceId;
    kernel::GetObjectIDArg(&sourceId, L, 2);
    const uint32_t colour = vm::CheckInteger(L, 3);
    // Without this argument the size is 5.0, which makes the default sigma about 1.67.
    const double size = vm::GetValueType(L, 4) > vm::TYPE_NIL ? vm::CheckNumber(L, 4) : 5.0;
    // Checked before the sigma default below is computed from it; a size
    // this large could never make a bitmap.
    if (!(size >= 1.0) || size > 1e6) return ERR_WRONGUSAGE;
    // By now size lies between 1 and 1e6, and NaN has failed the test above too, so the default
    // sigma is at least one third.
    const double sigma = vm::GetValueType(L, 5) > vm::TYPE_NIL ? vm::CheckNumber(L, 5) : size / 3.0;
    return image::BorderBrushObject({Target(&target), sourceId, colour, size, sigma, shadow});
}

}  // namespace

uint32_t CmdConvertToBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    NewBrushTarget target;
    // Argument order here is type, source, new id, frame.
    if (ErrorCode err = ConvertObjectToBrush(L, 1, 2, 3, 4, &target)) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdGetBrushLink(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    NewBrushTarget target;
    // The same conversion with the new id first: id, type, source, frame.
    if (ErrorCode err = ConvertObjectToBrush(L, 2, 3, 1, 4, &target)) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdCreateBorderBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    NewBrushTarget target;
    // The border and shadow commands share their arguments and defaults and differ in this flag
    // alone.
    if (ErrorCode err = MakeBorderOrShadowBrush(L, false, &target)) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdCreateShadowBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    NewBrushTarget target;
    if (ErrorCode err = MakeBorderOrShadowBrush(L, true, &target)) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdCreateTexturedBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 6, 0, 0);
    uint32_t results = 0;
    // The helper writes the number of results into results, which is returned only when there was
    // no error.
    if (ErrorCode err = CreateTexturedImage(L, 1, &results)) return err;
    return results;
}

uint32_t CmdCreateGradientBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 6, 8, 0, 0);
    // id, width, height, type, start colour, end colour, angle, options.
    uint32_t results = 0;
    // The positions follow the order of GradientArgIndices, not of the script's arguments: type,
    // start and end colour come first, then width and height, then the angle.
    if (ErrorCode err = CreateGradientImage(L, 1, GradientArgIndices{4, 5, 6, 2, 3, 7}, &results)) return err;
    return results;
}

uint32_t CmdSetAlphaIntensity(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    int32_t wasPercent = 0;
    const double level = kernel::GetNumOrPercentArg(L, 1, 255, 0, &wasPercent);
    // Written as a negated range so that NaN is refused as well. -1 is a permitted level, and
    // "100%" gives the upper end, 255.
    if (!(level >= -1.0 && level <= 255.0)) return ERR_WRONGUSAGE;
    // The fraction is cut off, so 127.9 is stored as 127.
    kernel::SetRuntimeAttr(nullptr, kernel::RTA_ALPHAINTENSITY,
                           kernel::AttrValue(intptr_t(kernel::TruncateToInt32(level))));
    return 0;
}

uint32_t CmdSetMaskMode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t mode = IntArg(L, 1);
    kernel::SetRuntimeAttr(nullptr, kernel::RTA_MASKMODE, kernel::AttrValue(intptr_t(mode)));
    return 0;
}

uint32_t CmdFreeBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    // Success is 0, which also stands for no results, so the engine's code can be returned as it
    // is.
    return image::FreeBrushObject(&id, 1);
}

}  // namespace tb::libs
