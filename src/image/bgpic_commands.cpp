/*
 * Builds a background picture or a brush whose pixels are a gradient or a tiled brush, with one
 * flag choosing the kind of object. Both functions read the id and the arguments, free the object
 * that a numbered id already names, draw into a new bitmap and register it through AddBrush or
 * AddBGPic. A background picture also gets a fill record that describes how it was drawn. The
 * bitmap belongs to the function until registration succeeds, so each failure before that has to
 * free it. The result is an error code or the number of values pushed for the script.
 */
#include "image/bgpic_commands.h"

#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/gradient_options.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "layers/layer.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::image {

namespace {

using gfx::BitmapHandle;

// The id argument of a creating command: nil asks for an automatic id.
struct NewId {
    // For an automatic id the handle is the only useful part, and it is what Created pushes.
    ObjectID id;
    bool automatic = false;
};

NewId ReadNewId(vm::ScriptState* L, int32_t index) {
    NewId n;
    if (vm::GetValueType(L, index) == vm::TYPE_NIL) {
        n.automatic = true;
        // The handle 1 is a non-null placeholder that marks the id as a handle rather than a
        // number. Registration receives the id by address, and Created pushes the handle found
        // there afterwards.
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

// Frees the BGPic a numbered id names (a missing one is no error).
uint32_t ReplaceBGPic(vm::ScriptState* L, const NewId& n) {
    return n.automatic ? 0 : FreeBGPicObject(L, &n.id, 0);
}
// An automatic id names nothing that exists yet, so only a numbered id has a brush to free.
uint32_t ReplaceBrush(vm::ScriptState* L, const NewId& n) {
    return n.automatic ? 0 : FreeBrushObject(L, &n.id, 0);
}

int32_t IntArg(vm::ScriptState* L, int32_t index) { return kernel::TruncateToInt32(vm::CheckNumber(L, index)); }

// The default size of new pictures: the picture drawing goes to.
void CurrentPictureSize(int32_t* width, int32_t* height) {
    // Without a current picture both sizes are 0, which the callers reject unless the script
    // passes its own.
    const BGPicNode* current = layers::CurrentBGPic();
    *width = current ? current->ownWidth : 0;
    *height = current ? current->ownHeight : 0;
}

// Owns up to three planes and frees them on every return until Release is called. Keep one owner
// per set, since a copy of this struct would free the same planes again.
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

}  // namespace

// The argument positions come in through ix, because the commands that share this function order
// their arguments differently.
uint32_t CreateGradientImage(vm::ScriptState* L, int32_t brush, const GradientArgIndices& ix) {
    const NewId n = ReadNewId(L, 1);
    gfx::GradientSpec g{};
    g.type = uint32_t(IntArg(L, ix.type));
    g.startColour = uint32_t(IntArg(L, ix.startColour));
    g.endColour = uint32_t(IntArg(L, ix.endColour));
    int32_t width = 0, height = 0;
    CurrentPictureSize(&width, &height);
    // The stack height tells whether the script passed the argument; a shorter call keeps the
    // current picture's size.
    if (vm::GetStackTop(L) >= ix.width) width = IntArg(L, ix.width);
    if (vm::GetStackTop(L) >= ix.height) height = IntArg(L, ix.height);
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    if (uint32_t err = ParseGradient(L, ix.gradient, &g)) return err;
    // Replacement waits until the sizes and the gradient have been accepted, so a bad argument
    // leaves the existing object alone. A later allocation failure does not bring it back.
    if (uint32_t err = brush ? ReplaceBrush(L, n) : ReplaceBGPic(L, n)) return err;
    BitmapHandle* bitmap = gfx::AllocColorBitmap(width, height, 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    gfx::DrawGradient(bitmap, 0, 0, width, height, &g);
    ObjectID id = n.id;
    uint32_t err = 0;
    if (brush) {
        err = AddBrush(&id, 0, width, height, width, 0, nullptr, bitmap, kNoKeyColor, nullptr, nullptr, nullptr,
                       nullptr);
    } else {
        BGPicFill fill;
        fill.style = FILL_GRADIENT;
        fill.gradient = g;
        fill.regenerable = 1;
        err = AddBGPic(&id, {.kind = 1, .width = width, .height = height, .rowLength = width, .bitmap = bitmap,
                             .fill = &fill});
    }
    // A failed registration leaves the bitmap with this function; after a successful one it must
    // not be freed here.
    if (err) {
        gfx::FreeColorBitmap(bitmap);
        return err;
    }
    return Created(L, NewId{id, n.automatic});
}

uint32_t CreateTexturedImage(vm::ScriptState* L, int32_t brush) {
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
        // A brush cannot be tiled into its own replacement, as the next step would free the
        // texture before it is read. Only numbers are compared, so a texture given by handle
        // passes.
        if (!n.automatic && !texture.handle && texture.id == n.id.id) return ERR_WRONGUSAGE;
        if (uint32_t err = ReplaceBrush(L, n)) return err;
    } else if (uint32_t err = ReplaceBGPic(L, n)) {
        return err;
    }
    // The texture is looked up after the replacement, so no pointer to a brush is held while one
    // is being freed.
    BrushNode* source = nullptr;
    if (uint32_t err = FindBrush(L, &texture, &source, 0)) return err;
    if (!source->bitmap) return ERR_WRONGUSAGE;
    // From here the early returns free the new bitmap through the destructor.
    PlaneCopy made;
    made.bitmap = gfx::AllocColorBitmap(width, height, 0, nullptr);
    if (!made.bitmap) return ERR_BITMAP;
    gfx::TileBitmap(made.bitmap, 0, 0, width, height, source->bitmap, offsetX, offsetY, source->width,
                    source->height);
    ObjectID id = n.id;
    if (brush) {
        if (uint32_t err = AddBrush(&id, 0, width, height, width, 0, nullptr, made.bitmap, kNoKeyColor, nullptr,
                                    nullptr, nullptr, nullptr))
            return err;
    } else {
        // The fill record gets its own copy of the texture's pixels, so it does not share the
        // bitmap that the source brush owns.
        PlaneCopy tile;
        if (int err = gfx::CopyImageRect(source->bitmap, nullptr, nullptr, 0, 0, source->width, source->height, 0,
                                         nullptr, nullptr, &tile.bitmap, nullptr, nullptr))
            return uint32_t(err);
        BGPicFill fill;
        fill.style = FILL_TEXTURE;
        fill.textureBrush = texture;
        fill.textureBitmap = tile.bitmap;
        fill.textureX = offsetX;
        fill.textureY = offsetY;
        fill.textureWidth = source->width;
        fill.textureHeight = source->height;
        fill.regenerable = 1;
        if (uint32_t err = AddBGPic(&id, {.kind = 1,
                                          .width = width,
                                          .height = height,
                                          .rowLength = width,
                                          .bitmap = made.bitmap,
                                          .fill = &fill}))
            return err;
        // The picture now holds the tile bitmap, so the destructor at the end of this block must
        // find nothing to free.
        tile.Release();
    }
    // Registration succeeded for either kind, and ownership of the drawn bitmap has passed on.
    made.Release();
    return Created(L, NewId{id, n.automatic});
}

}  // namespace tb::image
