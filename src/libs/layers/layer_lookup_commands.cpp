// Naming, finding, reporting and selecting layers, making empty layers, and
// the playback commands of video layers.
#include <cstdlib>
#include <cstring>

#include "anim/anim_object.h"
#include "anim/video/video_objects.h"
#include "common/checked.h"
#include "scene/records/display.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/pixel.h"
#include "scene/codecs/decode_limits.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/brush_create.h"
#include "scene/put/display_image.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "scene/compose/compositor.h"
#include "scene/compose/layer_engine.h"
#include "scene/layers/layer.h"
#include "libs/support/audio_settings.h"
#include "libs/support/layer_args.h"
#include "libs/layers/layers_bindings.h"
#include "scene/layers/display_tags.h"
#include "scene/put/redirect.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "scene/pictures/bgpic_hide.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using layers::tbLayer;



// Names of the object types, by type number.
constexpr const char* kObjectTypeNames[58] = {
    "",          "BGPIC",     "SAMPLE",     "BRUSH",      "ANIM",         "SNDMODULE",  "KEYDOWN",
    "NOOBJECT",  "TEXTOBJECT", "TEXTOUT",   "UNDO",       "PRINT",        "BRUSHPART",  "BGPICPART",
    "BOX",       "CIRCLE",    "ELLIPSE",    "LINE",       "PLOT",         "MAINWINDOW", "ANIMDISK",
    "DISPLAY",   "LAYER",     "HIDEBRUSH",  "INSERTBRUSH", "HIDELAYER",   "REMOVELAYER", "POLYGON",
    "MASK",      "NEXTFRAME", "ALPHACHANNEL", "ARC",      "SPRITE",       "MUSIC",      "NEXTFRAME2",
    "CLIPREGION", "POINTER",  "ASYNCDRAW",  "DOUBLEBUFFER", "MEMORY",     "EVENTHANDLER", "INTERVAL",
    "TIMEOUT",   "FONT",      "FILE",       "DIRECTORY",  "X",            "X",          "X",
    "VECTORPATH", "VIDEO",    "MOVELIST",   "ANIMSTREAM", "TIMER",        "CLIENT",     "SERVER",
    "UDPOBJECT", "MENU",
};

const char* ObjectTypeName(uint32_t type) { return type < 58 ? kObjectTypeNames[type] : ""; }

// The common check, then the layer at a position (ERR_LAYERRANGE).
ErrorCode LayerAt(int32_t position, tbLayer** out) {
    if (ErrorCode err = layers::CheckLayerPosition(position)) return err;
    *out = layers::GetLayerByIndex(layers::CurrentBGPic(), position);
    return *out ? ERR_NONE : ERR_LAYERRANGE;
}

// The video playback commands: version, layer, the second argument, the
// checks, a video layer, then the video library's core for the layer.
enum class VideoOp { kPlay, kStop, kPause, kResume, kSeek, kVolume };

ErrorCode VideoLayerCommand(vm::ScriptState* L, VideoOp op) {
    const int32_t args = op == VideoOp::kSeek || op == VideoOp::kVolume ? 2 : 1;
    kernel::CheckArgs(L, args, args, 0, 0);
    if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    double value = 0;
    if (op == VideoOp::kVolume)
        value = kernel::GetNumOrPercentArg(L, 2, 64, 0, nullptr);
    else if (op == VideoOp::kSeek)
        value = IntArg(L, 2);
    tbLayer* layer = nullptr;
    if (ErrorCode err = LayerAt(position, &layer)) return err;
    if (layer->type != layers::LAYER_VIDEO) return ERR_BADLAYERTYPE;
    switch (op) {
        case VideoOp::kPlay: {
            anim::videos::StartVideoRequest r;
            r.layer = layer;
            r.asLayer = true;
            r.audio = AudioSettingsOf(L);
            return anim::videos::StartVideo(r);
        }
        case VideoOp::kStop: return anim::videos::StopVideoObject(nullptr, true, false, layer);
        case VideoOp::kPause: return anim::videos::PauseVideoObject(nullptr, layer);
        case VideoOp::kResume: return anim::videos::ResumeVideoObject(nullptr, layer);
        case VideoOp::kSeek: return anim::videos::SeekVideoObject(nullptr, value, layer);
        case VideoOp::kVolume:
            return anim::videos::SetVideoObjectVolume(nullptr, kernel::TruncateToInt32(value), layer);
    }
    return ERR_WRONGUSAGE;
}

}  // namespace

