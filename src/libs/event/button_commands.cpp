// The button commands of the `event` library: making buttons of the
// current output picture (rectangles or layers) with their handler tables,
// deleting, switching and listing them.
#include <new>

#include "scene/records/display.h"
#include "events/buttons.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "scene/layers/layer.h"
#include "libs/event/event_bindings.h"
#include "libs/support/layer_args.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

constexpr const char* kHandlerNames[display::kButtonHandlers] = {
    "onmouseover", "onmouseout", "onmousedown", "onmouseup",
    "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup",
};

// Reads the events table at argument `arg` into the button's references.
ErrorCode ReadHandlers(vm::ScriptState* L, int32_t arg, display::tbBGPicButton* b) {
    vm::CheckTable(L, arg);
    for (int i = 0; i < display::kButtonHandlers; ++i) {
        vm::PushString(L, kHandlerNames[i]);
        vm::GetTable(L, arg);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_NIL) {
            vm::SetStackTop(L, -2);
            continue;
        }
        if (type != vm::TYPE_FUNCTION) {
            vm::SetStackTop(L, -2);
            display::ReleaseButtonRefs(b);
            return ERR_FUNCEXPECTED;
        }
        b->handlers[i] = vm::Ref(L, vm::REGISTRY_INDEX);
    }
    for (int32_t ref : b->handlers)
        if (ref != -1) return ERR_NONE;
    return ERR_WRONGUSAGE;
}

}  // namespace

uint32_t CmdMakeButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 6, 8, 0, 0);
    kernel::OptionalID id;
    kernel::GetOptionalIDArg(&id, L, 1);
    const uint32_t type = vm::CheckInteger(L, 2);
    image::BGPicNode* bgpic = nullptr;
    if (ErrorCode err = display::CurrentButtonPicture(&bgpic)) return err;
    if (!id.wasNil) {
        if (display::tbBGPicButton* old = display::LookupButton(bgpic, kernel::ObjectID{id.id, nullptr}))
            display::FreeButton(bgpic, old);
    }
    display::tbBGPicButton proto;
    int32_t tableArg = 0;
    if (type == display::SIMPLEBUTTON) {
        const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
        const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
        const int32_t w = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
        const int32_t h = kernel::TruncateToInt32(vm::CheckNumber(L, 6));
        if (w < 1 || h < 1) return ERR_WRONGUSAGE;
        proto.x1 = gfx::ResolveX(x, w, bgpic->shownWidth, 0.0);
        proto.y1 = gfx::ResolveY(y, h, bgpic->shownHeight, 0.0);
        proto.x2 = kernel::TruncateToInt32(double(proto.x1) + w - 1);
        proto.y2 = kernel::TruncateToInt32(double(proto.y1) + h - 1);
        tableArg = 7;
    } else if (type == display::LAYERBUTTON) {
        const int32_t index = CheckLayerArg(L, 3, bgpic);
        layers::tbLayer* layer = layers::GetLayerByIndex(bgpic, index);
        if (!layer) return ERR_LAYERRANGE;
        if (display::LayerHasButton(bgpic, layer)) return ERR_WRONGUSAGE;
        proto.type = display::LAYERBUTTON;
        proto.layer = layer;
        proto.pixelExact = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
        proto.activeWhenHidden = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
        tableArg = 6;
    } else {
        return ERR_WRONGUSAGE;
    }
    if (ErrorCode err = ReadHandlers(L, tableArg, &proto)) {
        display::ReleaseButtonRefs(&proto);
        return err;
    }
    auto* b = new (std::nothrow) display::tbBGPicButton(proto);
    if (!b) {
        display::ReleaseButtonRefs(&proto);
        return ERR_MEM;
    }
    if (vm::GetStackTop(L) > tableArg) {
        vm::SetStackTop(L, tableArg + 1);
        b->userDataRef = vm::Ref(L, vm::REGISTRY_INDEX);
    }
    b->id = id.wasNil ? kernel::ObjectID{0, b} : kernel::ObjectID{id.id, nullptr};
    b->enabled = 1;
    display::LinkButton(bgpic, b);
    if (!id.wasNil) return 0;
    vm::PushPointer(L, b);
    return 1;
}

namespace {

ErrorCode FindCommandButton(vm::ScriptState* L, image::BGPicNode** bgpic, display::tbBGPicButton** out) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    if (ErrorCode err = display::CurrentButtonPicture(bgpic)) return err;
    return display::FindButton(*bgpic, id, out);
}

}  // namespace

uint32_t CmdDeleteButton(vm::ScriptState* L) {
    image::BGPicNode* bgpic = nullptr;
    display::tbBGPicButton* b = nullptr;
    if (ErrorCode err = FindCommandButton(L, &bgpic, &b)) return err;
    display::FreeButton(bgpic, b);
    return 0;
}

namespace {

ErrorCode SwitchButton(vm::ScriptState* L, uint32_t enabled) {
    image::BGPicNode* bgpic = nullptr;
    display::tbBGPicButton* b = nullptr;
    if (ErrorCode err = FindCommandButton(L, &bgpic, &b)) return err;
    b->enabled = enabled;
    b->down[0] = b->down[1] = b->down[2] = 0;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdEnableButton(vm::ScriptState* L) { return SwitchButton(L, 1); }
uint32_t CmdDisableButton(vm::ScriptState* L) { return SwitchButton(L, 0); }

uint32_t CmdDumpButtons(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    image::BGPicNode* bgpic = display::Displays().outputBGPic;
    if (!bgpic) return ERR_BGPICBUTTON;
    int32_t count = 0;
    for (display::tbBGPicButton* b = display::FirstButton(bgpic); b; b = b->next) ++count;
    kernel::ConsolePrintf("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(tbBGPicButton): %d\nButtons: %d\n",
                          bgpic->header.id, static_cast<void*>(bgpic), 100, count);
    int32_t n = 0;
    for (display::tbBGPicButton* b = display::FirstButton(bgpic); b; b = b->next)
        kernel::ConsolePrintf("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", ++n, int(b->type), b->x1,
                              b->y1, b->x2, b->y2);
    return 0;
}

}  // namespace tb::libs
