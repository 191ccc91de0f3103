// Key names and codes of the input commands and the label events, and the
// window-to-picture mapping of pointer positions.
#include <cstdio>

#include "common/latin1.h"
#include "events/events.h"
#include "kernel/numbers.h"

namespace tb::display {

namespace {

struct KeyName {
    const char* name;
    uint32_t code;
};

// Keys (codes 256 and up) first, then the modifiers by their masks.
constexpr KeyName kKeyNames[] = {
    {"TAB", 272},   {"RETURN", 274}, {"ENTER", 273},  {"SPACE", 276},   {"ESC", 275},
    {"UP", 256},    {"DOWN", 257},   {"RIGHT", 258},  {"LEFT", 259},    {"HELP", 260},
    {"BACKSPACE", 271}, {"DEL", 277}, {"F1", 261},    {"F2", 262},      {"F3", 263},
    {"F4", 264},    {"F5", 265},     {"F6", 266},     {"F7", 267},      {"F8", 268},
    {"F9", 269},    {"F10", 270},    {"F11", 278},    {"F12", 279},     {"F13", 287},
    {"F14", 288},   {"F15", 289},    {"F16", 290},    {"INSERT", 280},  {"HOME", 281},
    {"END", 282},   {"PAGEUP", 283}, {"PAGEDOWN", 284}, {"PRINT", 285}, {"PAUSE", 286},
};
// Each code has bit 31 set plus one bit of its own, so none collides with a character or key code;
// IsNamedKeyDown tells modifiers apart by bit 31.
constexpr KeyName kModifierNames[] = {
    {"LSHIFT", 0x80010000},   {"RSHIFT", 0x80020000},   {"LALT", 0x80040000},
    {"RALT", 0x80080000},     {"LCOMMAND", 0x80100000}, {"RCOMMAND", 0x80200000},
    {"LCONTROL", 0x80400000}, {"RCONTROL", 0x80800000},
};

// Rejects the control ranges 0x00-0x1F and 0x7F-0x9F; 0xA0 and up pass.
bool PrintableLatin1(unsigned char c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

}  // namespace

void WindowToImage(const DisplayRecord* d, int32_t wx, int32_t wy, int32_t* x, int32_t* y) {
    // A zero or negative factor counts as 1, which avoids dividing by zero. With margin 10 and
    // factor 2, window x 110 gives 50 and x 0 gives -5: positions in the margin are not clamped.
    const double fx = d->scale.scaleFactorX > 0 ? d->scale.scaleFactorX : 1.0;
    const double fy = d->scale.scaleFactorY > 0 ? d->scale.scaleFactorY : 1.0;
    *x = kernel::TruncateToInt32((double(wx) - d->scale.marginLeft) / fx);
    *y = kernel::TruncateToInt32((double(wy) - d->scale.marginTop) / fy);
}

void KeyNameOf(uint32_t code, char out[16]) {
    out[0] = 0;
    for (const KeyName& k : kKeyNames)
        if (k.code == code) {
            std::snprintf(out, 16, "%s", k.name);
            return;
        }
    // The range test must precede the cast, or 321 would wrap to 65 and come out as "A". Modifier
    // codes leave the string empty.
    if (code < 256 && PrintableLatin1(static_cast<unsigned char>(code))) {
        out[0] = char(code);
        out[1] = 0;
    }
}

uint32_t KeyCodeFromName(const char* name, bool modifiers) {
    const auto* u = reinterpret_cast<const unsigned char*>(name);
    // A single character is its own code with case kept ("a" is 97, "A" is 65), while the longer
    // names below ignore case. An empty name matches nothing and gives 0.
    if (u[0] && !u[1]) return PrintableLatin1(u[0]) ? u[0] : 0;
    for (const KeyName& k : kKeyNames)
        if (StrICmp(k.name, name) == 0) return k.code;
    if (modifiers)
        for (const KeyName& k : kModifierNames)
            if (StrICmp(k.name, name) == 0) return k.code;
    return 0;
}

}  // namespace tb::display