uint32_t CmdSetLayerName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t position = IntArg(L, 1);
    const char* name = vm::CheckString(L, 2, nullptr);
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    image::BGPicNode* bg = layers::CurrentBGPic();
    tbLayer* layer = position < 1 ? layers::GetLayerByIndex(bg, layers::CountLayers(bg))
                                  : layers::GetLayerByIndex(bg, position);
    if (!layer) return ERR_LAYERRANGE;
    // The new name is checked against the other layers before the old one
    // goes: a refused name leaves the layer as it was.
    char* old = layer->name;
    layer->name = nullptr;
    if (name[0]) {
        if (ErrorCode err = layers::AssignLayerName(layer, name)) {
            layer->name = old;
            return err;
        }
    }
    std::free(old);
    return ERR_NONE;
}

uint32_t CmdLayerExists(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    vm::PushNumber(L, layers::FindLayerByName(layers::CurrentBGPic(), name) ? 1 : 0);
    return 1;
}

uint32_t CmdGetLayerAtPos(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    int32_t x = IntArg(L, 1);
    int32_t y = IntArg(L, 2);
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    const display::DisplayRecord* d = display::CurrentDisplay();
    if (d->layerScale && d->scaleWidth && d->scaleHeight) {
        x = kernel::TruncateToInt32(x * d->scaleFactorX);
        y = kernel::TruncateToInt32(y * d->scaleFactorY);
    }
    image::BGPicNode* bg = layers::CurrentBGPic();
    int32_t position = layers::CountLayers(bg);
    const tbLayer* hit = nullptr;
    for (; position >= 1; --position) {
        const tbLayer* layer = layers::GetLayerByIndex(bg, position);
        const layers::LayerFrame* s = layer->shown;
        if (!s) continue;
        if (x >= s->left && int64_t{x} < int64_t{s->left} + s->width && y >= s->top &&
            int64_t{y} < int64_t{s->top} + s->height) {
            hit = layer;
            break;
        }
    }
    vm::PushNumber(L, hit ? position : 0);
    vm::PushString(L, hit && hit->name ? hit->name : "");
    return 2;
}

uint32_t CmdDumpLayers(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    const int32_t selector = Present(L, 1) ? IntArg(L, 1) : 0;
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    image::BGPicNode* bg = layers::CurrentBGPic();
    kernel::ConsolePrintf("LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(tbLayer): %d\nLayers: %d\n", bg->header.id,
                          bg->header.handle, int(sizeof(tbLayer)), layers::CountLayers(bg));
    int32_t position = 1;
    for (tbLayer* l = layers::FirstLayer(bg); l; l = layers::NextLayer(l), ++position) {
        const layers::LayerFrame* f = selector == 1 ? l->current : selector == 2 ? l->shown : l->original;
        if (!f) f = l->original;
        kernel::ConsolePrintf(
            "(%d) %s #%d (%p / \"%s\") - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - Visible: %d\n",
            position, ObjectTypeName(l->type), l->source.id, l->source.handle, l->name ? l->name : "", f ? f->x : 0,
            f ? f->left : 0, f ? f->y : 0, f ? f->top : 0, f ? f->srcWidth : 0, f ? f->width : 0,
            f ? f->srcHeight : 0, f ? f->height : 0, l->hidden ? 0 : 1);
    }
    return 0;
}

uint32_t CmdSelectLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t a = Present(L, 2) ? IntArg(L, 2) : 0;
    const int32_t b = Present(L, 3) ? IntArg(L, 3) : 0;
    const int32_t c = Present(L, 4) ? IntArg(L, 4) : 0;
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    const kernel::ObjectID id{position, nullptr};
    return output::SelectOutput(kernel::OBJ_LAYER, &id, display::kOutputBrush, a, b, c);
}

