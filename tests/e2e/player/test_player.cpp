// The player with test commands, for the end-to-end tests only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/headless_backend.h"
#include "player/player.h"
#include "platform/startup.h"
#include "scene/records/display_index.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"

namespace {

using namespace tb;

void Trace(const char* what, const char* name) { std::fprintf(stderr, "%s %s\n", what, name); }

// Prints a table's fields sorted by key, one level deep.
std::string Describe(vm::ScriptState* L, int idx) {
    std::string out;
    std::vector<std::string> items;
    vm::PushNil(L);
    while (vm::Next(L, idx)) {
        std::string key;
        if (vm::GetValueType(L, -2) == vm::TYPE_STRING) key = vm::GetStringAt(L, -2);
        else key = "?";
        std::string value;
        switch (vm::GetValueType(L, -1)) {
        case vm::TYPE_STRING: value = std::string("\"") + vm::GetStringAt(L, -1) + "\""; break;
        case vm::TYPE_NUMBER: {
            char t[32];
            std::snprintf(t, sizeof t, "%.14g", vm::GetNumberAt(L, -1));
            value = t;
            break;
        }
        case vm::TYPE_BOOLEAN: value = vm::GetBooleanAt(L, -1) ? "true" : "false"; break;
        case vm::TYPE_TABLE: value = "{...}"; break;
        default: value = "?"; break;
        }
        items.push_back(key + "=" + value);
        vm::SetStackTop(L, -2);
    }
    std::sort(items.begin(), items.end());
    for (const std::string& s : items) out += " " + s;
    return out;
}

uint32_t CmdCreateDisplay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    std::printf("createdisplay %g%s\n", vm::GetNumberAt(L, 1), Describe(L, 2).c_str());
    std::fflush(stdout);
    return 0;
}

uint32_t CmdLoadBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    std::printf("loadbrush %g %s\n", vm::GetNumberAt(L, 1), vm::GetStringAt(L, 2));
    std::fflush(stdout);
    // A brush named "raise..." raises a script error from inside the command.
    if (std::strstr(vm::GetStringAt(L, 2), "raise")) vm::ThrowError(L, ERR_WRONGUSAGE);
    if (std::strstr(vm::GetStringAt(L, 2), "missing")) {
        kernel::SetErrorArg(vm::GetStringAt(L, 2));
        return ERR_READFILE;
    }
    return 0;
}

// QueueInput("left+ left- | key276+"): scripts input for the first open
// window of the headless back-end, delivered by the pumps to come. Tokens:
// left, right, middle (a button at 1,1) or keyN (the key of code N), with +
// for a press and - for a release; | ends a round (a pump stops there).
uint32_t CmdQueueInput(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    platform::PlatformDisplay* window = display::FirstOpenPlatformWindow();
    if (!window) return ERR_FINDDISPLAY;
    std::istringstream in(vm::GetStringAt(L, 1));
    std::string token;
    while (in >> token) {
        if (token == "|") {
            platform::ScriptHeadlessRoundEnd();
            continue;
        }
        const char sign = token.back();
        if (token.size() < 2 || (sign != '+' && sign != '-')) return ERR_WRONGUSAGE;
        const bool down = sign == '+';
        const std::string name = token.substr(0, token.size() - 1);
        if (name == "left") platform::ScriptHeadlessButton(window, platform::kButtonLeft, 1, 1, down);
        else if (name == "right") platform::ScriptHeadlessButton(window, platform::kButtonRight, 1, 1, down);
        else if (name == "middle") platform::ScriptHeadlessButton(window, platform::kButtonMiddle, 1, 1, down);
        else if (name.rfind("key", 0) == 0 && name.size() > 3)
            platform::ScriptHeadlessKey(window, std::atoi(name.c_str() + 3), down);
        else return ERR_WRONGUSAGE;
    }
    return 0;
}

ErrorCode OpenTestCommands(vm::ScriptState* L) {
    // TB_TEST_OPENER_RAISE makes this opener raise a script error.
    if (std::getenv("TB_TEST_OPENER_RAISE")) vm::ThrowError(L, ERR_WRONGUSAGE);
    static const vm::CommandEntry kCommands[] = {
        {"CreateDisplay", CmdCreateDisplay}, {"LoadBrush", CmdLoadBrush}, {nullptr, nullptr}};
    vm::RegisterCommands(L, nullptr, kCommands, 0);
    return ERR_NONE;
}

ErrorCode OpenInputCommands(vm::ScriptState* L) {
    static const vm::CommandEntry kCommands[] = {{"QueueInput", CmdQueueInput}, {nullptr, nullptr}};
    vm::RegisterCommands(L, nullptr, kCommands, 0);
    return ERR_NONE;
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetProgramPath(argc > 0 ? argv[0] : nullptr);
    kernel::PlayerHooks hooks;
    // TB_TEST_OPEN_ORDER ("forward" or "reverse") runs the plain player's
    // libraries in that order: no test commands, no trace.
    if (const char* order = std::getenv("TB_TEST_OPEN_ORDER")) {
        hooks.reverseOpeners = std::strcmp(order, "reverse") == 0;
        return kernel::StartPlayer(argc, argv, &hooks);
    }
    // TB_TEST_INPUT makes it the plain player with one test command more,
    // QueueInput: no trace.
    if (std::getenv("TB_TEST_INPUT")) {
        hooks.extraOpener = OpenInputCommands;
        return kernel::StartPlayer(argc, argv, &hooks);
    }
    hooks.trace = Trace;
    hooks.extraOpener = OpenTestCommands;
    return kernel::StartPlayer(argc, argv, &hooks);
}
