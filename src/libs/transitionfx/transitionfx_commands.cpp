// The transitionfx commands: each fills a transition record from its
// arguments or from an option table given as its last argument and runs the
// transition driver, again while a display resize interrupts the run.
#include <string>

#include "anim/video/video_objects.h"
#include "fx/fx_driver.h"
#include "fx/transition_keys.h"
#include "fx/transition_runs.h"
#include "libs/support/protected_read.h"
#include "libs/support/event_loop.h"
#include "libs/support/layer_args.h"
#include "scene/put/graphics_state.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "scene/layers/layer.h"
#include "libs/transitionfx/transitionfx_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using fx::FXContext;
using fx::TransitionCommand;

// The table form: the table is exactly the last argument, at `index`.
bool TableAt(vm::ScriptState* L, int index) {
    // The stack top must equal the index, so a table followed by a further argument does not count
    // as the table form and is read as a number instead.
    return vm::GetStackTop(L) == index && vm::GetValueType(L, index) == vm::TYPE_TABLE;
}

// The lookup runs inside ReadKey's callback, and its result is handed back so that a missing field
// can be told from one that was read.
void ReadField(vm::ScriptState* L, int t, const char* key, fx::FXKey<int32_t>* out) {
    ReadKey(L, out, [&](int32_t* v) { return kernel::GetFieldNum(L, t, key, v, nullptr); });
}

// The options at `index`: the table there when it is the last argument,
// else `count` numbers from there on (an absent one is left out).
void ReadOptions(vm::ScriptState* L, int index, int count, fx::TransitionKeys* k) {
    // The reads below can change the global error argument and number. Both are kept here and put
    // back at the end, so reading options leaves them as they were.
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    k->table = TableAt(L, index);
    if (k->table) {
        ReadField(L, index, "type", &k->type);
        ReadField(L, index, "speed", &k->speed);
        ReadField(L, index, "parameter", &k->parameter);
        ReadField(L, index, "undolevel", &k->undoLevel);
        ReadField(L, index, "dx", &k->dx);
        ReadField(L, index, "dy", &k->dy);
        ReadField(L, index, "layers", &k->layers);
        ReadField(L, index, "forcerealtimelayers", &k->forceRealtimeLayers);
        ReadField(L, index, "async", &k->async);
        ReadField(L, index, "noborderfade", &k->noBorderFade);
        ReadField(L, index, "x", &k->x);
        ReadField(L, index, "y", &k->y);
        ReadField(L, index, "bgpicemu", &k->bgpicEmu);
        ReadKey(L, &k->bgpic, [&](kernel::ObjectID* v) { return kernel::GetFieldID(L, index, "bgpic", v, nullptr); });
    } else {
        // With index 4 and count 3, arguments 4, 5 and 6 go to numbers[0] to numbers[2]; if the
        // script passed five arguments, numbers[2] stays untouched. Only an absent argument is
        // skipped: an explicit nil has a type of its own and still goes through IntArg.
        for (int i = 0; i < count; ++i)
            if (vm::GetValueType(L, index + i) != vm::TYPE_NONE) ReadKey(L, &k->numbers[i], [&](int32_t* v) {
                    *v = IntArg(L, index + i);
                    // IntArg has no "not found" answer, so a number that was read counts as
                    // present.
                    return 1;
                });
    }
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
}

// The run pumps this script's events between its steps.
fx::FXHost HostFor(vm::ScriptState* L) {
    // The callbacks keep the script state's pointer, not a copy of the state, so the host must not
    // be used after that state is gone.
    fx::FXHost host;
    host.pumpEvents = [L](ErrorCode* error) -> uint32_t { return CheckEvents(L, 2, error) ? 1 : 0; };
    host.waitFrame = [] { output::WaitVBlank(0); };
    host.videoLayerPlaying = anim::videos::LayerVideoPlaying;
    return host;
}

// Sets only the kind and the host; the commands fill in the ID, position or size they need before
// they build the request.
FXContext NewContext(vm::ScriptState* L, int32_t kind) {
    FXContext ctx;
    ctx.kind = kind;
    ctx.host = HostFor(L);
    return ctx;
}

// The request keeps a pointer to the context, so the caller's context must outlive the run. The
// commands hold it as a local until Run returns.
fx::TransitionRequest Request(TransitionCommand command, FXContext* ctx) {
    fx::TransitionRequest r;
    r.command = command;
    r.ctx = ctx;
    return r;
}

