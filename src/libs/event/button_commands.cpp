// The button commands of the `event` library: making buttons of the
// current output picture (rectangles or layers) with their handler tables,
// deleting, switching and listing them.
#include <new>

#include "scene/records/display.h"
#include "events/button_requests.h"
#include "events/buttons.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "libs/event/event_bindings.h"
#include "libs/support/arg_readers.h"
#include "libs/support/layer_args.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// Reads the events table at argument `arg` into the button's references;
// on an error they are released.
ErrorCode ReadHandlers(vm::ScriptState* L, int32_t arg, display::tbBGPicButton* b) {
    vm::CheckTable(L, arg);
    for (int i = 0; i < display::kButtonHandlers; ++i) {
        vm::PushString(L, display::kButtonHandlerKeys[i]);
        // GetTable replaces the key just pushed with its value, so each round has one value to
        // remove: the two SetStackTop calls pop it, and Ref pops the function it stores. The stack
        // is therefore level again at the start of the next round.
        vm::GetTable(L, arg);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_NIL) {
            vm::SetStackTop(L, -2);
            continue;
        }
        if (type != vm::TYPE_FUNCTION) {
            vm::SetStackTop(L, -2);
            // Handlers read in earlier rounds already hold references, so they are released before
            // the whole button is refused.
            display::ReleaseButtonRefs(b);
            return ERR_FUNCEXPECTED;
        }
        b->handlers[i] = vm::Ref(L, vm::REGISTRY_INDEX);
    }
    return display::CheckButtonHandlers(b);
}

}  // namespace

// Builds the button in a local prototype and adds it to the picture last. The type in argument 2
// decides how the arguments after it are read and where the events table stands.
uint32_t CmdMakeButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 6, 8, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    // A nil ID asks for an automatic one; the 0 is then just a filler, and the automatic flag is
    // what counts.
    const display::NewButtonId id{oid.wasNil != 0, oid.wasNil ? 0 : oid.id};
    const uint32_t type = vm::CheckInteger(L, 2);
    image::BGPicNode* bgpic = nullptr;
    if (ErrorCode err = display::PrepareButton(id, &bgpic)) return err;
    display::tbBGPicButton proto;
    int32_t tableArg = 0;
    if (type == display::SIMPLEBUTTON) {
        display::RectButtonRequest r;
        r.x = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
        r.y = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
        r.width = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
        r.height = kernel::TruncateToInt32(vm::CheckNumber(L, 6));
        if (ErrorCode err = display::PlaceRectButton(r, bgpic, &proto)) return err;
        // A rectangle uses arguments 3 to 6 for position and size, so its events table is argument
        // 7. A layer button uses 3 to 5, which puts the table at 6.
        tableArg = 7;
    } else if (type == display::LAYERBUTTON) {
        display::LayerButtonRequest r;
        r.layer = CheckLayerArg(L, 3, bgpic);
        r.pixelExact = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
        r.activeWhenHidden = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
        if (ErrorCode err = display::PlaceLayerButton(r, bgpic, &proto)) return err;
        tableArg = 6;
    } else {
        return ERR_WRONGUSAGE;
    }
    // Handlers are read after the button has been placed, so a refused position or layer returns
    // before any references have been taken.
    if (ErrorCode err = ReadHandlers(L, tableArg, &proto)) return err;
    if (vm::GetStackTop(L) > tableArg) {
        // Ref takes the top of the stack, so anything behind the user data is cut off first. A
        // layer button called with 8 arguments has its table at 6 and its user data at 7, and
        // argument 8 is dropped.
        vm::SetStackTop(L, tableArg + 1);
        proto.userDataRef = vm::Ref(L, vm::REGISTRY_INDEX);
    }
    display::tbBGPicButton* b = nullptr;
    if (ErrorCode err = display::AddButton(proto, id, bgpic, &b)) return err;
    // A script that named its own ID gets no result. For an automatic ID the address of the stored
    // button is returned, so it must be the one AddButton gave back and not that of the local
    // prototype.
    if (!id.automatic) return 0;
    vm::PushPointer(L, b);
    return 1;
}

uint32_t CmdDeleteButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return display::DeleteButton(IdArg(L, 1));
}

uint32_t CmdEnableButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // Enabling and disabling share one engine call and differ in the flag.
    return display::SwitchButton(IdArg(L, 1), true);
}

uint32_t CmdDisableButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return display::SwitchButton(IdArg(L, 1), false);
}

uint32_t CmdDumpButtons(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return display::DumpButtons();
}

}  // namespace tb::libs
