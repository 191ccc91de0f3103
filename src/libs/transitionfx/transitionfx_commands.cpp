// The transitionfx commands: each fills a transition record from its
// arguments or from an option table given as its last argument and runs the
// transition driver, again while a display resize interrupts the run.
#include <mutex>
#include <string>
#include <utility>

#include "anim/video/video_objects.h"
#include "fx/clear_screen.h"
#include "fx/fx_driver.h"
#include "fx/layer_transitions.h"
#include "fx/transition_runs.h"
#include "libs/support/event_loop.h"
#include "libs/support/layer_args.h"
#include "libs/support/protected_read.h"
#include "scene/put/graphics_state.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "scene/layers/layer.h"
#include "libs/transitionfx/transitionfx_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using fx::FXContext;


// The table form: the table is exactly the last argument, at `index`.
bool TableAt(vm::ScriptState* L, int index) {
    return vm::GetStackTop(L) == index && vm::GetValueType(L, index) == vm::TYPE_TABLE;
}

void ReadField(vm::ScriptState* L, int t, const char* key, int32_t* out) { kernel::GetFieldNum(L, t, key, out, nullptr); }
void ReadFlag(vm::ScriptState* L, int t, const char* key, bool* out) {
    int32_t v = *out ? 1 : 0;
    kernel::GetFieldNum(L, t, key, &v, nullptr);
    *out = v != 0;
}

// The option table at t (absolute).
void ParseFXOptions(vm::ScriptState* L, int t, FXContext* ctx) {
    ctx->effect = fx::kRandomEffect;
    ctx->speed = fx::kNormalSpeed;
    ctx->parameter = fx::kRandomParameter;
    ctx->undoLevel = 1;
    ReadField(L, t, "type", &ctx->effect);
    ReadField(L, t, "speed", &ctx->speed);
    ReadField(L, t, "parameter", &ctx->parameter);
    ReadField(L, t, "undolevel", &ctx->undoLevel);
    ReadField(L, t, "dx", &ctx->x);
    ReadField(L, t, "dy", &ctx->y);
    ReadField(L, t, "layers", &ctx->layers);
    ReadFlag(L, t, "forcerealtimelayers", &ctx->forceRealtimeLayers);
    ReadFlag(L, t, "async", &ctx->async);
    ReadFlag(L, t, "noborderfade", &ctx->noBorderFade);
}

// The option table at t (absolute) into values; nothing is raised.
void ReadFXOptionKeys(vm::ScriptState* L, int t, fx::FXOptionKeys* k) {
    const std::pair<const char*, layers::TagField<int32_t>*> keys[] = {
        {"type", &k->type},     {"speed", &k->speed},   {"parameter", &k->parameter},
        {"undolevel", &k->undoLevel}, {"dx", &k->dx},   {"dy", &k->dy},
        {"layers", &k->layers}, {"forcerealtimelayers", &k->forceRealtimeLayers},
        {"async", &k->async},   {"noborderfade", &k->noBorderFade},
    };
    for (const auto& [key, field] : keys)
        ReadKey(L, field, [&](int32_t* v) { return kernel::GetFieldNum(L, t, key, v, nullptr); });
}

void ReadPositional(vm::ScriptState* L, int first, FXContext* ctx) {
    ctx->effect = OptIntArg(L, first, fx::kRandomEffect);
    ctx->speed = OptIntArg(L, first + 1, fx::kNormalSpeed);
    ctx->parameter = OptIntArg(L, first + 2, fx::kRandomParameter);
}

// The run pumps this script's events between its steps.
fx::FXHost HostFor(vm::ScriptState* L) {
    fx::FXHost host;
    host.pumpEvents = [L](ErrorCode* error) -> uint32_t { return CheckEvents(L, 2, error) ? 1 : 0; };
    host.waitFrame = [] { output::WaitVBlank(0); };
    host.videoLayerPlaying = anim::videos::LayerVideoPlaying;
    return host;
}

FXContext NewContext(vm::ScriptState* L, int32_t kind) {
    FXContext ctx;
    ctx.kind = kind;
    ctx.host = HostFor(L);
    return ctx;
}

// What a command answers: its error, else the drawing object of an
// asynchronous run pushed for the script (nothing for a finished run).
uint32_t CommandResult(vm::ScriptState* L, ErrorCode err, void* handle) {
    if (err) return err;
    if (!handle) return 0;
    vm::PushPointer(L, handle);
    return 1;
}

ErrorCode ObjectAtPosition(vm::ScriptState* L, int32_t kind, void** handle) {
    kernel::CheckArgs(L, 3, 6, 0, 0);
    FXContext ctx = NewContext(L, kind);
    kernel::GetObjectIDArg(&ctx.id, L, 1);
    ctx.x = IntArg(L, 2);
    ctx.y = IntArg(L, 3);
    if (TableAt(L, 4)) ParseFXOptions(L, 4, &ctx);
    else ReadPositional(L, 4, &ctx);
    return fx::RunTransition(&ctx, handle);
}

// DisplayTransitionFX: a picture change.
ErrorCode PictureTransition(vm::ScriptState* L, FXContext* ctx, int tableIndex, int positionalFirst, void** handle) {
    ctx->picX = ctx->picY = fx::kPicPositionUnset;
    if (TableAt(L, tableIndex)) {
        ParseFXOptions(L, tableIndex, ctx);
        // The whole display changes at once; an asynchronous run would show
        // the final picture before the first step.
        if (ctx->async) return ERR_WRONGUSAGE;
        ReadField(L, tableIndex, "x", &ctx->picX);
        ReadField(L, tableIndex, "y", &ctx->picY);
    } else {
        ReadPositional(L, positionalFirst, ctx);
    }
    return fx::RunTransition(ctx, handle);
}