namespace {

// A layer of several frames shows a new hidden anim whose frames are
// filled with the colour.
ErrorCode CreateAnimLayer(vm::ScriptState*, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                          int32_t mask, int32_t alpha, int32_t clear, int32_t frames) {
    if (width < 1 || height < 1) return ERR_BITMAP;
    // The frames together stay within what a decoded picture may hold.
    size_t pixels = 0, total = 0;
    if (!CheckedMul(size_t(width), size_t(height), &pixels) || !CheckedMul(pixels, size_t(frames), &total) ||
        total > image::kMaxDecodedPixels)
        return ERR_MEM;
    anim::AnimFrames made;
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
    anim::AnimObject* created = nullptr;
    if ((err = anim::CreateMemoryAnim(&id, width, height, &made,
                                      mask ? image::kKeyMaskCreated : anim::kNoKeyColour, 0, &created))) {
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
        (void)anim::ReleaseAnim(&id, false);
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

uint32_t CmdModifyLayerFrames(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t delta = IntArg(L, 2);
    const int32_t insertAt = Present(L, 3) ? IntArg(L, 3) : 0;
    if (ErrorCode err = layers::CheckLayerPosition(position)) return err;
    tbLayer* layer = layers::GetLayerByIndex(layers::CurrentBGPic(), position);
    if (!layer) return ERR_LAYERRANGE;
    if (layer->type != layers::LAYER_ANIM) return ERR_NOANMLAYER;
    anim::AnimObject* a = nullptr;
    if (ErrorCode err = anim::FindAnim(&layer->source, &a, kernel::LOOKUP_HIDDEN)) return err;
    if (a->diskBased) return ERR_ANIMDISK;
    // The layer changes its own copy of the anim; a hidden copy that only
    // this layer shows is already its own.
    if (!a->hidden || CountLayersShowing(layer->source) > 1) {
        kernel::ObjectID copyId{0, reinterpret_cast<void*>(1)};
        anim::AnimObject* copy = nullptr;
        if (ErrorCode err = anim::CloneAnim(a, &copyId, &copy)) return err;
        copy->hidden = 1;
        layer->source = copyId;
        a = copy;
    }
    const int32_t shownFrame = layer->original ? layer->original->animFrame : 0;
    gfx::BitmapHandle* shownBitmap =
        shownFrame >= 0 && size_t(shownFrame) < a->bitmaps.size() ? a->bitmaps[size_t(shownFrame)] : nullptr;
    if (ErrorCode err = anim::ChangeAnimFrameCount(a, delta, insertAt)) return err;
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
    return 0;
}

uint32_t CmdCreateLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 5, 0, 0);
    const int32_t x = IntArg(L, 1);
    const int32_t y = IntArg(L, 2);
    const int32_t width = IntArg(L, 3);
    const int32_t height = IntArg(L, 4);
    int32_t alpha = 0, mask = 0, clear = 0, frames = 0;
    uint32_t colour = 0;
    if (vm::GetStackTop(L) >= 5) {
        vm::CheckTable(L, 5);
        kernel::GetFieldNum(L, 5, "alphachannel", &alpha, nullptr);
        kernel::GetFieldNum(L, 5, "mask", &mask, nullptr);
        kernel::GetFieldNum(L, 5, "clear", &clear, nullptr);
        kernel::GetFieldInteger(L, 5, "color", &colour, nullptr);
        kernel::GetFieldNum(L, 5, "frames", &frames, nullptr);
        if (frames < 0 || (alpha && mask)) return ERR_WRONGUSAGE;
    }
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    if (frames > 0) return CreateAnimLayer(L, x, y, width, height, colour, mask, alpha, clear, frames);
    kernel::ObjectID id{0, reinterpret_cast<void*>(1)};
    if (ErrorCode err = image::MakeBrush(&id, width, height, colour, mask, alpha, clear, 0, 0,
                                         display::CurrentDisplay()))
        return err;
    display::DisplayImageArgs args;
    args.type = layers::LAYER_BRUSH;
    args.id = id;
    args.x = x;
    args.y = y;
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

uint32_t CmdPlayLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kPlay); }
uint32_t CmdStopLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kStop); }
uint32_t CmdPauseLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kPause); }
uint32_t CmdResumeLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kResume); }
uint32_t CmdSeekLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kSeek); }
uint32_t CmdSetLayerVolume(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kVolume); }

}  // namespace tb::libs
