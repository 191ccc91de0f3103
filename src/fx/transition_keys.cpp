/*
 * Moves the options already read for a transition command into its FXContext and starts the
 * matching run. RunTransitionCommand builds a Walk and passes it to RunCommand, which chooses by
 * command; TakeOptions then fills the shared fields from the table or from the plain numbers.
 * Defaults are stored before each key is taken, and the first key with an error ends the command
 * before the transition runs.
 */
#include "fx/transition_keys.h"

#include "common/error_arg.h"
#include "fx/layer_transitions.h"
#include "fx/transition_runs.h"

namespace tb::fx {

// A named namespace keeps these apart from other files of a unity batch.
namespace transition_keys {
namespace {

// Takes keys one at a time and sends a key's stored error to the caller's record. It holds only
// that pointer, so the record must outlive it.
class Walk {
public:
    explicit Walk(layers::TagReadError* readError) : readError_(readError) {}

    template <class T>
    [[nodiscard]] ErrorCode Take(const FXKey<T>& key, T* out) const {
        // The error is raised only when the key's turn comes, so the order of Take calls decides
        // which of several bad keys is reported.
        if (key.error.code) return layers::ReplayReadError(key.error, readError_);
        // An absent key leaves *out alone; whatever the caller put there beforehand is the
        // default.
        if (key.present) *out = key.value;
        return ERR_NONE;
    }
    [[nodiscard]] ErrorCode TakeFlag(const FXKey<int32_t>& key, bool* out) const {
        // The current flag goes in as 0 or 1, so an absent key gives it back unchanged and any
        // non-zero value reads as true.
        int32_t v = *out ? 1 : 0;
        if (ErrorCode err = Take(key, &v)) return err;
        *out = v != 0;
        return ERR_NONE;
    }

private:
    layers::TagReadError* readError_;
};

// The option table's keys over the defaults of a run from a table.
ErrorCode TakeTable(const Walk& w, const TransitionKeys& k, FXContext* ctx) {
    ctx->effect = kRandomEffect;
    ctx->speed = kNormalSpeed;
    ctx->parameter = kRandomParameter;
    ctx->undoLevel = 1;
    if (ErrorCode err = w.Take(k.type, &ctx->effect)) return err;
    if (ErrorCode err = w.Take(k.speed, &ctx->speed)) return err;
    if (ErrorCode err = w.Take(k.parameter, &ctx->parameter)) return err;
    if (ErrorCode err = w.Take(k.undoLevel, &ctx->undoLevel)) return err;
    // No default is set for the position, layers or flags: without a key they keep what the
    // context already held.
    if (ErrorCode err = w.Take(k.dx, &ctx->x)) return err;
    if (ErrorCode err = w.Take(k.dy, &ctx->y)) return err;
    if (ErrorCode err = w.Take(k.layers, &ctx->layers)) return err;
    if (ErrorCode err = w.TakeFlag(k.forceRealtimeLayers, &ctx->forceRealtimeLayers)) return err;
    if (ErrorCode err = w.TakeFlag(k.async, &ctx->async)) return err;
    return w.TakeFlag(k.noBorderFade, &ctx->noBorderFade);
}

// The numbers in the table's place: effect, speed and parameter, with
// their defaults when absent.
ErrorCode TakeNumbers(const Walk& w, const TransitionKeys& k, FXContext* ctx) {
    // Unlike TakeTable, this leaves undoLevel and the other fields alone; commands with further
    // numbers set those themselves.
    ctx->effect = kRandomEffect;
    ctx->speed = kNormalSpeed;
    ctx->parameter = kRandomParameter;
    if (ErrorCode err = w.Take(k.numbers[0], &ctx->effect)) return err;
    if (ErrorCode err = w.Take(k.numbers[1], &ctx->speed)) return err;
    return w.Take(k.numbers[2], &ctx->parameter);
}

ErrorCode TakeOptions(const Walk& w, const TransitionKeys& k, FXContext* ctx) {
    return k.table ? TakeTable(w, k, ctx) : TakeNumbers(w, k, ctx);
}

// DisplayTransitionFX and ClearScreen: a change of the whole picture. A
// clearing run keeps its own effect; from a table a picture may be placed.
ErrorCode RunPicture(const Walk& w, const TransitionRequest& r, void** handle) {
    FXContext* ctx = r.ctx;
    const bool clear = r.command == TransitionCommand::kClear;
    ctx->picX = ctx->picY = kPicPositionUnset;
    // Saved because TakeOptions overwrites the effect with the default or the script's choice.
    const int32_t effect = ctx->effect;
    if (ErrorCode err = TakeOptions(w, *r.keys, ctx)) return err;
    // The whole display changes at once; an asynchronous run would show the
    // final picture before the first step.
    if (r.keys->table && ctx->async) return ERR_WRONGUSAGE;
    // The type key is still taken for a clearing run, so an error in it is reported, but its value
    // is dropped here. The x and y keys are not looked at.
    if (clear) {
        ctx->effect = effect;
    } else if (r.keys->table) {
        if (ErrorCode err = w.Take(r.keys->x, &ctx->picX)) return err;
        if (ErrorCode err = w.Take(r.keys->y, &ctx->picY)) return err;
    }
    return RunTransition(ctx, handle);
}

ErrorCode RunCommand(const Walk& w, const TransitionRequest& r, void** handle) {
    FXContext* ctx = r.ctx;
    const TransitionKeys& k = *r.keys;
    switch (r.command) {
    case TransitionCommand::kObject:
        if (ErrorCode err = TakeOptions(w, k, ctx)) return err;
        return RunTransition(ctx, handle);
    case TransitionCommand::kPicture: return RunPicture(w, r, handle);
    case TransitionCommand::kClear: {
        kernel::ObjectID picture;
        // Made before any option is taken, so a missing display is reported ahead of a bad key. On
        // failure nothing is freed here.
        if (ErrorCode err = MakeClearPicture(r.clearColour, &picture)) return err;
        ctx->id = picture;
        const ErrorCode err = RunPicture(w, r, handle);
        // The result is held in err so that the picture is freed after a failed run as well as a
        // good one.
        FreeClearPicture(picture);
        return err;
    }
    case TransitionCommand::kBGPicPart:
        // The part's own position is the default target; the table's dx and dy or the numbers may
        // replace it.
        ctx->x = ctx->partX;
        ctx->y = ctx->partY;
        if (ErrorCode err = TakeOptions(w, k, ctx)) return err;
        if (!k.table) {
            if (ErrorCode err = w.Take(k.numbers[3], &ctx->x)) return err;
            if (ErrorCode err = w.Take(k.numbers[4], &ctx->y)) return err;
            // Only the numbers form resets layers to 0; the table form keeps the context's value
            // when the key is absent.
            ctx->layers = 0;
            if (ErrorCode err = w.Take(k.numbers[5], &ctx->layers)) return err;
        }
        return RunBGPicPartTransition(ctx, handle);
    case TransitionCommand::kUndo:
        if (ErrorCode err = TakeOptions(w, k, ctx)) return err;
        if (!k.table) {
            // TakeNumbers doesn't set the undo level, so the default of 1 is given here.
            ctx->undoLevel = 1;
            if (ErrorCode err = w.Take(k.numbers[3], &ctx->undoLevel)) return err;
        }
        return RunUndoTransition(ctx, r.undoId, handle);
    case TransitionCommand::kLayer: {
        if (ErrorCode err = TakeOptions(w, k, ctx)) return err;
        LayerTransitionOptions o;
        if (k.table && ctx->kind == FXK_LAYER) {
            int32_t emu = 0;
            if (ErrorCode err = w.Take(k.bgpicEmu, &emu)) return err;
            // The picture key is taken only when emulation is on, so an error in it goes
            // unreported otherwise.
            if (emu) {
                if (ErrorCode err = w.Take(k.bgpic, &o.picture)) return err;
                // Presence is passed on separately, so that a missing picture becomes
                // ERR_MISSINGPARAMTR in EmulateBGPic rather than a lookup of an empty id.
                o.pictureGiven = k.bgpic.present;
            }
            o.bgpicEmu = emu != 0;
        }
        return RunLayerTransition(ctx, o, handle);
    }
    }
    // Reached only with a command value outside the enumerators.
    return ERR_WRONGUSAGE;
}

}  // namespace
}  // namespace transition_keys

ErrorCode RunTransitionCommand(const TransitionRequest& request, void** handle, layers::TagReadError* readError) {
    *handle = nullptr;
    const transition_keys::Walk w(readError);
    return transition_keys::RunCommand(w, request, handle);
}

}  // namespace tb::fx
