// Catalogs and requesters from scripts: the script's own catalog, and the
// message, text, list, file, path, font and colour requesters through the
// requester dispatch.
#include <cstring>
#include <string>
#include <vector>

#include "scene/records/display.h"
#include "requesters/dispatch.h"
#include "kernel/applet_info.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/system/system_bindings.h"
#include "libs/system/table_utilities.h"
#include "platform/catalog/catalog.h"
#include "platform/memory.h"
#include "platform/requesters/requesters.h"
#include "stdlib/system/requests.h"
#include "stdlib/system/system_library.h"
#include "vm/api.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {



// A title marked to fall back on the applet's title when it is empty.
std::string AppletTitle(const char* title) {
    if (title && title[0]) return title;
    const kernel::AppletInfo* applet = kernel::CurrentApplet();
    return applet ? applet->title : std::string();
}

// Marks the current display while a requester is shown; afterwards
// optionally forgets the keys and buttons held when it opened.
class RequesterScope {
public:
    explicit RequesterScope(bool resetInput) : display_(display::CurrentDisplay()), resetInput_(resetInput) {
        if (display_) display_->input.requesterOpen = 1;
    }
    ~RequesterScope() {
        if (!display_) return;
        display_->input.requesterOpen = 0;
        if (resetInput_) display::ResetDisplayInput(display_);
    }
    RequesterScope(const RequesterScope&) = delete;
    RequesterScope& operator=(const RequesterScope&) = delete;
    display::DisplayRecord* display() const { return display_; }

private:
    display::DisplayRecord* display_;
    bool resetInput_;
};

// Frees the texts of a file requester's answer.
struct FileAnswer {
    platform::FileRequestResult result;
    ~FileAnswer() {
        platform::OSFree(result.directory);
        platform::OSFree(result.names);
    }
};

struct OSString {
    char* text = nullptr;
    ~OSString() { platform::OSFree(text); }
};

}  // namespace

uint32_t CmdOpenCatalog(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    stdlib::SystemLibraryState& state = stdlib::SystemState();
    platform::FreeCatalog(state.scriptCatalog);
    state.scriptCatalog = platform::LoadCatalog(name);
    return 0;
}

uint32_t CmdCloseCatalog(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    stdlib::SystemLibraryState& state = stdlib::SystemState();
    platform::FreeCatalog(state.scriptCatalog);
    state.scriptCatalog = nullptr;
    return 0;
}

uint32_t CmdGetCatalogString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t id = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    size_t length = 0;
    const char* fallback = vm::CheckString(L, 2, &length);
    const platform::Catalog* catalog = stdlib::SystemState().scriptCatalog;
    const char* text = platform::LookupCatalogString(catalog, id, fallback);
    if (text == fallback)
        vm::PushBytes(L, fallback, length);
    else
        vm::PushString(L, text);
    return 1;
}

uint32_t CmdSystemRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const std::string title = AppletTitle(vm::CheckString(L, 1, nullptr));
    const char* body = vm::CheckString(L, 2, nullptr);
    const char* buttons = vm::CheckString(L, 3, nullptr);
    const uint32_t icon = uint32_t(OptIntArg(L, 4, platform::REQICON_NONE));
    uint32_t choice = 0;
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(true);
        err = display::ShowMessageRequester(scope.display(), title.c_str(), body, buttons, icon, 0, &choice);
    }
    if (err && err != ERR_USERABORT) return err;
    vm::PushNumber(L, choice);
    return 1;
}

uint32_t CmdStringRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 6, 0, 0);
    const std::string title = AppletTitle(vm::CheckString(L, 1, nullptr));
    const char* body = vm::CheckString(L, 2, nullptr);
    const bool hasDefault = Present(L, 3);
    std::string defaultText;
    if (hasDefault) {
        size_t length = 0;
        const char* text = vm::CheckString(L, 3, &length);
        defaultText.assign(text, length);
    }
    const int32_t type = OptIntArg(L, 4, 0);
    const int32_t maxLength = OptIntArg(L, 5, 0);
    const int32_t password = OptIntArg(L, 6, 0);
    if (ErrorCode err = stdlib::PrepareStringRequest(type, maxLength, hasDefault, &defaultText)) return err;
    char answer[stdlib::kStringRequestBuffer] = {};
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(false);
        err = display::ShowStringRequester(scope.display(), title.c_str(), body,
                                           hasDefault ? defaultText.c_str() : nullptr, uint32_t(type),
                                           uint32_t(maxLength), password ? 1 : 0, 0, answer, sizeof answer);
    }
    if (err && err != ERR_USERABORT) return err;
    vm::PushString(L, err ? "" : answer);
    vm::PushNumber(L, err ? 0 : 1);
    return 2;
}

