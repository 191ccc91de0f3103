// The event engine's script side: message tables, the protected call of a
// handler, references, object data and label jumps, for the script state the
// library opened in.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "events/buttons.h"
#include "events/events.h"
#include "events/intervals.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "scene/layers/layer.h"
#include "libs/event/event_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::libs {

namespace {

// The fields of a button message; the table is on top.
void FillButtonMessage(vm::ScriptState* L, display::EventMessage* m) {
    auto* b = static_cast<display::tbBGPicButton*>(m->button);
    if (!b) return;
    kernel::SetFieldID(L, "id", &b->id);
    m->idSet = 1;
    m->id = b->id;
    kernel::SetFieldInt(L, "x", b->x1);
    kernel::SetFieldInt(L, "y", b->y1);
    kernel::SetFieldInt(L, "width", kernel::TruncateToInt32(double(b->x2) - b->x1 + 1));
    kernel::SetFieldInt(L, "height", kernel::TruncateToInt32(double(b->y2) - b->y1 + 1));
    kernel::SetFieldInt(L, "mousedown", int32_t(b->down[0]));
    kernel::SetFieldInt(L, "rightmousedown", int32_t(b->down[1]));
    kernel::SetFieldInt(L, "midmousedown", int32_t(b->down[2]));
    if (m->display) {
        const kernel::ObjectID did{m->display->header.id, m->display->header.handle};
        kernel::SetFieldID(L, "display", &did);
    }
    if (b->type == display::LAYERBUTTON) {
        kernel::SetFieldInt(L, "layer", b->layer ? layers::GetLayerIndex(b->layer) : -1);
        kernel::SetFieldStr(L, "layername", b->layer && b->layer->name ? b->layer->name : "");
    }
}

void SetId(vm::ScriptState* L, display::EventMessage* m, const char* key, const kernel::ObjectID& id) {
    kernel::SetFieldID(L, key, &id);
    if (std::strcmp(key, "id") == 0) {
        m->idSet = 1;
        m->id = id;
    }
}

kernel::ObjectID DisplayId(const display::DisplayRecord* d) {
    return d ? kernel::ObjectID{d->header.id, d->header.handle} : kernel::ObjectID{};
}

void SetDisplayId(vm::ScriptState* L, display::EventMessage* m) {
    if (m->display) SetId(L, m, "id", DisplayId(m->display));
}

// "command" is the text up to the first blank; "rawargs" what follows it;
// "args" that text without double quotes, blanks outside quotes becoming
// zero bytes; "argc" 1 plus those blanks.
void FillUserMessage(vm::ScriptState* L, const char* text) {
    const char* blank = std::strchr(text, ' ');
    std::string command = blank ? std::string(text, blank) : std::string(text);
    std::string args;
    int32_t argc = 0;
    if (blank) {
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
    for (const char* p = list; p && *p; p += std::strlen(p) + 1) {
        vm::PushString(L, p);
        vm::RawSetIndex(L, -2, n++);
    }
    vm::SetTable(L, -3);
    kernel::SetFieldInt(L, "numdropfiles", n);
}

// The fields of every kind but custom events; the table is on top.
void FillTable(vm::ScriptState* L, display::EventMessage* m) {
    display::DisplayRecord* d = m->display;
    if (m->kind == display::MSG_SOUND && std::strcmp(m->action, "OnMusicEnd") != 0 &&
        std::strcmp(m->action, "OnVideoEnd") != 0) {
        kernel::SetFieldDouble(L, "time", m->time);
        kernel::SetFieldInt(L, "starts", m->starts);
    }
    kernel::SetFieldStr(L, "action", m->action);
    switch (m->kind) {
    case display::MSG_BUTTON:
        if (m->button) {
            FillButtonMessage(L, m);
            break;
        }
        kernel::SetFieldInt(L, "x", m->x);
        kernel::SetFieldInt(L, "y", m->y);
        if (m->object) SetId(L, m, "id", *m->object);
        break;
    case display::MSG_KEY:
        kernel::SetFieldStr(L, "key", m->key);
        SetDisplayId(L, m);
        break;
    case display::MSG_DISPLAY:
    case display::MSG_TOUCH:
        SetDisplayId(L, m);
        break;
    case display::MSG_SIZE:
        kernel::SetFieldInt(L, "width", d ? d->width : 0);
        kernel::SetFieldInt(L, "height", d ? d->height : 0);
        SetDisplayId(L, m);
        break;
    case display::MSG_MOVE:
        kernel::SetFieldInt(L, "x", d ? d->x : 0);
        kernel::SetFieldInt(L, "y", d ? d->y : 0);
        SetDisplayId(L, m);
        break;
    case display::MSG_INTERVAL:
    case display::MSG_TIMEOUT:
    case display::MSG_SOUND:
        if (m->object) SetId(L, m, "id", *m->object);
        break;
    case display::MSG_MOUSEMOVE: {
        int32_t x = 0, y = 0;
        // MouseX and MouseY of that display: picture pixels.
        if (d) display::PointerInImage(d, &x, &y);
        kernel::SetFieldInt(L, "x", x);
        kernel::SetFieldInt(L, "y", y);
        SetDisplayId(L, m);
        break;
    }
    case display::MSG_MODESWITCH:
        kernel::SetFieldInt(L, "mode", d && d->fullScreen ? 2 : 1);
        kernel::SetFieldInt(L, "width", d ? d->width : 0);
        kernel::SetFieldInt(L, "height", d ? d->height : 0);
        SetDisplayId(L, m);
        break;
    case display::MSG_DROPFILE:
        SetDisplayId(L, m);
        kernel::SetFieldInt(L, "x", m->x);
        kernel::SetFieldInt(L, "y", m->y);
        FillDropFiles(L, m->payloadText);
        break;
    case display::MSG_CONNECT:
        kernel::SetFieldID(L, "serverid", &m->server);
        kernel::SetFieldID(L, "clientid", &m->connection);
        break;
    case display::MSG_DISCONNECT:
    case display::MSG_RECEIVEDATA:
        SetId(L, m, "id", m->connection);
        break;
    case display::MSG_RECEIVEUDP:
        SetId(L, m, "id", m->udp);
        break;
    case display::MSG_USERMESSAGE:
        FillUserMessage(L, m->command ? m->command : "");
        break;
    case display::MSG_ORIENTATION:
        SetDisplayId(L, m);
        kernel::SetFieldInt(L, "orientation", d ? d->orientation : 0);
        break;
    case display::MSG_FILLMUSIC:
        if (m->object) SetId(L, m, "id", *m->object);
        kernel::SetFieldInt(L, "samples", m->samples);
        kernel::SetFieldInt(L, "count", m->count);
        break;
    case display::MSG_APPMESSAGE: {
        const char* text = m->payloadText ? m->payloadText : "";
        kernel::SetFieldStr(L, "message", text);
        kernel::SetFieldStr(L, "sender", m->payloadText ? text + std::strlen(text) + 1 : "");
        break;
    }
    case display::MSG_MENUSELECT:
        SetDisplayId(L, m);
        kernel::SetFieldStr(L, "item", m->payloadText ? m->payloadText : "");
        kernel::SetFieldInt(L, "selected", m->value);
        break;
    default:
        break;
    }
}

class ScriptStateEvents final : public display::EventScripts {
public:
    explicit ScriptStateEvents(vm::ScriptState* L) : L_(L) {}

    // One message table per callback. keep 0: a copy of the table is left
    // just above the saved stack top and the handler's results above it;
    // keep 1: the results are dropped.
    ErrorCode RunCallback(display::EventMessage* m, int keep) override {
        vm::ScriptState* L = L_;
        m->savedTop = vm::GetStackTop(L);
        m->idSet = 0;
        kernel::RuntimeState& rt = kernel::Runtime();
        display::CustomEventType* custom = m->kind == display::MSG_CUSTOM ? m->custom : nullptr;
        uint32_t status = 0;
        if (custom && custom->mode == 1) {
            // The plug-in pushes a function and its arguments itself.
            int32_t n = custom->foreign || !custom->call ? -1 : custom->call(PluginHandle(), custom->code, m->customPayload);
            if (n >= 0 && vm::GetStackTop(L) - m->savedTop < n + 1) n = -int32_t(ERR_WRONGUSAGE);
            if (n >= 0) {
                ++rt.callbackDepth;
                status = vm::ProtectedCall(L, n, 0, 0);
                --rt.callbackDepth;
            } else if (n < -1) {
                status = uint32_t(-n);
            }
            vm::SetStackTop(L, m->savedTop);
            if (!custom->foreign && custom->afterCall) custom->afterCall(PluginHandle(), custom->code, m->customPayload);
        } else {
            vm::RawGetIndex(L, vm::REGISTRY_INDEX, m->functionRef);
            vm::NewTable(L);
            if (custom) {
                if (!custom->foreign && custom->push) custom->push(PluginHandle(), custom->code, m->customPayload);
                kernel::SetFieldStr(L, "action", m->action);
            } else {
                FillTable(L, m);
            }
            if (m->userDataRef != -1) {
                vm::PushString(L, "userdata");
                vm::RawGetIndex(L, vm::REGISTRY_INDEX, m->userDataRef);
                vm::SetTable(L, -3);
            }
            if (keep == 0) {
                vm::PushCopy(L, -1);
                vm::InsertSlot(L, m->savedTop + 1);
            }
            ++rt.callbackDepth;
            status = vm::ProtectedCall(L, 1, keep == 0 ? -1 : 0, 0);
            --rt.callbackDepth;
            if (status) vm::SetStackTop(L, m->savedTop + (keep == 0 ? 1 : 0));
        }
        if (status == 0 && rt.quitRequest.load() != 0) return ERR_USERABORT;
        // The VM's call status is the error raised in the handler.
        return ErrorFromWord(status);
    }

    void Release(int32_t ref) override {
        if (ref != -1) vm::Unref(L_, vm::REGISTRY_INDEX, ref);
    }

    void FreeObjectData(kernel::ObjectDataItem* list) override { kernel::FreeObjectDataList(L_, list); }

    bool JumpToLabel(const char* label) override {
        const int32_t position = vm::GetLabel(L_, label);
        if (position < 0) return false;
        vm::CommandJumpOffset = position - vm::CommandCallPosition;
        return true;
    }

    display::ScriptHandle* PluginHandle() override { return reinterpret_cast<display::ScriptHandle*>(L_); }

private:
    vm::ScriptState* L_;
};

}  // namespace

std::unique_ptr<display::EventScripts> MakeEventScripts(vm::ScriptState* L) {
    return std::unique_ptr<display::EventScripts>(new (std::nothrow) ScriptStateEvents(L));
}

}  // namespace tb::libs
