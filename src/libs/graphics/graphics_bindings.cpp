/*
 * Gives scripts the colour, frame-rate, pen and refresh commands and opens the graphics library,
 * whose table also lists the pointer, snapshot and other commands declared in the header. Each
 * command here checks its argument count, reads its arguments from the script stack, then computes
 * a value or hands the work to the output side. What it returns is the number of results it
 * pushed, or an error code. The frame-rate limit is kept in the shared Graphics() record, so the
 * setter and getter see one value.
 */
#include "libs/graphics/graphics_bindings.h"

#include <cstdlib>
#include <cstring>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "scene/drawing/async_draw.h"
#include "scene/drawing/clip_region.h"
#include "scene/layers/display_tags.h"
#include "scene/put/graphics_state.h"
#include "libs/support/object_data.h"
#include "scene/target/output_target.h"
#include "scene/put/pointer_image.h"
#include "scene/put/refresh_hold.h"
#include "scene/redirect/redirect.h"
#include "vm/api.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

using namespace gfx;
using namespace display;
using namespace output;

namespace {



// Goes through double, which holds any 32-bit value exactly, so a colour with its top bit set
// reaches the script as a positive number. The 1 it returns is the result count, which lets a
// command end in one statement.
uint32_t PushUnsigned(vm::ScriptState* L, uint32_t value) {
    vm::PushNumber(L, static_cast<double>(value));
    return 1;
}

}  // namespace

uint32_t CmdRed(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // For 0xFF8040 the shift leaves 0xFF, so the result is 255; the mask drops any alpha bits
    // above red.
    return PushUnsigned(L, (ColourArg(L, 1) >> 16) & 255);
}

uint32_t CmdGreen(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return PushUnsigned(L, (ColourArg(L, 1) >> 8) & 255);
}

uint32_t CmdBlue(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return PushUnsigned(L, ColourArg(L, 1) & 255);
}

uint32_t CmdRGB(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const auto r = static_cast<uint32_t>(IntArg(L, 1));
    const auto g = static_cast<uint32_t>(IntArg(L, 2));
    const auto b = static_cast<uint32_t>(IntArg(L, 3));
    // The parts are joined without a mask, so callers keep each one in 0 to 255. For example 255,
    // 128, 0 gives 0xFF8000, which is 16744448.
    return PushUnsigned(L, r << 16 | g << 8 | b);
}

uint32_t CmdARGB(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const auto a = static_cast<uint32_t>(IntArg(L, 1));
    // Alpha is ORed into bits 24 to 31 over whatever the colour holds there: 128 with 0xFF0000
    // gives 0x80FF0000.
    return PushUnsigned(L, ColourArg(L, 2) | a << 24);
}

uint32_t CmdSetFPSLimit(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t fps = IntArg(L, 1);
    // Zero and negative limits are stored as 60, so after SetFPSLimit(0) the getter reports 60.
    Graphics().fpsLimit = fps < 1 ? 60 : fps;
    return 0;
}

uint32_t CmdGetFPSLimit(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, Graphics().fpsLimit);
    return 1;
}

uint32_t CmdGetRealColor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return PushUnsigned(L, RealColorForDepth(ColourArg(L, 1), OSGetPixelDepth()));
}

uint32_t CmdMixRGB(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const uint32_t a = ColourArg(L, 1), b = ColourArg(L, 2);
    int32_t wasPercent = 0;
    const double ratio = kernel::GetNumOrPercentArg(L, 3, 255, 0, &wasPercent);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The ratio is cut to an integer only afterwards, so 127.9 mixes as 127.
    if (!(ratio >= 0.0 && ratio <= 255.0)) return ERR_WRONGUSAGE;
    return PushUnsigned(L, MixColors(a, b, static_cast<int32_t>(ratio)));
}

uint32_t CmdDumpVideoTime(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // Takes no measurement: the answer is the constant -1.
    vm::PushNumber(L, -1);
    return 1;
}

uint32_t CmdGetRandomColor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // drand48 yields a value from 0.0 up to but not including 1.0, and its sequence is shared by
    // the whole process.
    return PushUnsigned(L, RandomColorAt(drand48()));
}

uint32_t CmdGetPen(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    // A second argument passes the count check but is not read.
    vm::PushNumber(L, OutputPenColour(IntArg(L, 1)));
    return 1;
}

uint32_t CmdVWait(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    WaitVBlank(0);
    return 0;
}

uint32_t CmdBeginRefresh(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    // With no current display this succeeds without starting a hold, and the argument is not read.
    if (!display::CurrentDisplay()) return 0;
    return BeginRefreshHold(kernel::TruncateToInt32(vm::OptNumber(L, 1, 0)) != 0);
}

uint32_t CmdEndRefresh(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return EndRefreshHold();
}

// The array size comes from the header, so adding a command means raising kGraphicsCommandCount as
// well. The null pair marks the end of the table.
const vm::CommandEntry kGraphicsCommands[kGraphicsCommandCount + 1] = {
    {"Red", CmdRed},
    {"Green", CmdGreen},
    {"Blue", CmdBlue},
    {"RGB", CmdRGB},
    {"ARGB", CmdARGB},
    {"MovePointer", CmdMovePointer},
    {"HidePointer", CmdHidePointer},
    {"SetPointer", CmdSetPointer},
    {"ShowPointer", CmdShowPointer},
    {"GetAttribute", CmdGetAttribute},
    {"GetPen", CmdGetPen},
    {"VWait", CmdVWait},
    {"SetFPSLimit", CmdSetFPSLimit},
    {"GetFPSLimit", CmdGetFPSLimit},
    {"IsPicture", CmdIsPicture},
    {"GetRealColor", CmdGetRealColor},
    {"SaveSnapshot", CmdSaveSnapshot},
    {"MixRGB", CmdMixRGB},
    {"CreateClipRegion", CmdCreateClipRegion},
    {"SetClipRegion", CmdSetClipRegion},
    {"FreeClipRegion", CmdFreeClipRegion},
    {"CreatePointer", CmdCreatePointer},
    {"FreePointer", CmdFreePointer},
    {"AsyncDrawFrame", CmdAsyncDrawFrame},
    {"CancelAsyncDraw", CmdCancelAsyncDraw},
    {"FinishAsyncDraw", CmdFinishAsyncDraw},
    {"DumpVideoTime", CmdDumpVideoTime},
    {"GetRandomColor", CmdGetRandomColor},
    {"SetDrawTagsDefault", CmdSetDrawTagsDefault},
    {"BeginRefresh", CmdBeginRefresh},
    {"EndRefresh", CmdEndRefresh},
    {nullptr, nullptr},
};

// The output side is set up first, so if that fails no command has been registered. Each later
// step that can fail passes its error straight to the caller.
ErrorCode OpenGraphicsLibrary(vm::ScriptState* L) {
    if (const ErrorCode err = InitGraphicsOutput()) return err;
    // Data items scripts attach to clip regions, pointer images and
    // asynchronous draws hold script values.
    InstallScriptDataRelease(L);
    RegisterGraphicsAttributeRows();
    // The commands are registered with no library name, so they go into the globals table pushed
    // here.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kGraphicsCommands, 0);
    // Drops the globals copy again, leaving the stack as it was found.
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kGraphicsCommands, "graphics")) return err;
    vm::RegisterConstants(L, kGraphicsConstants, 0);
    return InitGraphicsObjectLists();
}

void CloseGraphicsLibrary(vm::ScriptState*) {
    FreeGraphicsOutput();
}

}  // namespace tb::libs
