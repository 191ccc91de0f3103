// The callback runner: one message table per callback, built from the
// EventMessage the dispatcher filled, and a protected call of the handler
// while the callback depth is raised.
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/events/buttons.h"
#include "display/events/events.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/runtime_state.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"

namespace tb::display {

namespace {

// Nonzero only while a MSG_FILLMUSIC handler runs: RunEventCallback sets it just before the
// protected call and clears it just after.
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

// Writes the id into the script table and, for the key "id" alone, also records it in the message.
// RunEventLoopStep reports that recorded id after the callback, or an empty ObjectID when idSet is
// still 0. MSG_CONNECT bypasses this function, so its two ids are not recorded.
void SetId(vm::ScriptState* L, EventMessage* m, const char* key, const kernel::ObjectID& id) {
    kernel::SetFieldID(L, key, &id);
    if (std::strcmp(key, "id") == 0) {
        m->idSet = 1;
        m->id = id;
    }
}

kernel::ObjectID DisplayId(const DisplayRecord* d) {
    return d ? kernel::ObjectID{d->header.id, d->header.handle} : kernel::ObjectID{};
}

void SetDisplayId(vm::ScriptState* L, EventMessage* m) {
    if (m->display) SetId(L, m, "id", DisplayId(m->display));
}

// "command" is the text up to the first blank; "rawargs" what follows it;
// "args" that text without double quotes, blanks outside quotes becoming
// zero bytes; "argc" 1 plus those blanks.
void FillUserMessage(vm::ScriptState* L, const char* text) {
    // For the text: open "a b" c, the command is open and rawargs is "a b" c with its quotes. In
    // args the blank inside the quotes stays and the one after them becomes a zero byte, so argc
    // goes from 1 to 2.
    const char* blank = std::strchr(text, ' ');
    std::string command = blank ? std::string(text, blank) : std::string(text);
    std::string args;
    int32_t argc = 0;
    if (blank) {
        // Text without a blank keeps argc at 0; a blank with nothing after it gives argc 1 and
        // empty args.
        argc = 1;
        bool quoted = false;
        for (const char* p = blank + 1; *p; ++p) {
            if (*p == '"') {
                quoted = !quoted;
            } else if (*p == ' ' && !quoted) {
                args.push_back('\0');
                ++argc;
            } else {
                args.push_back(*p);
            }
        }
    }
    vm::PushString(L, "args");
    // The length is passed explicitly because args may contain zero bytes, which would cut a C
    // string short.
    vm::PushBytes(L, args.data(), args.size());
    vm::SetTable(L, -3);
    kernel::SetFieldStr(L, "rawargs", blank ? blank + 1 : "");
    kernel::SetFieldInt(L, "argc", argc);
    kernel::SetFieldStr(L, "command", command.c_str());
}

void FillDropFiles(vm::ScriptState* L, const char* list) {
    vm::PushString(L, "dropfiles");
    vm::NewTable(L);
    int32_t n = 0;
    // The list is a run of zero-terminated strings closed by an empty one. For "a", "bc" and the
    // closing empty string, p advances by 2 and then 3 bytes, the names land at indices 0 and 1,
    // and n ends at 2. A null list gives an empty table and a count of 0.
    for (const char* p = list; p && *p; p += std::strlen(p) + 1) {
        vm::PushString(L, p);
        vm::RawSetIndex(L, -2, n++);
    }
    vm::SetTable(L, -3);
    kernel::SetFieldInt(L, "numdropfiles", n);
}

// The fields of every kind but custom events; the table is on top.
void FillTable(vm::ScriptState* L, EventMessage* m) {
    DisplayRecord* d = m->display;
    // The two end-of-playback actions carry no "time" or "starts" field; other sound actions get
    // both.
    if (m->kind == MSG_SOUND && std::strcmp(m->action, "OnMusicEnd") != 0 &&
        std::strcmp(m->action, "OnVideoEnd") != 0) {
        kernel::SetFieldDouble(L, "time", m->time);
        kernel::SetFieldInt(L, "starts", m->starts);
    }
    kernel::SetFieldStr(L, "action", m->action);
    switch (m->kind) {
    case MSG_BUTTON:
        // A message with a button record is filled entirely by FillButtonMessage; the plain
        // coordinates below serve messages without one.
        if (m->button) {
            FillButtonMessage(L, m);
            break;
        }
        kernel::SetFieldInt(L, "x", m->x);
        kernel::SetFieldInt(L, "y", m->y);
        if (m->object) SetId(L, m, "id", *m->object);
        break;
    case MSG_KEY:
        kernel::SetFieldStr(L, "key", m->key);
        SetDisplayId(L, m);
        break;
    case MSG_DISPLAY:
    case MSG_TOUCH:
        SetDisplayId(L, m);
        break;
    case MSG_SIZE:
        kernel::SetFieldInt(L, "width", d ? d->width : 0);
        kernel::SetFieldInt(L, "height", d ? d->height : 0);
        SetDisplayId(L, m);
        break;
    case MSG_MOVE:
        kernel::SetFieldInt(L, "x", d ? d->x : 0);
        kernel::SetFieldInt(L, "y", d ? d->y : 0);
        SetDisplayId(L, m);
        break;
    case MSG_INTERVAL:
    case MSG_TIMEOUT:
    case MSG_SOUND:
        if (m->object) SetId(L, m, "id", *m->object);
        break;
    case MSG_MOUSEMOVE: {
        int32_t x = 0, y = 0;
        // Without a display the pointer is reported as 0, 0.
        if (d) PointerPosition(d, &x, &y);
        kernel::SetFieldInt(L, "x", x);
        kernel::SetFieldInt(L, "y", y);
        SetDisplayId(L, m);
        break;
    }
    case MSG_MODESWITCH:
        // Mode is 2 for full screen and 1 for windowed; a missing display also reports 1, with
        // size 0 by 0.
        kernel::SetFieldInt(L, "mode", d && d->fullScreen ? 2 : 1);
        kernel::SetFieldInt(L, "width", d ? d->width : 0);
        kernel::SetFieldInt(L, "height", d ? d->height : 0);
        SetDisplayId(L, m);
        break;
    case MSG_DROPFILE:
        SetDisplayId(L, m);
        kernel::SetFieldInt(L, "x", m->x);
        kernel::SetFieldInt(L, "y", m->y);
        FillDropFiles(L, m->payloadText);
        break;
    case MSG_CONNECT:
        kernel::SetFieldID(L, "serverid", &m->server);
        kernel::SetFieldID(L, "clientid", &m->connection);
        break;
    case MSG_DISCONNECT:
    case MSG_RECEIVEDATA:
        SetId(L, m, "id", m->connection);
        break;
    case MSG_RECEIVEUDP:
        SetId(L, m, "id", m->udp);
        break;
    case MSG_USERMESSAGE:
        FillUserMessage(L, m->command ? m->command : "");
        break;
    case MSG_ORIENTATION:
        SetDisplayId(L, m);
        kernel::SetFieldInt(L, "orientation", d ? d->orientation : 0);
        break;
    case MSG_FILLMUSIC:
        if (m->object) SetId(L, m, "id", *m->object);
        kernel::SetFieldInt(L, "samples", m->samples);
        kernel::SetFieldInt(L, "count", m->count);
        break;
    case MSG_APPMESSAGE: {
        const char* text = m->payloadText ? m->payloadText : "";
        kernel::SetFieldStr(L, "message", text);
        // The payload holds two strings back to back, message then sender. With the message "hi"
        // the sender starts at offset 3, just past the terminator, so whoever fills the payload
        // must supply both.
        kernel::SetFieldStr(L, "sender", m->payloadText ? text + std::strlen(text) + 1 : "");
        break;
    }
    case MSG_MENUSELECT:
        SetDisplayId(L, m);
        kernel::SetFieldStr(L, "item", m->payloadText ? m->payloadText : "");
        kernel::SetFieldInt(L, "selected", m->value);
        break;
    default:
        break;
    }
}

}  // namespace

bool MusicRefillActive() { return gMusicRefill != 0; }

void SetMessageAction(EventMessage* m, const char* action) {
    // strncpy writes no terminator when the source fills the space, so the last byte is set by
    // hand. Longer names are cut to kActionSize - 1 characters, and a null action becomes the
    // empty string.
    std::strncpy(m->action, action ? action : "", kActionSize - 1);
    m->action[kActionSize - 1] = '\0';
}

// Tries the name table first, then the codes with fixed text, and finally treats the low byte of
// the code as a character.
void KeyText(uint32_t code, char out[kActionSize]) {
    for (const KeyName& k : kNamedKeys) {
        if (k.code == code) {
            std::strncpy(out, k.name, kActionSize - 1);
            out[kActionSize - 1] = '\0';
            return;
        }
    }
    if (code == 272) {
        // Eight blanks and a terminator, so kActionSize must be at least 9.
        std::strcpy(out, "        ");
    } else if (code == 273 || code == 274) {
        std::strcpy(out, "\n");
    } else if (code == 276) {
        std::strcpy(out, " ");
    } else {
        // Code 65 gives "A"; so does 321, because only the low eight bits count.
        out[0] = char(code & 0xFF);
        out[1] = '\0';
    }
}

// With keep equal to 0, a table-style callback leaves its message table at savedTop + 1 and the
// handler's results above it, which is the layout RunEventLoopStep reads. Any other keep value
// restores the stack to savedTop. Custom events of mode 1 ignore keep and leave nothing behind.
ErrorCode RunEventCallback(vm::ScriptState* L, EventMessage* m, int keep) {
    m->savedTop = vm::GetStackTop(L);
    m->idSet = 0;
    kernel::RuntimeState& rt = kernel::Runtime();
    CustomEventType* custom = m->kind == MSG_CUSTOM ? m->custom : nullptr;
    uint32_t status = 0;
    if (custom && custom->mode == 1) {
        // The plug-in pushes a function and its arguments itself.
        int32_t n = custom->foreign || !custom->call ? -1 : custom->call(L, custom->code, m->customPayload);
        // The function itself needs a slot besides its n arguments: n = 2 requires at least three
        // new values on the stack.
        if (n >= 0 && vm::GetStackTop(L) - m->savedTop < n + 1) n = -int32_t(ERR_WRONGUSAGE);
        if (n >= 0) {
            ++rt.callbackDepth;
            status = vm::ProtectedCall(L, n, 0, 0);
            --rt.callbackDepth;
        } else if (n < -1) {
            // Minus one means there is nothing to call and is not an error; anything lower is a
            // negated error code.
            status = uint32_t(-n);
        }
        vm::SetStackTop(L, m->savedTop);
        // Runs after the stack is restored, and also when the call failed or there was nothing to
        // call.
        if (!custom->foreign && custom->afterCall) custom->afterCall(L, custom->code, m->customPayload);
    } else {
        vm::RawGetIndex(L, vm::REGISTRY_INDEX, m->functionRef);
        vm::NewTable(L);
        if (custom) {
            if (!custom->foreign && custom->push) custom->push(L, custom->code, m->customPayload);
            // Set after the plug-in's push function, so the message's own action replaces any
            // "action" field it stored.
            kernel::SetFieldStr(L, "action", m->action);
        } else {
            FillTable(L, m);
        }
        // A reference of -1 means the handler was registered without user data, and the field is
        // then left out.
        if (m->userDataRef != -1) {
            vm::PushString(L, "userdata");
            vm::RawGetIndex(L, vm::REGISTRY_INDEX, m->userDataRef);
            vm::SetTable(L, -3);
        }
        // The call consumes the function and its argument, so a second reference to the table is
        // slipped in beneath them to survive it.
        if (keep == 0) {
            vm::PushCopy(L, -1);
            vm::InsertSlot(L, m->savedTop + 1);
        }
        if (m->kind == MSG_FILLMUSIC) gMusicRefill = 1;
        // RunEventLoopStep refuses to run while this depth is nonzero, which keeps a handler from
        // starting another event step. The protected call returns on script errors too, so the
        // decrement is reached.
        ++rt.callbackDepth;
        status = vm::ProtectedCall(L, 1, keep == 0 ? -1 : 0, 0);
        --rt.callbackDepth;
        gMusicRefill = 0;
        // Drops the error value left by a failed call but still leaves the message table in place
        // when keep is 0.
        if (status) vm::SetStackTop(L, m->savedTop + (keep == 0 ? 1 : 0));
    }
    // A pending quit is reported only after a successful callback; a handler's own error takes
    // precedence.
    if (status == 0 && rt.quitRequest.load() != 0) return ERR_USERABORT;
    return static_cast<ErrorCode>(status);
}

ErrorCode DeliverFillMusicBuffer(vm::ScriptState* L, EventMessage* m, const kernel::ObjectID* music,
                                 int32_t samples, int32_t count, int keep) {
    EventMessage local;
    // Callers with no message of their own get a temporary one that lives for this call only.
    if (!m) m = &local;
    const HandlerSlot& slot = GlobalHandlers()[G_FILLMUSICBUFFER];
    // With no handler registered this succeeds at once and leaves the caller's message untouched.
    if (slot.functionRef == -1) return ERR_NONE;
    m->kind = MSG_FILLMUSIC;
    SetMessageAction(m, "FillMusicBuffer");
    m->functionRef = slot.functionRef;
    m->userDataRef = slot.userDataRef;
    // Only the pointer is stored, so the id must outlive any later use of the message; null leaves
    // out the "id" field.
    m->object = music;
    m->samples = samples;
    m->count = count;
    return RunEventCallback(L, m, keep);
}

}  // namespace tb::display
