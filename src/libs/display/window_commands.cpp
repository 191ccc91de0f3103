// Opening, closing, showing and hiding display windows, their titles and
// their mode.
#include <string>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "scene/present/window_ops.h"
#include "scene/present/window_option_keys.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "libs/display/display_bindings.h"
#include "libs/display/display_options.h"
#include "libs/support/protected_read.h"
#include "libs/support/table_key_reader.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using namespace display;

namespace window_args {
namespace {

// A missing argument and an explicit nil both become kAbsent, so OpenDisplay(1) and OpenDisplay(1,
// nil) look alike to the request. Strings, booleans and the remaining types fall into kOther,
// which keeps a wrong argument distinct from an omitted one.
ArgKind KindOf(vm::ScriptState* L, int index) {
    switch (vm::GetValueType(L, index)) {
    case vm::TYPE_NONE: case vm::TYPE_NIL: return ArgKind::kAbsent;
    case vm::TYPE_NUMBER: return ArgKind::kNumber;
    case vm::TYPE_TABLE: return ArgKind::kTable;
    default: return ArgKind::kOther;
    }
}

// OpenDisplay's option table at 2.
void ReadOpenKeys(vm::ScriptState* L, OpenDisplayRequest* r) {
    const TableKeyReader keys{L, 2};
    // This key may be a number or a boolean, and the two forms land in separate fields. The second
    // read writes noSelectBoolean only for a real boolean: true gives 1, false gives 0, and
    // another type leaves the field's default.
    keys.Num("noselect", &r->noSelect);
    vm::PushString(L, "noselect");
    vm::GetTable(L, 2);
    if (vm::GetValueType(L, -1) == vm::TYPE_BOOLEAN) r->noSelectBoolean = vm::GetBooleanAt(L, -1) ? 1 : 0;
    // GetTable has replaced the pushed key with its value; this drops that value. Without it the
    // stack would grow by one slot for every key read this way.
    vm::SetStackTop(L, -2);
    keys.Num("monitor", &r->monitor);
    vm::PushString(L, "mode");
    vm::GetTable(L, 2);
    // The type is tested first, so mode = 5 counts as not given instead of being read as text.
    r->modeGiven = vm::GetValueType(L, -1) == vm::TYPE_STRING;
    if (r->modeGiven) r->mode = vm::GetStringAt(L, -1);
    vm::SetStackTop(L, -2);
    keys.Num("scrwidth", &r->scrWidth);
    keys.Num("scrheight", &r->scrHeight);
    keys.Num("scrdepth", &r->scrDepth);
    keys.Num("x", &r->x);
    keys.Num("y", &r->y);
    vm::PushString(L, "xserver");
    vm::GetTable(L, 2);
    r->xServerGiven = vm::GetValueType(L, -1) == vm::TYPE_STRING;
    if (r->xServerGiven) r->xServer = vm::GetStringAt(L, -1), r->xServerLength = vm::StringLength(L, -1);
    vm::SetStackTop(L, -2);
    vm::PushString(L, "desktop");
    vm::GetTable(L, 2);
    // Unlike noselect, a non-nil value of another type is accepted here too; only nil leaves the
    // default in place.
    if (vm::GetValueType(L, -1) != vm::TYPE_NIL) r->desktop = vm::GetBooleanAt(L, -1) ? 1 : 0;
    vm::SetStackTop(L, -2);
    ReadBackfillKey(L, 2, &r->backfill);
}

}  // namespace

}  // namespace window_args

uint32_t CmdOpenDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    OpenDisplayRequest r;
    kernel::GetObjectIDArg(&r.id, L, 1);
    r.options = vm::GetStackTop(L) >= 2 ? window_args::KindOf(L, 2) : ArgKind::kAbsent;
    // The second argument can also be a plain number in place of the table: 0 gives false, 1 or
    // another non-zero number gives true.
    if (r.options == ArgKind::kNumber) r.noSelectNumber = vm::GetNumberAt(L, 2) != 0;
    // The pending error argument and number are saved before the table is read and put back
    // afterwards, so whatever the key reads do to them does not reach the open call. The text is
    // held in a std::string, which stays valid when the global one is overwritten.
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    if (r.options == ArgKind::kTable) window_args::ReadOpenKeys(L, &r);
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
    layers::TagReadError failed;
    return RaiseIfRead(L, OpenDisplayWithKeys(r, &failed), failed);
}

uint32_t CmdCloseDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return CloseDisplayById(id);
}

uint32_t CmdShowDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return ShowCurrentDisplay();
}

uint32_t CmdHideDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return HideCurrentDisplay();
}

uint32_t CmdSetTitle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // Anything that is not a string is passed on as a null pointer with length 0. An empty title
    // also has length 0, so the pointer is what tells the two apart.
    const bool text = vm::IsString(L, 1);
    const size_t length = text ? vm::StringLength(L, 1) : 0;
    return SetCurrentDisplayTitle(text ? vm::GetStringAt(L, 1) : nullptr, length);
}

uint32_t CmdChangeDisplayMode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    ChangeDisplayModeRequest r;
    r.mode = kernel::TruncateToInt32(vm::GetNumberAt(L, 1));
    const int top = vm::GetStackTop(L);
    // The arguments are mode, width, height and options, so a table is looked for only when four
    // were passed. Whatever else stands there, nil included, becomes kOther; with fewer arguments
    // the request's default remains.
    if (top >= 4) r.options = vm::GetValueType(L, 4) == vm::TYPE_TABLE ? ArgKind::kTable : ArgKind::kOther;
    const std::string savedArg = GetErrorArg();
    const int32_t savedNumArg = GetErrorNumArg();
    if (r.options == ArgKind::kTable) {
        TableKeyReader{L, 4}.Num("monitor", &r.monitor);
        ReadBackfillKey(L, 4, &r.backfill);
    }
    SetErrorArg(savedArg.c_str());
    SetErrorNumArg(savedNumArg);
    // Width and height count only as a pair. With (1, 800) the top is 2 and the 800 is ignored;
    // with (1, nil, nil, options) the nil width skips the size while the options still apply.
    r.sizeGiven = top >= 3 && vm::GetValueType(L, 2) != vm::TYPE_NIL;
    if (r.sizeGiven) {
        r.width = kernel::TruncateToInt32(vm::GetNumberAt(L, 2));
        r.height = kernel::TruncateToInt32(vm::GetNumberAt(L, 3));
    }
    layers::TagReadError failed;
    return RaiseIfRead(L, ChangeDisplayModeWithKeys(r, &failed), failed);
}

}  // namespace tb::libs
