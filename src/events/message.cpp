// Event messages: their action and key texts, and the callback run through
// the installed scripts, which build one message table per callback from the
// EventMessage the dispatcher filled.
#include <cstring>

#include "events/events.h"
#include "kernel/error_codes.h"

namespace tb::display {

namespace {

int32_t gMusicRefill = 0;

struct KeyName {
    uint32_t code;
    const char* name;
};
// The key names that OnKeyDown and OnKeyUp report by name.
constexpr KeyName kNamedKeys[] = {
    {275, "ESC"},    {256, "UP"},      {257, "DOWN"},    {258, "RIGHT"},   {259, "LEFT"},
    {260, "HELP"},   {271, "BACKSPACE"}, {277, "DEL"},   {261, "F1"},      {262, "F2"},
    {263, "F3"},     {264, "F4"},      {265, "F5"},      {266, "F6"},      {267, "F7"},
    {268, "F8"},     {269, "F9"},      {270, "F10"},     {278, "F11"},     {279, "F12"},
    {287, "F13"},    {288, "F14"},     {289, "F15"},     {290, "F16"},     {280, "INSERT"},
    {281, "HOME"},   {282, "END"},     {283, "PAGEUP"},  {284, "PAGEDOWN"}, {285, "PRINT"},
    {286, "PAUSE"},
};

}  // namespace

bool MusicRefillActive() { return gMusicRefill != 0; }

void SetMessageAction(EventMessage* m, const char* action) {
    std::strncpy(m->action, action ? action : "", kActionSize - 1);
    m->action[kActionSize - 1] = '\0';
}

void KeyText(uint32_t code, char out[kActionSize]) {
    for (const KeyName& k : kNamedKeys) {
        if (k.code == code) {
            std::strncpy(out, k.name, kActionSize - 1);
            out[kActionSize - 1] = '\0';
            return;
        }
    }
    if (code == 272) {
        std::strcpy(out, "        ");
    } else if (code == 273 || code == 274) {
        std::strcpy(out, "\n");
    } else if (code == 276) {
        std::strcpy(out, " ");
    } else {
        out[0] = char(code & 0xFF);
        out[1] = '\0';
    }
}

ErrorCode RunEventCallback(EventMessage* m, int keep) {
    EventScripts* scripts = Scripts();
    if (!scripts) {
        m->kind = MSG_NONE;
        return ERR_NONE;
    }
    if (m->kind == MSG_FILLMUSIC) gMusicRefill = 1;
    const ErrorCode status = scripts->RunCallback(m, keep);
    gMusicRefill = 0;
    return status;
}

ErrorCode DeliverFillMusicBuffer(EventMessage* m, const kernel::ObjectID* music, int32_t samples, int32_t count,
                                 int keep) {
    EventMessage local;
    if (!m) m = &local;
    const HandlerSlot& slot = GlobalHandlers()[G_FILLMUSICBUFFER];
    if (slot.functionRef == -1) return ERR_NONE;
    m->kind = MSG_FILLMUSIC;
    SetMessageAction(m, "FillMusicBuffer");
    m->functionRef = slot.functionRef;
    m->userDataRef = slot.userDataRef;
    m->object = music;
    m->samples = samples;
    m->count = count;
    return RunEventCallback(m, keep);
}

}  // namespace tb::display
