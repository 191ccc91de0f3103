// Collision: two brushes, boxes, layers or on-screen sprites, or one of
// them and a box. The arguments are read into values; the layer engine
// builds the shapes the mode names and tests them.
#include <algorithm>
#include <string>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "libs/layers/layers_bindings.h"
#include "libs/support/arg_readers.h"
#include "libs/support/protected_read.h"
#include "scene/steps/collision_request.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

uint32_t CmdCollision(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, -1, 0, 0);
    layers::CollisionRequest request{.mode = IntArg(L, 1), .args = {}};
    // Every argument from the second on (and up to the ninth, so that a
    // missing one fails as reading it would), read each way it may be used.
    const std::string savedArg = tb::GetErrorArg();
    const int32_t savedNumArg = tb::GetErrorNumArg();
    for (int i = 2; i <= std::max(vm::GetStackTop(L), 9); ++i) {
        layers::CollisionArg& a = request.args.emplace_back();
        ReadKey(L, &a.id, [&](kernel::ObjectID* v) { return kernel::GetObjectIDArg(v, L, i), 1; });
        ReadKey(L, &a.number, [&](int32_t* v) { return (*v = IntArg(L, i)), 1; });
        a.isNumber = vm::GetValueType(L, i) == vm::TYPE_NUMBER;
        a.isName = vm::GetValueType(L, i) == vm::TYPE_STRING;
        if (a.isName) a.name = vm::GetStringAt(L, i);
    }
    tb::SetErrorArg(savedArg.c_str());
    tb::SetErrorNumArg(savedNumArg);
    int32_t result = 0;
    layers::TagReadError readError;
    if (ErrorCode err = layers::TestCollision(request, &result, &readError)) return RaiseIfRead(L, err, readError);
    vm::PushNumber(L, result);
    return 1;
}

}  // namespace tb::libs
