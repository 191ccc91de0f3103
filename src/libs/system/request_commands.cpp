// Catalogs and requesters from scripts: the script's own catalog, and the
// message, text, list, file, path, font and colour requesters of the system
// services.
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/support/arg_readers.h"
#include "libs/support/value_table.h"
#include "libs/system/system_bindings.h"
#include "platform/requesters/requesters.h"
#include "services/system_requesters.h"
#include "stdlib/system/requests.h"
#include "stdlib/system/script_catalog.h"
#include "vm/api.h"
#include "vm/table_ops.h"

namespace tb::libs {

namespace {

// An absent optional text becomes an empty string; a present one must pass the string check. The
// copy lets the request keep the text independently of the script's stack.
std::string OptText(vm::ScriptState* L, int idx) { return Present(L, idx) ? vm::CheckString(L, idx, nullptr) : ""; }

}  // namespace

uint32_t CmdOpenCatalog(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    stdlib::OpenScriptCatalog(vm::CheckString(L, 1, nullptr));
    return 0;
}

uint32_t CmdCloseCatalog(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    stdlib::CloseScriptCatalog();
    return 0;
}

uint32_t CmdGetCatalogString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // The number and the fallback are both checked before the lookup, so a wrong call fails even
    // when the catalog has the string.
    const int32_t id = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    size_t length = 0;
    const char* fallback = vm::CheckString(L, 2, &length);
    // A null answer means there is no text for this id, and the script's own string is returned
    // instead. It is pushed with its length, so it comes back byte for byte.
    if (const char* text = stdlib::ScriptCatalogString(id))
        vm::PushString(L, text);
    else
        vm::PushBytes(L, fallback, length);
    return 1;
}

uint32_t CmdSystemRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    services::MessageRequest r;
    r.title = vm::CheckString(L, 1, nullptr);
    r.body = vm::CheckString(L, 2, nullptr);
    r.buttons = vm::CheckString(L, 3, nullptr);
    r.icon = uint32_t(OptIntArg(L, 4, platform::REQICON_NONE));
    // The choice is pushed only if the requester could be shown; otherwise the error code ends the
    // command and the script sees no number.
    uint32_t choice = 0;
    if (ErrorCode err = services::ShowSystemRequest(r, &choice)) return err;
    vm::PushNumber(L, choice);
    return 1;
}

uint32_t CmdStringRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 6, 0, 0);
    services::StringRequest r;
    r.title = vm::CheckString(L, 1, nullptr);
    r.body = vm::CheckString(L, 2, nullptr);
    // Kept apart from the text, so that a default given as an empty string differs from no default
    // at all.
    r.hasDefault = Present(L, 3);
    if (r.hasDefault) {
        size_t length = 0;
        const char* text = vm::CheckString(L, 3, &length);
        r.defaultText.assign(text, length);
    }
    r.type = OptIntArg(L, 4, 0);
    r.maxLength = OptIntArg(L, 5, 0);
    r.password = OptIntArg(L, 6, 0) != 0;
    services::StringAnswer answer;
    if (ErrorCode err = services::ShowStringRequest(r, &answer)) return err;
    vm::PushString(L, answer.text.c_str());
    // The text comes first and the ok flag second, so a script can tell an empty text that was
    // confirmed from a requester that was not.
    vm::PushNumber(L, answer.ok ? 1 : 0);
    return 2;
}

uint32_t CmdListRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    services::ListRequest r;
    r.title = vm::CheckString(L, 1, nullptr);
    r.body = vm::CheckString(L, 2, nullptr);
    // The type is tested before ReadTextList, which expects a table at this index. A table whose
    // contents it can't read as texts gets the same ERR_WRONGUSAGE.
    if (vm::GetValueType(L, 3) != vm::TYPE_TABLE) return ERR_WRONGUSAGE;
    // The default of -1 lies below every list index and so stands for no preselected entry.
    r.preselected = OptIntArg(L, 4, -1);
    if (!vm::ReadTextList(L, 3, &r.choices)) return ERR_WRONGUSAGE;
    int32_t index = -1;
    if (ErrorCode err = services::ShowListRequest(r, &index)) return err;
    vm::PushNumber(L, index);
    return 1;
}

uint32_t CmdFileRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 5, 0, 0);
    services::FileRequest r;
    r.title = vm::CheckString(L, 1, nullptr);
    r.pattern = OptText(L, 2);
    // A single script number carries both the mode and the hide-icons setting. It is split before
    // the requester opens, so a number that is refused never shows a window.
    if (ErrorCode err = stdlib::SplitFileRequestMode(OptIntArg(L, 3, 0), &r.mode, &r.hideIcons)) return err;
    r.directory = OptText(L, 4);
    r.file = OptText(L, 5);
    std::vector<std::string> paths;
    if (ErrorCode err = services::ShowFileRequest(r, &paths)) return err;
    // The result's type follows the mode: a string for a single file, empty if no path came back,
    // and a table for multiple selection, even if it holds one path or none.
    if (r.mode != platform::REQ_MULTISELECT) {
        vm::PushString(L, paths.empty() ? "" : paths.front().c_str());
        return 1;
    }
    PushValueTable(L, services::PathListTable(paths));
    return 1;
}

uint32_t CmdPathRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    services::PathRequest r;
    r.title = vm::CheckString(L, 1, nullptr);
    const int32_t mode = OptIntArg(L, 2, 0);
    // Only 0 and REQ_SAVEMODE are accepted. The test is made on the signed value, before the cast,
    // so a negative mode is refused here and can't turn into a large unsigned one.
    if (mode != 0 && mode != int32_t(platform::REQ_SAVEMODE)) return ERR_WRONGUSAGE;
    r.mode = uint32_t(mode);
    r.directory = OptText(L, 3);
    std::string path;
    if (ErrorCode err = services::ShowPathRequest(r, &path)) return err;
    // Reached only without an error; the path is pushed as the requester left it, which may be the
    // empty string it started as.
    vm::PushString(L, path.c_str());
    return 1;
}

uint32_t CmdFontRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    services::FontRequest r;
    r.title = vm::CheckString(L, 1, nullptr);
    r.defaultName = OptText(L, 2);
    // A size of 0 tells the service that the script gave none; the name is likewise empty when
    // left out.
    r.defaultSize = OptIntArg(L, 3, 0);
    services::FontChoice font;
    if (ErrorCode err = services::ShowFontRequest(r, &font)) return err;
    PushValueTable(L, services::FontChoiceTable(font));
    return 1;
}

uint32_t CmdColorRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    services::ColorRequest r;
    r.title = vm::CheckString(L, 1, nullptr);
    // Colours are passed as plain numbers in which 0 is a usable value, so a missing initial
    // colour is marked by -1.
    r.initial = OptIntArg(L, 2, -1);
    // Starts at -1 as well, so that value reaches the script if the requester succeeds without
    // setting a colour.
    int32_t colour = -1;
    if (ErrorCode err = services::ShowColorRequest(r, &colour)) return err;
    vm::PushNumber(L, colour);
    return 1;
}

}  // namespace tb::libs
