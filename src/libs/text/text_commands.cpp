// The commands that print and measure text, keep the text cursor, margins
// and tab stops and set the text style and encoding.
#include <algorithm>
#include <string>
#include <vector>

#include "scene/records/display.h"
#include "scene/target/output_target.h"
#include "drawn/text_command_steps.h"
#include "drawn/text_out_tags.h"
#include "drawn/text_output.h"
#include "drawn/text_planes.h"
#include "drawn/text_settings.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/layers/display_tags.h"
#include "libs/support/arg_readers.h"
#include "libs/support/display_tags.h"
#include "libs/support/protected_read.h"
#include "libs/support/text_constants.h"
#include "libs/support/value_table.h"
#include "libs/text/text_bindings.h"
#include "text/font_selection.h"
#include "text/fonts.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// The longest word-wrap table TextOut takes.
constexpr size_t kWrapTableSize = 32768;

// Needs at least one argument and takes them joined as one string, so the text is laid out in a
// single call. The newline of NPrint goes into the text itself, which lets the layout move the
// cursor down.
ErrorCode PrintArgs(vm::ScriptState* L, bool newline) {
    kernel::CheckArgs(L, 1, -1, 0, 0);
    std::string line = kernel::ArgumentsAsText(L);
    if (newline) line += '\n';
    return drawn::PrintText(ScriptConstants(L), line.data(), line.size(), false);
}

}  // namespace

uint32_t CmdPrint(vm::ScriptState* L) { return PrintArgs(L, false); }
uint32_t CmdNPrint(vm::ScriptState* L) { return PrintArgs(L, true); }

namespace {

// "wordwraptable" of the option table at 4: its numbers up to the first nil.
void ReadWrapTable(vm::ScriptState* L, drawn::TextOutTagsRequest* r) {
    vm::PushString(L, "wordwraptable");
    vm::GetTable(L, 4);
    if (vm::GetValueType(L, -1) == vm::TYPE_TABLE) {
        const int tbl = vm::GetStackTop(L);
        r->hasWrapTable = true;
        // Counts from 0, so the script's table must begin at index 0: a nil there ends the list at
        // once and leaves it empty.
        for (int k = 0;; ++k) {
            vm::RawGetIndex(L, tbl, k);
            const int type = vm::GetValueType(L, -1);
            if (type == vm::TYPE_NIL || type == vm::TYPE_NONE) break;
            if (type != vm::TYPE_NUMBER) {
                // The error is kept in the request rather than returned, so the display tags are
                // still read afterwards. The previous error argument is put back once the error
                // has been made with its own.
                const std::string savedArg = GetErrorArg();
                SetErrorArg("wordwraptable");
                r->wrapTableError = ReportedError(ERR_NUMTABLEARG);
                SetErrorArg(savedArg.c_str());
                break;
            }
            // Indexes 0 to 32766 are accepted, so 32767 numbers fit and the next one gives the
            // error.
            if (size_t(k) >= kWrapTableSize - 1) {
                r->wrapTableError = ReportedError(ERR_INTERNAL);
                break;
            }
            r->wrapTable.push_back(kernel::TruncateToInt32(vm::GetNumberAt(L, -1)));
            vm::SetStackTop(L, -2);
        }
    }
    // Leaving the loop keeps values on the stack; cutting it to four drops them, and a fifth
    // argument too, and keeps the option table at 4 for ReadDisplayTags.
    vm::SetStackTop(L, 4);
}

}  // namespace

uint32_t CmdTextOut(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    drawn::TextOutTagsRequest r;
    r.x = IntArg(L, 1);
    r.y = IntArg(L, 2);
    r.frame.text = StringArg(L, 3);
    layers::DisplayTags tags;
    // A table at 4 holds the options by name; without one, arguments 4 and 5 are the alignment and
    // the wrap width. A field the table lacks leaves the frame's own default in place.
    r.table = vm::GetValueType(L, 4) == vm::TYPE_TABLE;
    if (r.table) {
        int32_t v = 0;
        uint32_t colour = 0;
        if (kernel::GetFieldNum(L, 4, "align", &v, nullptr)) r.frame.align = v;
        if (kernel::GetFieldNum(L, 4, "wordwrap", &v, nullptr)) r.frame.wrapWidth = v;
        if (kernel::GetFieldNum(L, 4, "encoding", &v, nullptr)) r.frame.encoding = v;
        if (kernel::GetFieldInteger(L, 4, "color", &colour, nullptr)) r.frame.colour = colour;
        ReadWrapTable(L, &r);
        ReadDisplayTags(L, 4, &tags);
        r.tags = &tags;
    } else {
        if (vm::GetValueType(L, 4) != vm::TYPE_NONE) r.frame.align = IntArg(L, 4);
        if (vm::GetValueType(L, 5) != vm::TYPE_NONE) r.frame.wrapWidth = IntArg(L, 5);
    }
    // Kept in a named local because the request holds a pointer to it, as it does to the tags;
    // both must live until the drawing returns.
    const text::ConstantLookup constants = ScriptConstants(L);
    r.constants = &constants;
    // The drawing is an argument here, so it has finished before its error code reaches
    // FinishDisplayTags.
    return FinishDisplayTags(L, tags, drawn::TextOutWithTags(r));
}