// Runs the command's transition with the options at `index`. What a
// command answers: its error (one its reading raised is raised now), else
// the drawing object of an asynchronous run (nothing for a finished run).
uint32_t Run(vm::ScriptState* L, fx::TransitionRequest r, int index, int count) {
    // The request is a copy, but its keys pointer refers to this local, so neither the keys nor
    // that copy may be used once Run has returned.
    fx::TransitionKeys keys;
    ReadOptions(L, index, count, &keys);
    r.keys = &keys;
    void* handle = nullptr;
    layers::TagReadError readError;
    if (ErrorCode err = fx::RunTransitionCommand(r, &handle, &readError)) return RaiseIfRead(L, err, readError);
    if (!handle) return 0;
    vm::PushPointer(L, handle);
    return 1;
}

// Three fixed arguments, then the options from argument 4: up to three numbers, which gives the
// maximum of six, or one table.
uint32_t ObjectAtPosition(vm::ScriptState* L, int32_t kind) {
    kernel::CheckArgs(L, 3, 6, 0, 0);
    FXContext ctx = NewContext(L, kind);
    kernel::GetObjectIDArg(&ctx.id, L, 1);
    ctx.x = IntArg(L, 2);
    ctx.y = IntArg(L, 3);
    return Run(L, Request(TransitionCommand::kObject, &ctx), 4, 3);
}

uint32_t LayerCommand(vm::ScriptState* L, int32_t kind) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    FXContext ctx = NewContext(L, kind);
    // The layer argument is resolved against the current background picture, so the context
    // carries a plain number and a null pointer part.
    ctx.id = {CheckLayerArg(L, 1, layers::CurrentBGPic()), nullptr};
    return Run(L, Request(TransitionCommand::kLayer, &ctx), 2, 3);
}

}  // namespace

uint32_t CmdDisplayBrushFX(vm::ScriptState* L) { return ObjectAtPosition(L, fx::FXK_BRUSH); }
uint32_t CmdDisplayTextObjectFX(vm::ScriptState* L) { return ObjectAtPosition(L, fx::FXK_TEXTOBJECT); }

uint32_t CmdDisplayTransitionFX(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    FXContext ctx = NewContext(L, fx::FXK_BGPIC);
    kernel::GetObjectIDArg(&ctx.id, L, 1);
    return Run(L, Request(TransitionCommand::kPicture, &ctx), 2, 3);
}

// Five fixed arguments precede the options, so a table must be argument 6, and the six numbers
// allowed in its place fill arguments 6 to 11.
uint32_t CmdDisplayBGPicPartFX(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 11, 0, 0);
    FXContext ctx = NewContext(L, fx::FXK_BGPICPART);
    kernel::GetObjectIDArg(&ctx.id, L, 1);
    ctx.partX = IntArg(L, 2);
    ctx.partY = IntArg(L, 3);
    ctx.width = IntArg(L, 4);
    ctx.height = IntArg(L, 5);
    return Run(L, Request(TransitionCommand::kBGPicPart, &ctx), 6, 6);
}

uint32_t CmdUndoFX(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 6, 0, 0);
    // Checked before the arguments are converted, so with layers off the script gets this error
    // even when an argument has the wrong type.
    if (ErrorCode err = fx::RequireLayersOn()) return err;
    FXContext ctx = NewContext(L, fx::FXK_REMOVELAYER);
    ctx.hide = true;
    ctx.undoType = IntArg(L, 1);
    fx::TransitionRequest r = Request(TransitionCommand::kUndo, &ctx);
    // The object to undo goes into the request, not into the context's own ID, which this command
    // leaves at its default.
    kernel::GetObjectIDArg(&r.undoId, L, 2);
    return Run(L, r, 3, 4);
}

uint32_t CmdShowLayerFX(vm::ScriptState* L) { return LayerCommand(L, fx::FXK_LAYER); }
uint32_t CmdHideLayerFX(vm::ScriptState* L) { return LayerCommand(L, fx::FXK_HIDELAYER); }
uint32_t CmdRemoveLayerFX(vm::ScriptState* L) { return LayerCommand(L, fx::FXK_REMOVELAYER); }

uint32_t CmdGetRandomFX(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t skip = IntArg(L, 1);
    vm::PushNumber(L, fx::PickRandomFX(skip != 0));
    return 1;
}

// The table form is effect, colour, table, and there the colour is required. Otherwise the option
// numbers start at argument 2, which is also read as the clear colour, with 0 when it is absent.
// The index given to Run has to follow the same choice.
uint32_t CmdClearScreen(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    FXContext ctx = NewContext(L, fx::FXK_BGPIC);
    ctx.effect = IntArg(L, 1);
    const bool table = TableAt(L, 3);
    fx::TransitionRequest r = Request(TransitionCommand::kClear, &ctx);
    r.clearColour = table ? uint32_t(kernel::TruncateToInt32(vm::CheckNumber(L, 2)))
                          : uint32_t(kernel::TruncateToInt32(vm::OptNumber(L, 2, 0)));
    return Run(L, r, table ? 3 : 2, 3);
}

}  // namespace tb::libs
