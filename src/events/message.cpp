// Event messages: their action and key texts, and the callback: which
// message table a handler gets (or, for a plug-in's own-code event, which
// function runs) is decided here from the EventMessage the dispatcher
// filled; the installed scripts push it and call.
#include <cstring>

#include "common/error_codes.h"
#include "events/events.h"
#include "events/message_fields.h"
#include "kernel/runtime_state.h"

namespace tb::display {

namespace {

// One per process: set while the one script state runs a music refill callback.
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

namespace {

// A custom event of the own-code form: the plug-in pushes a function and
// the arguments it says, which run in protected mode; the stack goes back to
// the saved top before its after-call function runs.
ErrorCode RunOwnCodeEvent(EventScripts* scripts, const EventMessage* m) {
    const CustomEventType* custom = m->custom;
    int32_t n = custom->foreign || !custom->call ? -1 : custom->call(scripts->PluginHandle(), custom->code,
                                                                       m->customPayload);
    // A count above what it pushed would call below the saved top.
    if (n >= 0 && int64_t(scripts->StackTop()) - m->savedTop < int64_t(n) + 1) n = -int32_t(ERR_WRONGUSAGE);
    ErrorCode status = ERR_NONE;
    if (n >= 0) {
        status = scripts->CallPushed(n);
    } else if (n < -1) {
        status = ErrorFromWord(0u - uint32_t(n));
    }
    scripts->SetStackTop(m->savedTop);
    if (!custom->foreign && custom->afterCall)
        custom->afterCall(scripts->PluginHandle(), custom->code, m->customPayload);
    return status;
}

// The message table of every other callback: a custom event's holds the
// plug-in's fields and its action, the others their kind's fields.
MessageTable BuildMessageTable(EventMessage* m, const CustomEventType* custom) {
    MessageTable table;
    if (!custom) {
        table.fields = MessageFields(m);
        return table;
    }
    if (!custom->foreign) table.pluginFields = custom->push;
    table.code = custom->code;
    table.payload = m->customPayload;
    table.fields.Text("action", m->action);
    return table;
}

ErrorCode RunThroughScripts(EventScripts* scripts, EventMessage* m, int keep) {
    m->savedTop = scripts->StackTop();
    m->idSet = 0;
    const CustomEventType* custom = m->kind == MSG_CUSTOM ? m->custom : nullptr;
    ErrorCode status = ERR_NONE;
    if (custom && custom->mode == 1) {
        status = RunOwnCodeEvent(scripts, m);
    } else {
        status = scripts->CallHandler(*m, BuildMessageTable(m, custom), keep);
    }
    if (status == ERR_NONE && kernel::Runtime().quitRequest.load() != 0) return ERR_USERABORT;
    return status;
}

}  // namespace

ErrorCode RunEventCallback(EventMessage* m, int keep) {
    EventScripts* scripts = Scripts();
    if (!scripts) {
        m->kind = MSG_NONE;
        return ERR_NONE;
    }
    if (m->kind == MSG_FILLMUSIC) gMusicRefill = 1;
    const ErrorCode status = RunThroughScripts(scripts, m, keep);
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
