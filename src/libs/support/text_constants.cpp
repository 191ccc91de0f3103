/*
 * Wraps the kernel's constant lookup as a function from a bare name to a number. It captures L and
 * must not be called once that state is closed.
 */
#include "libs/support/text_constants.h"

#include <string>

#include "common/error_codes.h"
#include "kernel/args.h"

namespace tb::libs {

text::ConstantLookup ScriptConstants(vm::ScriptState* L) {
    return [L](const std::string& name, uint32_t* value) -> ErrorCode {
        const std::string ref = "#" + name;
        uint32_t consumed = 0;
        const char* str = nullptr;
        double number = 0;
        if (ErrorCode err = kernel::ParseConstantRef(L, ref.c_str(), &consumed, &str, &number)) return err;
        // A non-null str marks a constant that holds text, which has no number to give.
        if (str) return ERR_VALUEEXPECTED;
        *value = uint32_t(int64_t(number));
        return ERR_NONE;
    };
}

}  // namespace tb::libs
