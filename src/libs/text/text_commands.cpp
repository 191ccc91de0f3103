// The commands that print and measure text, keep the text cursor, margins
// and tab stops and set the text style and encoding.
#include <algorithm>
#include <string>
#include <vector>

#include "scene/records/display.h"
#include "scene/compose/output_target.h"
#include "drawn/text_command_steps.h"
#include "drawn/text_output.h"
#include "drawn/text_planes.h"
#include "drawn/text_settings.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "scene/layers/display_tags.h"
#include "libs/support/arg_readers.h"
#include "libs/support/display_tags.h"
#include "libs/support/text_constants.h"
#include "libs/text/text_bindings.h"
#include "text/font_selection.h"
#include "text/fonts.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using text::TextFrame;

// The longest word-wrap table TextOut takes.
constexpr size_t kWrapTableSize = 32768;

}  // namespace

namespace {

ErrorCode PrintArgs(vm::ScriptState* L, bool newline) {
    kernel::CheckArgs(L, 1, -1, 0, 0);
    std::string line = kernel::ArgumentsAsText(L);
    if (newline) line += '\n';
    return drawn::PrintText(ScriptConstants(L), line.data(), line.size(), false);
}

}  // namespace

uint32_t CmdPrint(vm::ScriptState* L) { return PrintArgs(L, false); }
uint32_t CmdNPrint(vm::ScriptState* L) { return PrintArgs(L, true); }

uint32_t CmdTextOut(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    TextFrame f;
    f.style = *text::GetTextStyle();
    f.x = IntArg(L, 1);
    f.y = IntArg(L, 2);
    f.text = StringArg(L, 3);
    f.encoding = drawn::DefaultTextEncoding();
    f.align = 0;
    layers::TransformRecord t;
    layers::LayerStyle s;
    layers::CopyDefaultTransform(&t);
    layers::CopyDefaultLayerStyle(&s);
    if (vm::GetValueType(L, 4) == vm::TYPE_TABLE) {
        int32_t align = 0, wrap = 0, enc = f.encoding;
        uint32_t colour = 0;
        int32_t found = 0;
        kernel::GetFieldNum(L, 4, "align", &align, nullptr);
        kernel::GetFieldNum(L, 4, "wordwrap", &wrap, nullptr);
        kernel::GetFieldNum(L, 4, "encoding", &enc, nullptr);
        if (kernel::GetFieldInteger(L, 4, "color", &colour, &found)) f.style.colour = colour;
        f.align = align;
        f.wrapWidth = wrap;
        f.encoding = enc;
        vm::PushString(L, "wordwraptable");
        vm::GetTable(L, 4);
        if (vm::GetValueType(L, -1) == vm::TYPE_TABLE) {
            const int tbl = vm::GetStackTop(L);
            f.hasWrapTable = true;
            for (int k = 0;; ++k) {
                vm::RawGetIndex(L, tbl, k);
                const int type = vm::GetValueType(L, -1);
                if (type == vm::TYPE_NIL || type == vm::TYPE_NONE) {
                    vm::SetStackTop(L, -2);
                    break;
                }
                if (type != vm::TYPE_NUMBER) {
                    kernel::SetErrorArg("wordwraptable");
                    return ERR_NUMTABLEARG;
                }
                if (size_t(k) >= kWrapTableSize - 1) return ERR_INTERNAL;
                f.wrapTable.push_back(kernel::TruncateToInt32(vm::GetNumberAt(L, -1)));
                vm::SetStackTop(L, -2);
            }
        }
        vm::SetStackTop(L, 4);
        if (const ErrorCode err = libs::ParseDisplayTags(L, 4, 1, 1, 1, 1, (f.style.flags & text::STYLE_ANTIALIAS) ? 1 : 0,
                                                 &t, &s, layers::TAGS_INIT | layers::TAGS_TABLEONLY))
            return err;
    } else {
        if (vm::GetValueType(L, 4) != vm::TYPE_NONE) f.align = IntArg(L, 4);
        if (vm::GetValueType(L, 5) != vm::TYPE_NONE) f.wrapWidth = IntArg(L, 5);
    }
    const text::ConstantLookup constants = ScriptConstants(L);
    return drawn::TextOut({&constants, &f, &t, &s});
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
    for (int i = 1; i <= n; ++i)
        if (const ErrorCode err = drawn::AddTextTab(IntArg(L, i))) return err;
    return 0;
}

uint32_t CmdSetFontStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    text::FontStyleRequest r;
    r.style = uint32_t(int64_t(vm::CheckNumber(L, 1)));
    r.given = vm::GetStackTop(L) - 1;
    // Only a shadow or an edge (without a direction) takes settings.
    if (!(r.style & text::STYLE_NORMAL) &&
        (r.style == text::STYLE_SHADOW || (r.style == text::STYLE_EDGE && r.given < 3))) {
        if (r.given >= 1) r.colour = uint32_t(int64_t(vm::CheckNumber(L, 2)));
        if (r.given >= 2) r.size = IntArg(L, 3);
        if (r.given >= 3) r.direction = IntArg(L, 4);
    }
    return text::ApplyFontStyle(r);
}

uint32_t CmdSetFontColor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    text::GetTextStyle()->colour = uint32_t(int64_t(vm::CheckNumber(L, 1)));
    return 0;
}

uint32_t CmdSetDefaultEncoding(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t e = IntArg(L, 1);
    if (e != 0 && e != 1) return ERR_WRONGUSAGE;
    drawn::SetDefaultTextEncoding(e);
    return 0;
}

namespace {

ErrorCode EncodingArg(vm::ScriptState* L, int index, int32_t* out) {
    *out = drawn::DefaultTextEncoding();
    if (vm::GetValueType(L, index) != vm::TYPE_NONE) *out = IntArg(L, index);
    return (*out == 0 || *out == 1) ? ERR_NONE : ERR_WRONGUSAGE;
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
    vm::PushNumber(L, drawn::CurrentLineHeight());
    return 1;
}

uint32_t CmdTextExtent(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string s = StringArg(L, 1);
    int32_t enc = 0;
    if (const ErrorCode err = EncodingArg(L, 2, &enc)) return err;
    const drawn::LineExtent e = drawn::MeasureLine(s, enc);
    vm::NewTable(L);
    kernel::SetFieldInt(L, "minx", e.minX);
    kernel::SetFieldInt(L, "maxx", e.maxX);
    kernel::SetFieldInt(L, "miny", e.minY);
    kernel::SetFieldInt(L, "maxy", e.maxY);
    kernel::SetFieldInt(L, "width", e.width);
    kernel::SetFieldInt(L, "height", e.height);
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