uint32_t CmdListRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const std::string title = AppletTitle(vm::CheckString(L, 1, nullptr));
    const char* body = vm::CheckString(L, 2, nullptr);
    if (vm::GetValueType(L, 3) != vm::TYPE_TABLE) return ERR_WRONGUSAGE;
    const int32_t preselected = OptIntArg(L, 4, -1);
    std::vector<std::string> choices;
    const int32_t count = ListLength(L, 3);
    for (int32_t i = 0; i < count; ++i) {
        vm::RawGetIndex(L, 3, i);
        const int type = vm::GetValueType(L, -1);
        if (type != vm::TYPE_STRING && type != vm::TYPE_NUMBER) {
            vm::SetStackTop(L, -2);
            return ERR_WRONGUSAGE;
        }
        size_t length = 0;
        const char* text = vm::CheckString(L, -1, &length);
        choices.emplace_back(text, length);
        vm::SetStackTop(L, -2);
    }
    std::string block;
    if (ErrorCode err = stdlib::BuildChoiceBlock(choices, &block)) return err;
    int32_t index = -1;
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(false);
        err = display::ShowListRequester(scope.display(), title.c_str(), body, block.data(),
                                         stdlib::ClampPreselection(preselected, choices.size()), 0, &index);
    }
    if (err) return err;
    vm::PushNumber(L, index);
    return 1;
}

uint32_t CmdFileRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 5, 0, 0);
    const char* title = vm::CheckString(L, 1, nullptr);
    const char* pattern = Present(L, 2) ? vm::CheckString(L, 2, nullptr) : "";
    uint32_t mode = 0, hideIcons = 0;
    if (ErrorCode err = stdlib::SplitFileRequestMode(OptIntArg(L, 3, 0), &mode, &hideIcons)) return err;
    std::string directory = Present(L, 4) ? vm::CheckString(L, 4, nullptr) : "";
    std::string file = Present(L, 5) ? vm::CheckString(L, 5, nullptr) : "";
    stdlib::SystemLibraryState& state = stdlib::SystemState();
    if (directory.empty() && file.empty()) stdlib::LastFileDefaults(state.lastFileRequest, &directory, &file);
    FileAnswer answer;
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(true);
        err = display::ShowFileRequester(scope.display(), title, pattern, mode,
                                         directory.empty() ? nullptr : directory.c_str(),
                                         file.empty() ? nullptr : file.c_str(), hideIcons, 0, &answer.result);
    }
    if (err) return err;
    std::vector<std::string> paths;
    if (answer.result.ok && answer.result.names) {
        const char* name = answer.result.names;
        for (uint32_t i = 0; i < answer.result.count; ++i) {
            paths.push_back(stdlib::JoinRequestPath(answer.result.directory, name));
            name += std::strlen(name) + 1;
        }
    }
    if (!paths.empty()) state.lastFileRequest = paths.front();
    if (mode != platform::REQ_MULTISELECT) {
        vm::PushString(L, paths.empty() ? "" : paths.front().c_str());
        return 1;
    }
    vm::NewTable(L);
    int32_t key = 0;
    for (const std::string& path : paths) {
        vm::PushString(L, path.c_str());
        vm::RawSetIndex(L, -2, key++);
    }
    vm::PushString(L, "");
    vm::RawSetIndex(L, -2, key);
    return 1;
}

uint32_t CmdPathRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const char* title = vm::CheckString(L, 1, nullptr);
    const int32_t mode = OptIntArg(L, 2, 0);
    if (mode != 0 && mode != int32_t(platform::REQ_SAVEMODE)) return ERR_WRONGUSAGE;
    std::string directory = Present(L, 3) ? vm::CheckString(L, 3, nullptr) : "";
    stdlib::SystemLibraryState& state = stdlib::SystemState();
    if (directory.empty()) directory = state.lastPathRequest;
    OSString chosen;
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(true);
        err = display::ShowPathRequester(scope.display(), title, uint32_t(mode),
                                         directory.empty() ? nullptr : directory.c_str(), 0, &chosen.text);
    }
    if (err) return err;
    if (chosen.text && chosen.text[0]) state.lastPathRequest = chosen.text;
    vm::PushString(L, chosen.text ? chosen.text : "");
    return 1;
}

uint32_t CmdFontRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const char* title = vm::CheckString(L, 1, nullptr);
    const char* defaultName = Present(L, 2) ? vm::CheckString(L, 2, nullptr) : "";
    const int32_t defaultSize = OptIntArg(L, 3, 0);
    platform::FontRequestResult font;
    font.weight = stdlib::kFontWeightNormal;
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(false);
        err = display::ShowFontRequester(scope.display(), title, defaultName, defaultSize, 0, &font);
    }
    if (err) return err;
    font.name[sizeof font.name - 1] = '\0';
    vm::NewTable(L);
    kernel::SetFieldStr(L, "family", font.name);
    kernel::SetFieldInt(L, "size", font.size);
    kernel::SetFieldInt(L, "weight", font.weight);
    kernel::SetFieldInt(L, "slant", font.slant);
    kernel::SetFieldInt(L, "underline", font.reserved1);
    kernel::SetFieldInt(L, "strikeout", font.reserved2);
    kernel::SetFieldInt(L, "bold", font.bold);
    kernel::SetFieldInt(L, "italic", font.italic);
    kernel::SetFieldInt(L, "color", font.reserved3);
    kernel::SetFieldStr(L, "name", stdlib::FontRequestName(font.name, font.weight, font.slant).c_str());
    return 1;
}

uint32_t CmdColorRequest(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string title = AppletTitle(vm::CheckString(L, 1, nullptr));
    const int32_t initial = OptIntArg(L, 2, -1);
    int32_t colour = -1;
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(false);
        err = display::ShowColorRequester(scope.display(), title.c_str(), initial, 0, &colour);
    }
    if (err) return err;
    vm::PushNumber(L, colour);
    return 1;
}

}  // namespace tb::libs
