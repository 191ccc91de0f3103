// Making, freeing, copying, converting and scaling BGPics: CreateBGPic,
// CreateGradientBGPic (also run as CreateRainbowBGPic), CreateTexturedBGPic,
// CopyBGPic, BGPicToBrush, BrushToBGPic, ScaleBGPic and FreeBGPic.
#include "scene/records/display.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/bgpic.h"
#include "scene/compose/bgpic_free.h"
#include "libs/support/gradient_options.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/filled_pictures.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "scene/layers/layer.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "libs/support/new_picture.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using gfx::BitmapHandle;
using image::BGPicNode;
using image::BrushNode;
using kernel::ObjectID;

// The id argument of a creating command: nil asks for an automatic id.
struct NewId {
    ObjectID id;
    bool automatic = false;
};

NewId ReadNewId(vm::ScriptState* L, int32_t index) {
    NewId n;
    if (vm::GetValueType(L, index) == vm::TYPE_NIL) {
        n.automatic = true;
        n.id = ObjectID{0, reinterpret_cast<void*>(1)};
        return n;
    }
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, index);
    n.id = ObjectID{opt.id, nullptr};
    return n;
}

// The command's results: the handle of an automatic id, else none.
uint32_t Created(vm::ScriptState* L, const NewId& n) {
    if (!n.automatic) return 0;
    vm::PushPointer(L, n.id.handle);
    return 1;
}

// Frees the object a numbered id names (a missing one is no error).
ErrorCode ReplaceBGPic(const NewId& n) {
    return n.automatic ? ERR_NONE : image::FreeBGPicObject(&n.id, 0);
}
ErrorCode ReplaceBrush(const NewId& n) {
    return n.automatic ? ERR_NONE : image::FreeBrushObject(&n.id, 0);
}


// An optional switch: a boolean, or a number that is on when not 0.
int32_t FlagArg(vm::ScriptState* L, int32_t index) {
    if (vm::GetStackTop(L) < index) return 0;
    if (vm::GetValueType(L, index) == vm::TYPE_BOOLEAN) return vm::GetBooleanAt(L, index) ? 1 : 0;
    return IntArg(L, index) != 0 ? 1 : 0;
}

bool IsShownByAnyDisplay(const BGPicNode* node) {
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next())
        if (d->bgpic == node) return true;
    return false;
}

// The picture is the target of the current output selection.
bool IsSelectedAsOutput(const BGPicNode* node) {
    const display::DisplayRecord* d = display::CurrentDisplay();
    const BGPicNode* target = display::Displays().outputBGPic;
    if (!d || !target || d->outputType == display::kOutputDisplay) return false;
    if (d->outputType == display::kOutputBGPic) return target == node;
    return target->selectionType == kernel::OBJ_BGPIC && target->selectionId.id == node->header.id &&
           target->selectionId.handle == node->header.handle;
}

struct PlaneCopy {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    ~PlaneCopy() {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
    }
    void Release() { bitmap = mask = alpha = nullptr; }
};

// The default size of new pictures: the picture drawing goes to.
void CurrentPictureSize(int32_t* width, int32_t* height) {
    const BGPicNode* current = layers::CurrentBGPic();
    *width = current ? current->ownWidth : 0;
    *height = current ? current->ownHeight : 0;
}

}  // namespace

uint32_t CmdCreateBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const NewId n = ReadNewId(L, 1);
    const int32_t width = IntArg(L, 2), height = IntArg(L, 3);
    const uint32_t colour = vm::GetStackTop(L) >= 4 ? vm::CheckInteger(L, 4) : 0;
    if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    if (ErrorCode err = ReplaceBGPic(n)) return err;
    ObjectID id = n.id;
    if (ErrorCode err = image::CreateBlankBGPic(&id, width, height, colour & 0xFFFFFFu)) return err;
    return Created(L, NewId{id, n.automatic});
}

