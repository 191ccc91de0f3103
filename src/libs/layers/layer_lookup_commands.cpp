// Naming, finding, reporting and selecting layers, making empty layers, and
// the playback commands of video layers.
#include <cstdlib>
#include <cstring>

#include "anim/filled_layers.h"
#include "anim/anim_edits.h"
#include "anim/video/video_layer_ops.h"
#include "scene/steps/layer_lookup_ops.h"
#include "scene/records/display.h"
#include "scene/pictures/bgpic.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/layer.h"
#include "libs/support/audio_settings.h"
#include "libs/support/layer_args.h"
#include "libs/layers/layers_bindings.h"
#include "scene/layers/display_tags.h"
#include "scene/redirect/redirect.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using layers::tbLayer;



// The video playback commands: version, layer, the second argument, the
// checks, a video layer, then the video library's core for the layer.
using anim::videos::LayerVideoOp;

// Shared body of the six playback commands. It turns the script arguments into one request and
// lets RunLayerVideo act on the op, so a new playback command needs only an op and a one-line
// wrapper.
ErrorCode VideoLayerCommand(vm::ScriptState* L, LayerVideoOp op) {
    // Seek and volume need exactly two arguments, the layer and a value; play, stop, pause and
    // resume take the layer alone.
    const int32_t args = op == LayerVideoOp::kSeek || op == LayerVideoOp::kVolume ? 2 : 1;
    kernel::CheckArgs(L, args, args, 0, 0);
    // Comes after the argument count check, so a wrong count is reported ahead of an applet that
    // is too old.
    if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
    anim::videos::LayerVideoRequest r;
    r.op = op;
    r.position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    // Volume may be written as a number or a percentage, while a seek position must be a number.
    // Other ops leave the value at its default.
    if (op == LayerVideoOp::kVolume)
        r.value = kernel::GetNumOrPercentArg(L, 2, 64, 0, nullptr);
    else if (op == LayerVideoOp::kSeek)
        r.value = IntArg(L, 2);
    // Audio settings are collected only when playback starts; the other ops do not carry them.
    if (op == LayerVideoOp::kPlay) r.audio = AudioSettingsOf(L);
    return anim::videos::RunLayerVideo(r);
}

}  // namespace

uint32_t CmdSetLayerName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // Read as a plain number, not through CheckLayerArg, so RenameLayer is the one that has to
    // judge the position.
    const int32_t position = IntArg(L, 1);
    const char* name = vm::CheckString(L, 2, nullptr);
    return layers::RenameLayer(position, name);
}

uint32_t CmdLayerExists(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    bool exists = false;
    // An unknown name is an answer, 0, and not an error; the error path is for a lookup that could
    // not be made.
    if (ErrorCode err = layers::LayerNameExists(name, &exists)) return err;
    vm::PushNumber(L, exists ? 1 : 0);
    return 1;
}

uint32_t CmdGetLayerAtPos(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = IntArg(L, 1);
    const int32_t y = IntArg(L, 2);
    layers::LayerHit hit;
    // On an error neither result is pushed. Otherwise the script gets two values, the position
    // first and then the name.
    if (ErrorCode err = layers::LayerAtPoint(x, y, &hit)) return err;
    vm::PushNumber(L, hit.position);
    vm::PushString(L, hit.name.c_str());
    return 2;
}

uint32_t CmdDumpLayers(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    // Leaving the argument out is the same as passing 0.
    const int32_t selector = Present(L, 1) ? IntArg(L, 1) : 0;
    return layers::DumpLayerList(selector);
}

uint32_t CmdSelectLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    // Each of the three optional values falls back to 0 on its own, so a script can skip one with
    // nil and still give the next.
    const int32_t a = Present(L, 2) ? IntArg(L, 2) : 0;
    const int32_t b = Present(L, 3) ? IntArg(L, 3) : 0;
    const int32_t c = Present(L, 4) ? IntArg(L, 4) : 0;
    // Tested after all arguments are read and before output is switched, so a refusal leaves the
    // current output selection alone.
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    // The layer is handed on as a numeric id with no handle, using the position that CheckLayerArg
    // resolved.
    const kernel::ObjectID id{position, nullptr};
    return output::SelectOutput(kernel::OBJ_LAYER, &id, display::kOutputBrush, a, b, c);
}

uint32_t CmdModifyLayerFrames(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const int32_t position = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t delta = IntArg(L, 2);
    // An omitted insert position is passed on as 0.
    const int32_t insertAt = Present(L, 3) ? IntArg(L, 3) : 0;
    return anim::ModifyLayerFrames(position, delta, insertAt);
}

uint32_t CmdCreateLayer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 5, 0, 0);
    const int32_t x = IntArg(L, 1);
    const int32_t y = IntArg(L, 2);
    const int32_t width = IntArg(L, 3);
    const int32_t height = IntArg(L, 4);
    // These defaults stand when there is no options table: no alpha channel, no mask, no clear,
    // colour 0 and a frame count of 0.
    int32_t alpha = 0, mask = 0, clear = 0, frames = 0;
    uint32_t colour = 0;
    if (vm::GetStackTop(L) >= 5) {
        vm::CheckTable(L, 5);
        kernel::GetFieldNum(L, 5, "alphachannel", &alpha, nullptr);
        kernel::GetFieldNum(L, 5, "mask", &mask, nullptr);
        kernel::GetFieldNum(L, 5, "clear", &clear, nullptr);
        kernel::GetFieldInteger(L, 5, "color", &colour, nullptr);
        kernel::GetFieldNum(L, 5, "frames", &frames, nullptr);
        // A layer can have a mask or an alpha channel but not both, and the frame count must not
        // be negative. The test sits inside the block because the defaults satisfy it.
        if (frames < 0 || (alpha && mask)) return ERR_WRONGUSAGE;
    }
    // The numeric flags become booleans here, so any nonzero value, such as 2 for mask, switches
    // the option on.
    return anim::CreateFilledLayer({.x = x, .y = y, .width = width, .height = height, .colour = colour,
                                    .mask = mask != 0, .alpha = alpha != 0, .clear = clear != 0, .frames = frames});
}

uint32_t CmdPlayLayer(vm::ScriptState* L) { return VideoLayerCommand(L, LayerVideoOp::kPlay); }
uint32_t CmdStopLayer(vm::ScriptState* L) { return VideoLayerCommand(L, LayerVideoOp::kStop); }
uint32_t CmdPauseLayer(vm::ScriptState* L) { return VideoLayerCommand(L, LayerVideoOp::kPause); }
uint32_t CmdResumeLayer(vm::ScriptState* L) { return VideoLayerCommand(L, LayerVideoOp::kResume); }
uint32_t CmdSeekLayer(vm::ScriptState* L) { return VideoLayerCommand(L, LayerVideoOp::kSeek); }
uint32_t CmdSetLayerVolume(vm::ScriptState* L) { return VideoLayerCommand(L, LayerVideoOp::kVolume); }

}  // namespace tb::libs