uint32_t CmdLocate(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = IntArg(L, 1), y = IntArg(L, 2);
    return drawn::LocateTextCursor(x, y);
}

uint32_t CmdSetMargins(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    if (!display::CurrentDisplay()) return ERR_WRONGUSAGE;
    const int32_t left = IntArg(L, 1), right = IntArg(L, 2);
    return drawn::SetTextMargins(left, right);
}

uint32_t CmdResetTabs(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return drawn::ResetTextTabs();
}

uint32_t CmdAddTab(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, -1, 0, 0);
    if (!display::CurrentDisplay()) return ERR_WRONGUSAGE;
    const int n = vm::GetStackTop(L);
    // Stops are added one at a time. The first error ends the loop, and the stops added before it
    // are not taken back here.
    for (int i = 1; i <= n; ++i)
        if (const ErrorCode err = drawn::AddTextTab(IntArg(L, i))) return err;
    return 0;
}

uint32_t CmdSetFontStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    text::FontStyleRequest r;
    // Going through int64_t keeps the full 32-bit range and makes a negative number well defined:
    // -1 becomes 0xFFFFFFFF.
    r.style = uint32_t(int64_t(vm::CheckNumber(L, 1)));
    r.given = vm::GetStackTop(L) - 1;
    // The style and the number of further arguments decide how many settings are read, in the
    // order colour, size, direction. With three arguments, given is 2.
    const int32_t settings = text::FontStyleSettingCount(r.style, r.given);
    if (settings >= 1) r.colour = uint32_t(int64_t(vm::CheckNumber(L, 2)));
    if (settings >= 2) r.size = IntArg(L, 3);
    if (settings >= 3) r.direction = IntArg(L, 4);
    return text::ApplyFontStyle(r);
}

uint32_t CmdSetFontColor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    text::GetTextStyle()->colour = uint32_t(int64_t(vm::CheckNumber(L, 1)));
    return 0;
}

uint32_t CmdSetDefaultEncoding(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return drawn::SetDefaultTextEncoding(IntArg(L, 1));
}

namespace {

// Tells a missing argument apart from an explicit 0, which is itself a possible encoding, and
// leaves the choice and check of the value to TextEncodingOf.
ErrorCode EncodingArg(vm::ScriptState* L, int index, int32_t* out) {
    const bool given = vm::GetValueType(L, index) != vm::TYPE_NONE;
    return drawn::TextEncodingOf(given, given ? IntArg(L, index) : 0, out);
}

}  // namespace

uint32_t CmdTextWidth(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string s = StringArg(L, 1);
    int32_t enc = 0;
    if (const ErrorCode err = EncodingArg(L, 2, &enc)) return err;
    vm::PushNumber(L, drawn::MeasureLine(s, enc).width);
    return 1;
}

uint32_t CmdTextHeight(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    (void)vm::CheckString(L, 1, nullptr);
    // The string is checked but has no say in the result, which is the height of one line.
    vm::PushNumber(L, drawn::CurrentLineHeight());
    return 1;
}

uint32_t CmdTextExtent(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string s = StringArg(L, 1);
    int32_t enc = 0;
    if (const ErrorCode err = EncodingArg(L, 2, &enc)) return err;
    PushValueTable(L, drawn::LineExtentTable(drawn::MeasureLine(s, enc)));
    return 1;
}

uint32_t CmdGetKerningPair(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const std::string a = StringArg(L, 1), b = StringArg(L, 2);
    int32_t enc = 0;
    if (const ErrorCode err = EncodingArg(L, 3, &enc)) return err;
    vm::PushNumber(L, drawn::KerningPair(a, b, enc));
    return 1;
}


}  // namespace tb::libs