uint32_t CmdCreateGradientBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 8, 0, 0);
    uint32_t results = 0;
    if (ErrorCode err = CreateGradientImage(L, 0, GradientArgIndices{2, 3, 4, 5, 6, 7}, &results)) return err;
    return results;
}

uint32_t CmdCreateTexturedBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 6, 0, 0);
    uint32_t results = 0;
    if (ErrorCode err = CreateTexturedImage(L, 0, &results)) return err;
    return results;
}

uint32_t CmdCopyBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    ObjectID sourceId;
    kernel::GetObjectIDArg(&sourceId, L, 1);
    const NewId n = ReadNewId(L, 2);
    BGPicNode* source = nullptr;
    if (ErrorCode err = image::FindBGPic(&sourceId, &source, 0)) return err;
    if (!n.automatic && !sourceId.handle && sourceId.id == n.id.id) return ERR_WRONGUSAGE;
    if (ErrorCode err = ReplaceBGPic(n)) return err;
    // Freeing the destination may have purged the source's layers: look it
    // up again.
    if (ErrorCode err = image::FindBGPic(&sourceId, &source, 0)) return err;
    ObjectID id = n.id;
    if (ErrorCode err = image::CloneBGPic(source, &id)) return err;
    return Created(L, NewId{id, n.automatic});
}

uint32_t CmdBGPicToBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    ObjectID sourceId;
    kernel::GetObjectIDArg(&sourceId, L, 1);
    const NewId n = ReadNewId(L, 2);
    BGPicNode* source = nullptr;
    if (ErrorCode err = image::FindBGPic(&sourceId, &source, 0)) return err;
    if (source->kind == 1 && (source->ownWidth != source->loadedWidth || source->ownHeight != source->loadedHeight))
        return ERR_TFVBGPICBRUSH;
    if (ErrorCode err = ReplaceBrush(n)) return err;
    if (ErrorCode err = image::FindBGPic(&sourceId, &source, 0)) return err;
    if (!source->own.bitmap) return ERR_WRONGUSAGE;
    const int32_t kind = source->kind == 1 && source->image ? 1 : 0;
    PlaneCopy copy;
    if (ErrorCode err = gfx::CopyImageRect({.bitmap = source->own.bitmap, .mask = source->own.mask,
                                      .alpha = source->own.alpha, .width = source->ownWidth,
                                      .height = source->ownHeight, .outBitmap = &copy.bitmap, .outMask = &copy.mask,
                                      .outAlpha = &copy.alpha}))
        return err;
    image::ImageHandle* picture = kind ? source->image : nullptr;
    ObjectID id = n.id;
    if (ErrorCode err = image::AddBrush(&id, {.kind = kind, .width = source->ownWidth, .height = source->ownHeight,
            .rowLength = source->ownWidth, .image = picture, .bitmap = copy.bitmap,
            .transparentColor = source->transparentColor, .mask = copy.mask, .alpha = copy.alpha}, nullptr))
        return err;
    image::RetainImage(picture);
    copy.Release();
    return Created(L, NewId{id, n.automatic});
}

uint32_t CmdBrushToBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    ObjectID sourceId;
    kernel::GetObjectIDArg(&sourceId, L, 1);
    const NewId n = ReadNewId(L, 2);
    BrushNode* source = nullptr;
    if (ErrorCode err = image::FindBrush(&sourceId, &source, 0)) return err;
    if (source->kind == 1 && source->transformedVector) return ERR_TFVBRUSHBGPIC;
    if (ErrorCode err = ReplaceBGPic(n)) return err;
    if (ErrorCode err = image::FindBrush(&sourceId, &source, 0)) return err;
    if (!source->bitmap) return ERR_WRONGUSAGE;
    PlaneCopy copy;
    if (ErrorCode err = gfx::CopyImageRect({.bitmap = source->bitmap, .mask = source->mask, .alpha = source->alpha,
                                      .width = source->width, .height = source->height, .outBitmap = &copy.bitmap,
                                      .outMask = &copy.mask, .outAlpha = &copy.alpha}))
        return err;
    image::ImageHandle* picture = source->kind == 1 ? source->image : nullptr;
    ObjectID id = n.id;
    if (ErrorCode err = image::AddBGPic(&id,
                                       {.kind = uint32_t(source->kind),
                                        .width = source->width,
                                        .height = source->height,
                                        .rowLength = source->width,
                                        .image = picture,
                                        .bitmap = copy.bitmap,
                                        .transparentColor = source->transparentColor,
                                        .mask = copy.mask,
                                        .alpha = copy.alpha}))
        return err;
    image::RetainImage(picture);
    copy.Release();
    return Created(L, NewId{id, n.automatic});
}

