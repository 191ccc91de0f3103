// Making, freeing, copying, converting and scaling BGPics: CreateBGPic,
// CreateGradientBGPic (also run as CreateRainbowBGPic), CreateTexturedBGPic,
// CopyBGPic, BGPicToBrush, BrushToBGPic, ScaleBGPic and FreeBGPic.
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/filled_pictures.h"
#include "scene/steps/brush_making_ops.h"
#include "scene/steps/picture_copies.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "libs/support/brush_target.h"
#include "libs/support/new_picture.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using image::BGPicNode;
using kernel::ObjectID;

// An optional switch: a boolean, or a number that is on when not 0.
int32_t FlagArg(vm::ScriptState* L, int32_t index) {
    // An argument the script left out counts as off, which lets callers read an optional switch
    // without testing for it.
    if (vm::GetStackTop(L) < index) return 0;
    if (vm::GetValueType(L, index) == vm::TYPE_BOOLEAN) return vm::GetBooleanAt(L, index) ? 1 : 0;
    // The number is reduced to 0 or 1: both 5 and -1 give 1, the same as a true boolean.
    return IntArg(L, index) != 0 ? 1 : 0;
}

}  // namespace

uint32_t CmdCreateBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    // n carries the new id through the command: PictureTarget hands it to the engine call, and
    // FinishBrushTarget makes the command's return value from it, which happens only once the
    // picture exists.
    NewBrushTarget n = ReadNewId(L, 1);
    const int32_t width = IntArg(L, 2), height = IntArg(L, 3);
    const uint32_t colour = vm::GetStackTop(L) >= 4 ? vm::CheckInteger(L, 4) : 0;
    if (ErrorCode err = image::CreateBlankPicture(PictureTarget(&n), width, height, colour)) return err;
    return FinishBrushTarget(L, n);
}

uint32_t CmdCreateGradientBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 8, 0, 0);
    uint32_t results = 0;
    // The six numbers are the positions of the script arguments that hold the gradient's values,
    // so they must change with the command's argument order. results is returned only on success;
    // otherwise the error code is.
    if (ErrorCode err = CreateGradientImage(L, 0, GradientArgIndices{2, 3, 4, 5, 6, 7}, &results)) return err;
    return results;
}

uint32_t CmdCreateTexturedBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 6, 0, 0);
    uint32_t results = 0;
    if (ErrorCode err = CreateTexturedImage(L, 0, &results)) return err;
    return results;
}

// The commands that make one picture of another: source id, target id.
static uint32_t CopyCommand(vm::ScriptState* L, ErrorCode (*copy)(const ObjectID&, const image::NewPictureTarget&)) {
    // The commands built on this differ only in the function passed as copy. A failed copy returns
    // its error at once, so FinishBrushTarget runs only for a picture that was made.
    kernel::CheckArgs(L, 2, 2, 0, 0);
    ObjectID sourceId;
    kernel::GetObjectIDArg(&sourceId, L, 1);
    NewBrushTarget n = ReadNewId(L, 2);
    if (ErrorCode err = copy(sourceId, PictureTarget(&n))) return err;
    return FinishBrushTarget(L, n);
}

uint32_t CmdCopyBGPic(vm::ScriptState* L) { return CopyCommand(L, image::CopyBGPicObject); }
uint32_t CmdBGPicToBrush(vm::ScriptState* L) { return CopyCommand(L, image::BGPicToBrushObject); }
uint32_t CmdBrushToBGPic(vm::ScriptState* L) { return CopyCommand(L, image::BrushToBGPicObject); }

uint32_t CmdScaleBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    BGPicNode* node = nullptr;
    // The node is looked up before the sizes are read, because its ownWidth and ownHeight go into
    // the reading of arguments 2 and 3. If the lookup fails, the command ends here and node is not
    // touched.
    if (ErrorCode err = image::FindScalableBGPic(id, &node)) return err;
    const int32_t width = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, node->ownWidth, 1, nullptr));
    const int32_t height = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 3, node->ownHeight, 1, nullptr));
    const int32_t smooth = FlagArg(L, 4);
    return image::ScaleBGPicTo(node, width, height, smooth);
}

uint32_t CmdFreeBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return image::FreeBGPicObject(&id, 1);
}

}  // namespace tb::libs
