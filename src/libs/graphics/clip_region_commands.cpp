// CreateClipRegion, SetClipRegion and FreeClipRegion: the clip regions of
// display/clip_region.h.
#include <string>

#include "kernel/args.h"
#include "common/error_codes.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/drawing/clip_region.h"
#include "libs/support/protected_read.h"
#include "scene/steps/graphics_object_steps.h"
#include "scene/target/output_target.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

// Creates, activates and frees clip regions. Creation reads its arguments into a request before
// the type is interpreted, and the engine picks the fields it needs; the other two commands work
// from an object id. This helper tests the type before the value, so that only a real number can
// match, not a string such as "0".
bool IsNumberArg(vm::ScriptState* L, int index, double value) {
    return vm::GetValueType(L, index) == vm::TYPE_NUMBER && vm::GetNumberAt(L, index) == value;
}

}  // namespace

uint32_t CmdCreateClipRegion(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 6, 0, 0);
    display::CreateClipRegionRequest r;
    // Nil as the id asks for an automatic one; the flag is what tells the engine so.
    r.automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!r.automatic) {
        kernel::OptionalID opt;
        kernel::GetOptionalIDArg(&opt, L, 1);
        r.id.id = opt.id;
    }
    r.argCount = vm::GetStackTop(L);
    // The other arguments are read each way the type may use them; an error
    // comes when the engine reaches the argument.
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    auto number = [&](int index, layers::TagField<int32_t>* f) {
        ReadKey(L, f, [&](int32_t* v) { return (*v = kernel::TruncateToInt32(vm::CheckNumber(L, index))), 1; });
    };
    number(2, &r.type);
    // Argument 3 is read twice, as the brush id here and as numbers[0] in the loop, since its
    // meaning depends on the type. The loop maps arguments 3 to 6 to numbers[0] to numbers[3].
    // With five arguments the sixth is missing, and argCount lets the engine know.
    ReadKey(L, &r.brush, [&](kernel::ObjectID* v) { return kernel::GetObjectIDArg(v, L, 3), 1; });
    for (int i = 0; i < 4; ++i) number(3 + i, &r.numbers[i]);
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
    void* made = nullptr;
    layers::TagReadError failed;
    if (ErrorCode err = display::CreateClipRegionFromArgs(r, &made, &failed)) return RaiseIfRead(L, err, failed);
    // A handle is pushed only if the engine gave one back; otherwise the command succeeds without
    // results.
    if (!made) return 0;
    vm::PushPointer(L, made);
    return 1;
}

uint32_t CmdSetClipRegion(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    if (!display::OutputTakesClipRegion()) return ERR_WRONGUSAGE;
    // The numbers 0 and -1 pass a null region instead of being looked up, so neither can select a
    // region by id.
    if (IsNumberArg(L, 1, 0) || IsNumberArg(L, 1, -1)) return display::SetActiveClipRegion(nullptr);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    display::ClipRegion* region = nullptr;
    if (ErrorCode err = display::FindClipRegion(&id, &region, 0)) return err;
    return display::SetActiveClipRegion(region);
}

uint32_t CmdFreeClipRegion(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return display::FreeClipRegionObject(&id, 1);
}

}  // namespace tb::libs
