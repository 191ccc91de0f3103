// GetLayerStyle: everything SetLayerStyle can set, as one table.
#include <string>
#include <type_traits>
#include <variant>

#include "drawn/layer_style_report.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/layers/layers_bindings.h"
#include "libs/support/layer_args.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

void PushNumbers(vm::ScriptState* L, const std::vector<double>& numbers) {
    vm::NewTable(L);
    for (size_t i = 0; i < numbers.size(); ++i) {
        vm::PushNumber(L, numbers[i]);
        vm::RawSetIndex(L, -2, int32_t(i));
    }
}

// Sets key = value in the table on the stack top.
void SetKey(vm::ScriptState* L, const drawn::StyleKey& key) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                kernel::SetFieldDouble(L, key.key, v);
            } else if constexpr (std::is_same_v<T, kernel::ObjectID>) {
                kernel::SetFieldID(L, key.key, &v);
            } else {
                vm::PushString(L, key.key);
                if constexpr (std::is_same_v<T, std::string>) {
                    vm::PushBytes(L, v.data(), v.size());
                } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                    PushNumbers(L, v);
                } else {
                    vm::NewTable(L);
                    int32_t entry = 0;
                    for (const drawn::ReportedFilter& filter : v) {
                        vm::NewTable(L);
                        kernel::SetFieldStr(L, "name", filter.name.c_str());
                        kernel::SetFieldInt(L, "priority", filter.priority);
                        vm::PushString(L, "args");
                        PushNumbers(L, filter.args);
                        vm::SetTable(L, -3);
                        vm::RawSetIndex(L, -2, entry++);
                    }
                }
                vm::SetTable(L, -3);
            }
        },
        key.value);
}

}  // namespace

uint32_t CmdGetLayerStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    image::BGPicNode* bg = nullptr;
    if (ErrorCode err = drawn::LayerStyleOwner(&bg)) return err;
    const int32_t position = CheckLayerArg(L, 1, bg);
    drawn::LayerStyleReport report;
    if (ErrorCode err = drawn::ReportLayerStyle({bg, position}, &report)) return err;
    vm::EnsureStackRoom(L, 8);
    vm::NewTable(L);
    for (const drawn::StyleKey& key : report.keys) SetKey(L, key);
    return 1;
}

}  // namespace tb::libs
