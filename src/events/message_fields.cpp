/*
 * Builds the table a handler receives from the EventMessage the dispatcher filled. MessageFields
 * picks the keys by the message's kind and sets them through a Fields object, which wraps the
 * growing table and gives it up at the end. On the way the message itself is changed: the object
 * it names as "id" is written back into it. A missing display or payload text gives zeros, empty
 * strings or absent keys rather than an error.
 */
#include "events/message_fields.h"

#include <cstring>

#include "events/buttons.h"
#include "kernel/numbers.h"
#include "scene/layers/layer.h"

namespace tb::display {

namespace {

class Fields {
public:
    explicit Fields(EventMessage* m) : m_(m) {}
    void Int(const char* key, int32_t v) { t_.Number(key, v); }
    void Number(const char* key, double v) { t_.Number(key, v); }
    void Text(const char* key, const char* v) { t_.Text(key, v ? v : ""); }
    // Takes a std::string because the "args" text can hold zero bytes, at which a C string would
    // end.
    void Bytes(const char* key, const std::string& v) { t_.Text(key, v); }
    void Id(const char* key, const kernel::ObjectID& id) {
        t_.Id(key, id);
        // Only the exact key "id" is noted in the message, so "display", "serverid" and "clientid"
        // leave idSet as it was. RunThroughScripts clears idSet before each build.
        if (std::strcmp(key, "id") == 0) {
            m_->idSet = 1;
            m_->id = id;
        }
    }
    void List(const char* key, const std::vector<std::string>& list) {
        kernel::ValueTable& items = t_.Table(key);
        for (const std::string& item : list) items.ItemText(item);
    }
    void DisplayId() {
        if (m_->display) Id("id", kernel::ObjectID{m_->display->header.id, m_->display->header.handle});
    }
    // Moves the table out, so this has to be the last call on the object.
    kernel::ValueTable Take() { return std::move(t_); }

private:
    EventMessage* m_;
    kernel::ValueTable t_;
};

void ButtonFields(EventMessage* m, Fields* f) {
    auto* b = static_cast<tbBGPicButton*>(m->button);
    f->Id("id", b->id);
    f->Int("x", b->x1);
    f->Int("y", b->y1);
    // Both corners belong to the button, hence the 1: x1 = 10 and x2 = 19 give a width of 10. The
    // sum is done in double because the int32_t difference could overflow.
    f->Int("width", kernel::TruncateToInt32(double(b->x2) - b->x1 + 1));
    f->Int("height", kernel::TruncateToInt32(double(b->y2) - b->y1 + 1));
    f->Int("mousedown", int32_t(b->down[0]));
    f->Int("rightmousedown", int32_t(b->down[1]));
    f->Int("midmousedown", int32_t(b->down[2]));
    // The display goes in as a plain field: it is not the message's id.
    if (m->display) f->Id("display", kernel::ObjectID{m->display->header.id, m->display->header.handle});
    if (b->type == LAYERBUTTON) {
        // A layer button without a layer reports -1 here and an empty layer name.
        f->Int("layer", b->layer ? layers::GetLayerIndex(b->layer) : -1);
        f->Text("layername", b->layer && b->layer->name ? b->layer->name : "");
    }
}

// Reads names stored back to back, each ended by a zero byte, until an empty one: "a\0b\0\0" gives
// "a" and "b". A null list gives no names, so a last name without the extra zero byte would be
// read past.
std::vector<std::string> DropList(const char* list) {
    std::vector<std::string> names;
    for (const char* p = list; p && *p; p += std::strlen(p) + 1) names.emplace_back(p);
    return names;
}

}  // namespace

// For the text run a "b c" the command is run, rawArgs is a "b c" with its quotes, args is a, a
// zero byte, then b c, and argc is 2. Two blanks in a row outside quotes count twice and leave an
// empty argument between them.
UserMessageParts SplitUserMessage(const char* text) {
    UserMessageParts parts;
    const char* blank = std::strchr(text, ' ');
    parts.command = blank ? std::string(text, blank) : std::string(text);
    // Without a blank there are no arguments, and argc stays 0.
    if (!blank) return parts;
    parts.rawArgs = blank + 1;
    parts.argc = 1;
    bool quoted = false;
    for (const char* p = blank + 1; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (*p == ' ' && !quoted) {
            parts.args.push_back('\0');
            ++parts.argc;
        } else {
            parts.args.push_back(*p);
        }
    }
    return parts;
}

kernel::ValueTable MessageFields(EventMessage* m) {
    Fields f(m);
    DisplayRecord* d = m->display;
    // These two keys come before "action", so they are set ahead of the switch; the end of music
    // or video carries neither.
    if (m->kind == MSG_SOUND && std::strcmp(m->action, "OnMusicEnd") != 0 && std::strcmp(m->action, "OnVideoEnd") != 0) {
        f.Number("time", m->time);
        f.Int("starts", m->starts);
    }
    f.Text("action", m->action);
    switch (m->kind) {
    case MSG_BUTTON:
        if (m->button) {
            // With a button record its rectangle supplies the position; otherwise the message's
            // own coordinates do.
            ButtonFields(m, &f);
            break;
        }
        f.Int("x", m->x);
        f.Int("y", m->y);
        if (m->object) f.Id("id", *m->object);
        break;
    case MSG_KEY:
        f.Text("key", m->key);
        f.DisplayId();
        break;
    case MSG_DISPLAY:
    case MSG_TOUCH: f.DisplayId(); break;
    case MSG_SIZE:
        f.Int("width", d ? d->width : 0);
        f.Int("height", d ? d->height : 0);
        f.DisplayId();
        break;
    case MSG_MOVE:
        f.Int("x", d ? d->win.x : 0);
        f.Int("y", d ? d->win.y : 0);
        f.DisplayId();
        break;
    case MSG_INTERVAL:
    case MSG_TIMEOUT:
    case MSG_SOUND:
        if (m->object) f.Id("id", *m->object);
        break;
    case MSG_MOUSEMOVE: {
        int32_t x = 0, y = 0;
        // MouseX and MouseY of that display: picture pixels.
        if (d) PointerInImage(d, &x, &y);
        f.Int("x", x);
        f.Int("y", y);
        f.DisplayId();
        break;
    }
    case MSG_MODESWITCH:
        f.Int("mode", d && d->win.fullScreen ? 2 : 1);
        f.Int("width", d ? d->width : 0);
        f.Int("height", d ? d->height : 0);
        f.DisplayId();
        break;
    case MSG_DROPFILE: {
        f.DisplayId();
        f.Int("x", m->x);
        f.Int("y", m->y);
        std::vector<std::string> names = DropList(m->payloadText);
        const int32_t count = int32_t(names.size());
        f.List("dropfiles", std::move(names));
        f.Int("numdropfiles", count);
        break;
    }
    case MSG_CONNECT:
        f.Id("serverid", m->server);
        f.Id("clientid", m->connection);
        break;
    case MSG_DISCONNECT:
    case MSG_RECEIVEDATA: f.Id("id", m->connection); break;
    case MSG_RECEIVEUDP: f.Id("id", m->udp); break;
    case MSG_USERMESSAGE: {
        UserMessageParts parts = SplitUserMessage(m->command ? m->command : "");
        f.Bytes("args", std::move(parts.args));
        f.Text("rawargs", parts.rawArgs.c_str());
        f.Int("argc", parts.argc);
        f.Text("command", parts.command.c_str());
        break;
    }
    case MSG_ORIENTATION:
        f.DisplayId();
        f.Int("orientation", d ? d->win.orientation : 0);
        break;
    case MSG_FILLMUSIC:
        if (m->object) f.Id("id", *m->object);
        f.Int("samples", m->samples);
        f.Int("count", m->count);
        break;
    case MSG_APPMESSAGE: {
        const char* text = m->payloadText ? m->payloadText : "";
        f.Text("message", text);
        // The payload holds two strings in a row: the sender starts right after the zero byte that
        // ends the message text.
        f.Text("sender", m->payloadText ? text + std::strlen(text) + 1 : "");
        break;
    }
    case MSG_MENUSELECT:
        f.DisplayId();
        f.Text("item", m->payloadText ? m->payloadText : "");
        f.Int("selected", m->value);
        break;
    default: break;
    }
    return f.Take();
}

}  // namespace tb::display
