// tbconstants: prints the constants the player's command libraries register
// when they open, one "NAME VALUE" line each, sorted by name: the list the
// script compiler (tools/tbscript) reads. The names and values come from the
// libraries' constant tables (src/libs/<lib>/*_constants.cpp), taken in the
// order the player opens the libraries, so that a later library's constant
// wins over an earlier one of the same name, as in the player.
//
//   tbconstants [OUT]
//
// Numbers are printed exactly; string constants as "TEXT" in double quotes
// (with \" and \\ escaped). Without OUT the list goes to standard output.
// Exit status 0 on success, 1 with a message otherwise.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "libs/anim/anim_bindings.h"
#include "libs/brush/brush_bindings.h"
#include "libs/display/display_bindings.h"
#include "libs/dos/dos_bindings.h"
#include "libs/draw/draw_bindings.h"
#include "libs/event/event_bindings.h"
#include "libs/graphics/graphics_bindings.h"
#include "libs/math/math_bindings.h"
#include "libs/moveobject/moveobject_bindings.h"
#include "libs/network/network_bindings.h"
#include "libs/sound/sound_bindings.h"
#include "libs/system/error_constants.h"
#include "libs/system/system_bindings.h"
#include "libs/text/text_bindings.h"
#include "libs/transitionfx/transitionfx_bindings.h"
#include "libs/vectorgraphics/vectorgraphics_bindings.h"
#include "libs/video/video_bindings.h"
#include "vm/auxlib.h"
#include "../list_file.h"

namespace {

using namespace tb;

// Every table a library's opener registers, in the order the player opens
// the libraries (the test player checks this list against the openers).
const vm::ConstantEntry* const kTables[] = {
    libs::kMathConstants,       libs::kGraphicsConstants,   libs::kDrawConstants,
    libs::kMoveObjectConstants, libs::kDosConstants,        libs::kEventConstants,
    libs::kSystemConstants,     libs::kErrorCodeConstants,  libs::kTextConstants,
    libs::kAnimConstants,       libs::kDisplayConstants,    libs::kSoundConstants,
    libs::kBrushConstants,      libs::kTransitionFXConstants, libs::kVectorGraphicsConstants,
    libs::kNetworkConstants,    libs::kVideoConstants,
};

std::string Quoted(const char* s, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '"' || s[i] == '\\') out += '\\';
        out += s[i];
    }
    return out + "\"";
}

std::string Number(double v) {
    char text[64];
    if (std::nearbyint(v) == v && std::fabs(v) < 9.0e15) std::snprintf(text, sizeof text, "%.0f", v);
    else std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: tbconstants [OUT]\n");
        return 1;
    }
    const char* outPath = argc == 2 ? argv[1] : nullptr;
    std::map<std::string, std::string> rows;
    for (const vm::ConstantEntry* table : kTables) {
        for (const vm::ConstantEntry* row = table; row->name; ++row) {
            std::string name = row->name;
            for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
            rows[name] = row->stringValue ? Quoted(row->stringValue, std::char_traits<char>::length(row->stringValue))
                                          : Number(row->numberValue);
        }
    }
    if (rows.empty()) {
        std::fprintf(stderr, "tbconstants: the libraries have no constants\n");
        return 1;
    }
    std::string text = "# The script constants the player's libraries register (written by tbconstants).\n";
    for (const auto& [name, value] : rows) text += name + " " + value + "\n";
    return tools::WriteListFile("tbconstants", text, outPath);
}
