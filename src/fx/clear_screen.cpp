/*
 * Clears a display by running a transition to a temporary blank picture. The options arrive as
 * values already read, each with its own read error, and are applied in a fixed order, so the
 * first failing one decides which error is reported. The picture is made before any option is
 * applied and is freed after the run, on success and on error alike.
 */
#include "fx/clear_screen.h"

#include "common/error_arg.h"
#include "fx/transition_runs.h"

namespace tb::fx {

namespace clear_screen_keys {
namespace {

// The field's value into *out when given; its read error otherwise (with
// the error arguments the reading set).
ErrorCode Take(const layers::TagField<int32_t>& f, int32_t* out, layers::TagReadError* failed) {
    if (f.error.code) {
        SetErrorArg(f.error.arg.c_str());
        SetErrorNumArg(f.error.numArg);
        *failed = f.error;
        return f.error.code;
    }
    // An absent field leaves *out alone, so the caller's default stands.
    if (f.present) *out = f.value;
    return ERR_NONE;
}

ErrorCode TakeFlag(const layers::TagField<int32_t>& f, bool* out, layers::TagReadError* failed) {
    // Starts from the flag's present value, so that an absent key writes the same value back.
    int32_t v = *out ? 1 : 0;
    if (ErrorCode err = Take(f, &v, failed)) return err;
    *out = v != 0;
    return ERR_NONE;
}

}  // namespace

}  // namespace clear_screen_keys

ErrorCode ApplyFXOptionKeys(const FXOptionKeys& k, FXContext* ctx, layers::TagReadError* failed) {
    ctx->effect = kRandomEffect;
    ctx->speed = kNormalSpeed;
    ctx->parameter = kRandomParameter;
    ctx->undoLevel = 1;
    // The order of this table decides which read error wins. x, y and layers get no default here:
    // without their keys they keep what the context held.
    const std::pair<const layers::TagField<int32_t>*, int32_t*> numbers[] = {
        {&k.type, &ctx->effect}, {&k.speed, &ctx->speed}, {&k.parameter, &ctx->parameter},
        {&k.undoLevel, &ctx->undoLevel}, {&k.dx, &ctx->x}, {&k.dy, &ctx->y}, {&k.layers, &ctx->layers},
    };
    for (const auto& [field, out] : numbers)
        if (ErrorCode err = clear_screen_keys::Take(*field, out, failed)) return err;
    if (ErrorCode err = clear_screen_keys::TakeFlag(k.forceRealtimeLayers, &ctx->forceRealtimeLayers, failed)) return err;
    if (ErrorCode err = clear_screen_keys::TakeFlag(k.async, &ctx->async, failed)) return err;
    return clear_screen_keys::TakeFlag(k.noBorderFade, &ctx->noBorderFade, failed);
}

ErrorCode ClearScreen(const ClearScreenRequest& r, FXContext* ctx, void** handle, layers::TagReadError* failed) {
    *handle = nullptr;
    kernel::ObjectID temp;
    if (ErrorCode err = MakeClearPicture(r.colour, &temp)) return err;
    ctx->id = temp;
    ctx->picX = ctx->picY = kPicPositionUnset;
    ErrorCode err = ERR_NONE;
    if (r.table) {
        err = ApplyFXOptionKeys(r.keys, ctx, failed);
        // The whole display changes at once; an asynchronous run would show
        // the final picture before the first step.
        if (!err && ctx->async) err = ERR_WRONGUSAGE;
    } else {
        // The first slot is read only for its error; its value is replaced below.
        int32_t* const slots[3] = {&ctx->effect, &ctx->speed, &ctx->parameter};
        ctx->effect = kRandomEffect;
        ctx->speed = kNormalSpeed;
        ctx->parameter = kRandomParameter;
        for (int i = 0; i < 3 && !err; ++i) err = clear_screen_keys::Take(r.positional[i], slots[i], failed);
    }
    // The request's effect wins over a type key or a first positional value, so this must come
    // after the options and before the run.
    ctx->effect = r.effect;
    if (!err) err = RunTransition(ctx, handle);
    FreeClearPicture(temp);
    return err;
}

}  // namespace tb::fx
