// The event engine's script side: the stack top, pushing a message table
// the engine describes, the protected call of a handler, references, object
// data and label jumps, for the script state the library opened in.
#include <memory>
#include <new>

#include "common/error_codes.h"
#include "events/events.h"
#include "kernel/object_data_script.h"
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

    int32_t StackTop() override { return vm::GetStackTop(L_); }
    void SetStackTop(int32_t top) override { vm::SetStackTop(L_, top); }

    ErrorCode CallPushed(int32_t args) override { return ErrorFromWord(CountedCall(args, 0)); }

    ErrorCode CallHandler(const display::EventMessage& m, const display::MessageTable& table, int keep) override {
        vm::ScriptState* L = L_;
        vm::RawGetIndex(L, vm::REGISTRY_INDEX, m.functionRef);
        vm::NewTable(L);
        if (table.pluginFields) table.pluginFields(PluginHandle(), table.code, table.payload);
        FillValueTable(L, -1, table.fields);
        if (m.userDataRef != -1) {
            vm::PushString(L, "userdata");
            vm::RawGetIndex(L, vm::REGISTRY_INDEX, m.userDataRef);
            vm::SetTable(L, -3);
        }
        if (keep == 0) {
            vm::PushCopy(L, -1);
            vm::InsertSlot(L, m.savedTop + 1);
        }
        const uint32_t status = CountedCall(1, keep == 0 ? -1 : 0);
        if (status) vm::SetStackTop(L, m.savedTop + (keep == 0 ? 1 : 0));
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
    // A protected call, counted as a callback while it runs. The VM's call
    // status is the error raised in the handler.
    uint32_t CountedCall(int32_t args, int32_t results) {
        kernel::RuntimeState& rt = kernel::Runtime();
        ++rt.callbackDepth;
        const uint32_t status = vm::ProtectedCall(L_, args, results, 0);
        --rt.callbackDepth;
        return status;
    }

    vm::ScriptState* L_;
};

}  // namespace

std::unique_ptr<display::EventScripts> MakeEventScripts(vm::ScriptState* L) {
    return std::unique_ptr<display::EventScripts>(new (std::nothrow) ScriptStateEvents(L));
}

}  // namespace tb::libs