uint32_t CmdScaleBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    BGPicNode* node = nullptr;
    if (ErrorCode err = image::FindBGPic(&id, &node, kernel::LOOKUP_MODIFY)) return err;
    if (IsShownByAnyDisplay(node)) return ERR_SCALEBGPIC;
    if (IsSelectedAsOutput(node)) return ERR_MODIFYABGPIC;
    const int32_t width = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, node->ownWidth, 1, nullptr));
    const int32_t height = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 3, node->ownHeight, 1, nullptr));
    const int32_t smooth = FlagArg(L, 4);
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    return image::ResizeBGPic(node, width, height, smooth);
}

uint32_t CmdFreeBGPic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return image::FreeBGPicObject(&id, 1);
}

ErrorCode CreateGradientImage(vm::ScriptState* L, int32_t brush, const GradientArgIndices& ix, uint32_t* results) {
    *results = 0;
    const NewId n = ReadNewId(L, 1);
    gfx::GradientSpec g{};
    g.type = uint32_t(IntArg(L, ix.type));
    g.startColour = uint32_t(IntArg(L, ix.startColour));
    g.endColour = uint32_t(IntArg(L, ix.endColour));
    int32_t width = 0, height = 0;
    CurrentPictureSize(&width, &height);
    if (vm::GetStackTop(L) >= ix.width) width = IntArg(L, ix.width);
    if (vm::GetStackTop(L) >= ix.height) height = IntArg(L, ix.height);
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    if (ErrorCode err = libs::ParseGradient(L, ix.gradient, &g)) return err;
    if (ErrorCode err = brush ? ReplaceBrush(n) : ReplaceBGPic(n)) return err;
    ObjectID id = n.id;
    if (ErrorCode err =
            image::CreateGradientPicture({.brush = brush != 0, .id = &id, .width = width, .height = height}, g))
        return err;
    *results = Created(L, NewId{id, n.automatic});
    return ERR_NONE;
}

ErrorCode CreateTexturedImage(vm::ScriptState* L, int32_t brush, uint32_t* results) {
    *results = 0;
    const NewId n = ReadNewId(L, 1);
    ObjectID texture;
    kernel::GetObjectIDArg(&texture, L, 2);
    int32_t width = 0, height = 0;
    CurrentPictureSize(&width, &height);
    if (vm::GetStackTop(L) >= 3) width = IntArg(L, 3);
    if (vm::GetStackTop(L) >= 4) height = IntArg(L, 4);
    const int32_t offsetX = vm::GetStackTop(L) >= 5 ? IntArg(L, 5) : 0;
    const int32_t offsetY = vm::GetStackTop(L) >= 6 ? IntArg(L, 6) : 0;
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    if (brush) {
        if (!n.automatic && !texture.handle && texture.id == n.id.id) return ERR_WRONGUSAGE;
        if (ErrorCode err = ReplaceBrush(n)) return err;
    } else if (ErrorCode err = ReplaceBGPic(n)) {
        return err;
    }
    ObjectID id = n.id;
    if (ErrorCode err = image::CreateTexturedPicture({.brush = brush != 0, .id = &id, .width = width, .height = height},
                                                     texture, offsetX, offsetY))
        return err;
    *results = Created(L, NewId{id, n.automatic});
    return ERR_NONE;
}

}  // namespace tb::libs
