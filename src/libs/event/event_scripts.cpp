// The event engine's script side: message tables, the protected call of a
// handler, references, object data and label jumps, for the script state the
// library opened in.
#include <memory>
#include <new>

#include "events/events.h"
#include "events/message_fields.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "libs/event/event_bindings.h"
#include "libs/support/value_table.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::libs {

namespace {

class ScriptStateEvents final : public display::EventScripts {
public:
    explicit ScriptStateEvents(vm::ScriptState* L) : L_(L) {}

    // One message table per callback. keep 0: a copy of the table is left
    // just above the saved stack top and the handler's results above it;
    // keep 1: the results are dropped.
    ErrorCode RunCallback(display::EventMessage* m, int keep) override {
        vm::ScriptState* L = L_;
        m->savedTop = vm::GetStackTop(L);
        m->idSet = 0;
        kernel::RuntimeState& rt = kernel::Runtime();
        display::CustomEventType* custom = m->kind == display::MSG_CUSTOM ? m->custom : nullptr;
        uint32_t status = 0;
        if (custom && custom->mode == 1) {
            // The plug-in pushes a function and its arguments itself.
            int32_t n = custom->foreign || !custom->call ? -1 : custom->call(PluginHandle(), custom->code, m->customPayload);
            if (n >= 0 && vm::GetStackTop(L) - m->savedTop < n + 1) n = -int32_t(ERR_WRONGUSAGE);
            if (n >= 0) {
                ++rt.callbackDepth;
                status = vm::ProtectedCall(L, n, 0, 0);
                --rt.callbackDepth;
            } else if (n < -1) {
                status = uint32_t(-n);
            }
            vm::SetStackTop(L, m->savedTop);
            if (!custom->foreign && custom->afterCall) custom->afterCall(PluginHandle(), custom->code, m->customPayload);
        } else {
            vm::RawGetIndex(L, vm::REGISTRY_INDEX, m->functionRef);
            vm::NewTable(L);
            if (custom) {
                if (!custom->foreign && custom->push) custom->push(PluginHandle(), custom->code, m->customPayload);
                kernel::SetFieldStr(L, "action", m->action);
            } else {
                FillValueTable(L, -1, display::MessageFields(m));
            }
            if (m->userDataRef != -1) {
                vm::PushString(L, "userdata");
                vm::RawGetIndex(L, vm::REGISTRY_INDEX, m->userDataRef);
                vm::SetTable(L, -3);
            }
            if (keep == 0) {
                vm::PushCopy(L, -1);
                vm::InsertSlot(L, m->savedTop + 1);
            }
            ++rt.callbackDepth;
            status = vm::ProtectedCall(L, 1, keep == 0 ? -1 : 0, 0);
            --rt.callbackDepth;
            if (status) vm::SetStackTop(L, m->savedTop + (keep == 0 ? 1 : 0));
        }
        if (status == 0 && rt.quitRequest.load() != 0) return ERR_USERABORT;
        // The VM's call status is the error raised in the handler.
        return ErrorFromWord(status);
    }

    void Release(int32_t ref) override {
        if (ref != -1) vm::Unref(L_, vm::REGISTRY_INDEX, ref);
    }

    void FreeObjectData(kernel::ObjectDataItem* list) override { kernel::FreeObjectDataList(L_, list); }

    bool JumpToLabel(const char* label) override {
        const int32_t position = vm::GetLabel(L_, label);
        if (position < 0) return false;
        vm::CommandJumpOffset = position - vm::CommandCallPosition;
        return true;
    }

    display::ScriptHandle* PluginHandle() override { return reinterpret_cast<display::ScriptHandle*>(L_); }

private:
    vm::ScriptState* L_;
};

}  // namespace

std::unique_ptr<display::EventScripts> MakeEventScripts(vm::ScriptState* L) {
    return std::unique_ptr<display::EventScripts>(new (std::nothrow) ScriptStateEvents(L));
}

}  // namespace tb::libs
