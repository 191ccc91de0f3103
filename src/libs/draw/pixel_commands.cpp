// Cls, Plot and ReadPixel: the arguments read, the drawn engine's pixel
// output called.
#include <cstdint>

#include "common/error_codes.h"
#include "drawn/pixel_output.h"
#include "kernel/args.h"
#include "libs/draw/draw_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

uint32_t CmdCls(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    // An omitted colour clears with 0, which is black.
    const double given = vm::OptNumber(L, 1, 0);
    return drawn::ClearOutput(uint32_t(kernel::TruncateToInt32(given)));
}

uint32_t CmdPlot(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    // A missing colour plots in black. The test looks at the argument count alone, so an explicit
    // nil goes on to CheckInteger, unlike in the shape commands, where nil also means 0.
    const uint32_t colour = vm::GetStackTop(L) >= 3 ? vm::CheckInteger(L, 3) : 0;
    return drawn::PlotPixel(x, y, colour);
}

uint32_t CmdReadPixel(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    uint32_t value = 0;
    if (const ErrorCode err = drawn::ReadOutputPixel(x, y, &value)) return err;
    // A script number is a double, which holds every 32-bit value exactly, so no bits of the pixel
    // are lost. On an error nothing is pushed and the code is returned instead.
    vm::PushNumber(L, double(value));
    return 1;
}

}  // namespace tb::libs
