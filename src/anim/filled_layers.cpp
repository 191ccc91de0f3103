#include "anim/filled_layers.h"
#include "scene/layers/shown_objects.h"

#include "scene/layers/shown_anims.h"
#include "common/checked.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/pixel.h"
#include "scene/codecs/decode_limits.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/bgpic_hide.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/brush_create.h"
#include "scene/put/display_image.h"
#include "scene/records/display.h"

namespace tb::anim {

namespace {

using layers::tbLayer;

// A layer of several frames shows a new hidden anim whose frames are
// filled with the colour.
ErrorCode CreateAnimLayer(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, bool mask,
                          bool alpha, bool clear, int32_t frames) {
    if (width < 1 || height < 1) return ERR_BITMAP;
    // The frames together stay within what a decoded picture may hold.
    size_t pixels = 0, total = 0;
    if (!CheckedMul(size_t(width), size_t(height), &pixels) || !CheckedMul(pixels, size_t(frames), &total) ||
        total > image::kMaxDecodedPixels)
        return ERR_MEM;
    AnimFrames made;
    ErrorCode err = ERR_NONE;
    for (int32_t i = 0; i < frames && !err; ++i) {
        gfx::BitmapHandle* b = gfx::AllocColorBitmap(width, height, 0, nullptr);
        if (!b) {
            err = ERR_BITMAP;
            break;
        }
        gfx::FillBitmapRect(b, 0, 0, width, height, colour);
        gfx::BitmapHandle *m = nullptr, *a = nullptr;
        if (mask) {
            m = gfx::AllocMask(b, width, height, true, nullptr, 0);
            // A mask just made is nobody else's: filling it cannot fail.
            if (!m) err = ERR_ALLOCMASK;
            else if (!clear) (void)gfx::FillMaskRect(m, 0, 0, width, height, gfx::MASKVISIBLE);
        }
        if (alpha && !err) {
            a = gfx::AllocAlphaChannel(width, height, true, nullptr, 0);
            if (!a) err = ERR_ALLOCALPHA;
            else if (!clear) gfx::FillAlphaRect(a, 0, 0, width, height, 255);
        }
        made.bitmaps.push_back(b);
        made.masks.push_back(m);
        made.alphas.push_back(a);
        made.delays.push_back(-1);
    }
    if (err) {
        made.Free();
        return err;
    }
    kernel::ObjectID id{0, reinterpret_cast<void*>(1)};
    AnimObject* created = nullptr;
    if ((err = CreateMemoryAnim(&id, width, height, &made,
                                      mask ? image::kKeyMaskCreated : kNoKeyColour, 0, &created))) {
        made.Free();
        return err;
    }
    display::DisplayImageArgs args;
    args.type = layers::LAYER_ANIM;
    args.id = id;
    args.x = x;
    args.y = y;
    args.frame = 0;
    if ((err = display::DisplayImageObject(args))) {
        // The display's error is the one reported; the anim is ours alone.
        (void)ReleaseAnim(&id, false);
        return err;
    }
    // The anim lives only as long as a layer shows it.
    created->hidden = 1;
    return ERR_NONE;
}

// Layers of every picture that show the object.
int32_t CountLayersShowing(const kernel::ObjectID& id) {
    int32_t n = 0;
    for (image::BGPicNode* bg = image::FirstBGPic(); bg; bg = bg->Next())
        for (tbLayer* l = layers::FirstLayer(bg); l; l = layers::NextLayer(l))
            if (l->type == layers::LAYER_ANIM && l->source.id == id.id && l->source.handle == id.handle) ++n;
    return n;
}

}  // namespace

ErrorCode CreateFilledLayer(const FilledLayerRequest& r) {
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    if (r.frames > 0) return CreateAnimLayer(r.x, r.y, r.width, r.height, r.colour, r.mask, r.alpha, r.clear, r.frames);
    kernel::ObjectID id{0, reinterpret_cast<void*>(1)};
    if (ErrorCode err = image::MakeBrush(&id, r.width, r.height, r.colour, r.mask, r.alpha, r.clear, 0, 0,
                                         display::CurrentDisplay()))
        return err;
    display::DisplayImageArgs args;
    args.type = layers::LAYER_BRUSH;
    args.id = id;
    args.x = r.x;
    args.y = r.y;
    if (ErrorCode err = display::DisplayImageObject(args)) {
        // The display's error is the one reported; the brush is ours alone.
        (void)image::FreeBrushObject(&id, 0);
        return err;
    }
    // The brush lives only as long as a layer shows it.
    image::BrushNode* brush = nullptr;
    if (image::FindBrush(&id, &brush, 6) == ERR_NONE) image::HideBrush(brush);
    return ERR_NONE;
}

ErrorCode ChangeAnimLayerFrames(tbLayer* layer, int32_t delta, int32_t insertAt) {
    if (layer->type != layers::LAYER_ANIM) return ERR_NOANMLAYER;
    AnimObject* a = nullptr;
    if (ErrorCode err = FindAnim(&layer->source, &a, kernel::LOOKUP_HIDDEN)) return err;
    if (a->diskBased) return ERR_ANIMDISK;
    // The layer changes its own copy of the anim; a hidden copy that only
    // this layer shows is already its own.
    if (!a->hidden || CountLayersShowing(layer->source) > 1) {
        kernel::ObjectID copyId{0, reinterpret_cast<void*>(1)};
        AnimObject* copy = nullptr;
        if (ErrorCode err = CloneAnim(a, &copyId, &copy)) return err;
        copy->hidden = 1;
        layer->source = copyId;
        a = copy;
    }
    const int32_t shownFrame = layer->original ? layer->original->animFrame : 0;
    gfx::BitmapHandle* shownBitmap =
        shownFrame >= 0 && size_t(shownFrame) < a->bitmaps.size() ? a->bitmaps[size_t(shownFrame)] : nullptr;
    if (ErrorCode err = ChangeAnimFrameCount(a, delta, insertAt)) return err;
    int32_t index = -1;
    for (size_t i = 0; shownBitmap && i < a->bitmaps.size(); ++i)
        if (a->bitmaps[i] == shownBitmap) index = int32_t(i);
    for (layers::LayerFrame* f : {layer->original, layer->current, layer->shown}) {
        if (!f) continue;
        f->animFrame = index < 0 ? 0 : index;
        f->animFrameCount = a->frameCount;
    }
    // The frame shown was removed: the layer shows the first one now.
    if (index < 0) layers::RefreshLayer(layer, false);
    return ERR_NONE;
}


}  // namespace tb::anim