ErrorCode LayerCommand(vm::ScriptState* L, int32_t kind, void** handle) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    FXContext ctx = NewContext(L, kind);
    ctx.id = {CheckLayerArg(L, 1, layers::CurrentBGPic()), nullptr};
    fx::LayerTransitionOptions o;
    if (TableAt(L, 2)) {
        ParseFXOptions(L, 2, &ctx);
        if (kind == fx::FXK_LAYER) {
            int32_t emu = 0, found = 0;
            kernel::GetFieldNum(L, 2, "bgpicemu", &emu, nullptr);
            if (emu) kernel::GetFieldID(L, 2, "bgpic", &o.picture, &found);
            o.bgpicEmu = emu != 0, o.pictureGiven = found != 0;
        }
    } else {
        ReadPositional(L, 2, &ctx);
    }
    return fx::RunLayerTransition(&ctx, o, handle);
}

}  // namespace

uint32_t CmdDisplayBrushFX(vm::ScriptState* L) {
    void* handle = nullptr;
    const ErrorCode err = ObjectAtPosition(L, fx::FXK_BRUSH, &handle);
    return CommandResult(L, err, handle);
}

uint32_t CmdDisplayTextObjectFX(vm::ScriptState* L) {
    void* handle = nullptr;
    const ErrorCode err = ObjectAtPosition(L, fx::FXK_TEXTOBJECT, &handle);
    return CommandResult(L, err, handle);
}

uint32_t CmdDisplayTransitionFX(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    FXContext ctx = NewContext(L, fx::FXK_BGPIC);
    kernel::GetObjectIDArg(&ctx.id, L, 1);
    void* handle = nullptr;
    const ErrorCode err = PictureTransition(L, &ctx, 2, 2, &handle);
    return CommandResult(L, err, handle);
}

uint32_t CmdDisplayBGPicPartFX(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 11, 0, 0);
    FXContext ctx = NewContext(L, fx::FXK_BGPICPART);
    kernel::GetObjectIDArg(&ctx.id, L, 1);
    ctx.partX = IntArg(L, 2);
    ctx.partY = IntArg(L, 3);
    ctx.width = IntArg(L, 4);
    ctx.height = IntArg(L, 5);
    ctx.x = ctx.partX;
    ctx.y = ctx.partY;
    if (TableAt(L, 6)) {
        ParseFXOptions(L, 6, &ctx);
    } else {
        ReadPositional(L, 6, &ctx);
        ctx.x = OptIntArg(L, 9, ctx.partX);
        ctx.y = OptIntArg(L, 10, ctx.partY);
        ctx.layers = OptIntArg(L, 11, 0);
    }
    void* handle = nullptr;
    const ErrorCode err = fx::RunBGPicPartTransition(&ctx, &handle);
    return CommandResult(L, err, handle);
}

uint32_t CmdUndoFX(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 6, 0, 0);
    if (ErrorCode err = fx::RequireLayersOn()) return err;
    FXContext ctx = NewContext(L, fx::FXK_REMOVELAYER);
    ctx.hide = true;
    ctx.undoType = IntArg(L, 1);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 2);
    if (TableAt(L, 3)) {
        ParseFXOptions(L, 3, &ctx);
    } else {
        ReadPositional(L, 3, &ctx);
        ctx.undoLevel = OptIntArg(L, 6, 1);
    }
    void* handle = nullptr;
    const ErrorCode err = fx::RunUndoTransition(&ctx, id, &handle);
    return CommandResult(L, err, handle);
}

uint32_t CmdShowLayerFX(vm::ScriptState* L) {
    void* handle = nullptr;
    const ErrorCode err = LayerCommand(L, fx::FXK_LAYER, &handle);
    return CommandResult(L, err, handle);
}

uint32_t CmdHideLayerFX(vm::ScriptState* L) {
    void* handle = nullptr;
    const ErrorCode err = LayerCommand(L, fx::FXK_HIDELAYER, &handle);
    return CommandResult(L, err, handle);
}

uint32_t CmdRemoveLayerFX(vm::ScriptState* L) {
    void* handle = nullptr;
    const ErrorCode err = LayerCommand(L, fx::FXK_REMOVELAYER, &handle);
    return CommandResult(L, err, handle);
}

uint32_t CmdGetRandomFX(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t skip = IntArg(L, 1);
    vm::PushNumber(L, fx::PickRandomFX(skip != 0));
    return 1;
}

uint32_t CmdClearScreen(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    fx::ClearScreenRequest r;
    r.effect = IntArg(L, 1);
    r.table = TableAt(L, 3);
    r.colour = r.table ? uint32_t(kernel::TruncateToInt32(vm::CheckNumber(L, 2)))
                       : uint32_t(kernel::TruncateToInt32(vm::OptNumber(L, 2, 0)));
    // Everything is read before the engine makes its temporary picture; an
    // error reading a value comes when the engine reaches it.
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    if (r.table) ReadFXOptionKeys(L, 3, &r.keys);
    else
        for (int i = 0; i < 3; ++i)
            if (vm::GetValueType(L, 2 + i) > vm::TYPE_NIL)
                ReadKey(L, &r.positional[i], [&](int32_t* v) { return (*v = IntArg(L, 2 + i)), 1; });
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
    FXContext ctx = NewContext(L, fx::FXK_BGPIC);
    void* handle = nullptr;
    layers::TagReadError failed;
    const ErrorCode err = fx::ClearScreen(r, &ctx, &handle, &failed);
    if (err && failed.raised && failed.code == err) vm::RaiseError(L, err);
    return CommandResult(L, err, handle);
}

}  // namespace tb::libs
