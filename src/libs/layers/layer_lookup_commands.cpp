// Naming, finding, reporting and selecting layers, making empty layers, and
// the playback commands of video layers.
#include <cstdlib>
#include <cstring>

#include "anim/filled_layers.h"
#include "anim/video/video_objects.h"
#include "scene/records/display.h"
#include "scene/pictures/bgpic.h"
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

}  // namespace

uint32_t CmdModifyLayerFrames(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t delta = IntArg(L, 2);
    const int32_t insertAt = Present(L, 3) ? IntArg(L, 3) : 0;
    if (ErrorCode err = layers::CheckLayerPosition(position)) return err;
    tbLayer* layer = layers::GetLayerByIndex(layers::CurrentBGPic(), position);
    if (!layer) return ERR_LAYERRANGE;
    return anim::ChangeAnimLayerFrames(layer, delta, insertAt);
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
    return anim::CreateFilledLayer({.x = x, .y = y, .width = width, .height = height, .colour = colour,
                                    .mask = mask != 0, .alpha = alpha != 0, .clear = clear != 0, .frames = frames});
}

uint32_t CmdPlayLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kPlay); }
uint32_t CmdStopLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kStop); }
uint32_t CmdPauseLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kPause); }
uint32_t CmdResumeLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kResume); }
uint32_t CmdSeekLayer(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kSeek); }
uint32_t CmdSetLayerVolume(vm::ScriptState* L) { return VideoLayerCommand(L, VideoOp::kVolume); }

}  // namespace tb::libs
