// FormatStr and Eval.
#include <string>
#include <string_view>
#include <vector>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/string/string_bindings.h"
#include "stdlib/string/eval.h"
#include "stdlib/string/format_text.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

// The arguments after the format, checked as the conversions take them.
class StackFormatArguments : public stdlib::FormatArguments {
public:
    explicit StackFormatArguments(vm::ScriptState* L) : L_(L) {}
    // The engine counts values from 0 and the format sits in stack slot 1, so value 0 is slot 2
    // and value 1 is slot 3.
    double Number(int index) override { return vm::CheckNumber(L_, index + 2); }
    std::string_view String(int index) override {
        // The view points into the script's string, which stays alive as long as the argument is
        // on the stack.
        size_t length = 0;
        const char* s = vm::CheckString(L_, index + 2, &length);
        return {s, length};
    }

private:
    // Borrowed; the object lives only for one CmdFormatStr call.
    vm::ScriptState* L_;
};

// Reads options.variables (the options table at index 2) into vars.
ErrorCode ReadVariables(vm::ScriptState* L, std::vector<stdlib::EvalVariable>* vars) {
    vm::CheckTable(L, 2);
    vm::PushString(L, "variables");
    vm::GetTable(L, 2);
    const int list = vm::GetStackTop(L);
    // A missing list is no error and leaves vars empty; any other value that isn't a table is
    // refused.
    if (vm::GetValueType(L, list) == vm::TYPE_NIL) return ERR_NONE;
    if (vm::GetValueType(L, list) != vm::TYPE_TABLE) return ERR_WRONGUSAGE;
    // Entries are read from index 0 up to the first nil. A list with entries 0, 1 and 3 gives two
    // variables, and one that starts at 1 gives none.
    for (int i = 0;; ++i) {
        vm::RawGetIndex(L, list, i);
        const int item = vm::GetStackTop(L);
        const int type = vm::GetValueType(L, item);
        if (type == vm::TYPE_NIL) break;
        if (type != vm::TYPE_TABLE) return ERR_WRONGUSAGE;
        vm::PushString(L, "name");
        vm::GetTable(L, item);
        // The type is tested strictly, so a number as a name is refused and not turned into text.
        if (vm::GetValueType(L, -1) != vm::TYPE_STRING) return ERR_WRONGUSAGE;
        stdlib::EvalVariable v;
        // Copied with its full length, because the string leaves the stack at the end of this
        // round.
        v.name.assign(vm::GetStringAt(L, -1), vm::StringLength(L, -1));
        if (!stdlib::IsValidEvalName(v.name)) return ERR_WRONGUSAGE;
        double value = 0;
        kernel::GetFieldDouble(L, item, "value", &value, nullptr);
        v.value = value;
        vars->push_back(std::move(v));
        // Drops the item and its fields but keeps the list at its slot, so a long list doesn't
        // make the stack grow.
        vm::SetStackTop(L, list);
    }
    return ERR_NONE;
}

}  // namespace

uint32_t CmdFormatStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, -1, 0, 0);
    size_t length = 0;
    const char* format = vm::CheckString(L, 1, &length);
    StackFormatArguments args(L);
    std::string out;
    if (ErrorCode err = stdlib::FormatText({format, length}, args, &out)) return err;
    vm::PushBytes(L, out.data(), out.size());
    return 1;
}

uint32_t CmdEval(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    size_t length = 0;
    const char* text = vm::CheckString(L, 1, &length);
    std::vector<stdlib::EvalVariable> vars;
    // An absent and a nil options argument both mean no variables. Anything else goes to
    // ReadVariables, where CheckTable insists on a table.
    if (vm::GetValueType(L, 2) != vm::TYPE_NONE && vm::GetValueType(L, 2) != vm::TYPE_NIL) {
        if (ErrorCode err = ReadVariables(L, &vars)) return err;
    }
    double value = 0;
    if (ErrorCode err = stdlib::EvaluateExpression({text, length}, vars, &value)) return err;
    vm::PushNumber(L, value);
    return 1;
}

}  // namespace tb::libs
