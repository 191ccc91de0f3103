/*
 * Pushes a text for any kind of value, trying the metatable's "__tostring" before the text for its
 * type.
 */
#include "vm/value_text.h"

#include <cstdio>

#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::vm {

void PushValueText(ScriptState* L, int idx) {
    // A relative index would point elsewhere once something is pushed, so it is made absolute
    // first.
    if (idx < 0 && idx > REGISTRY_INDEX) idx = GetStackTop(L) + idx + 1;
    if (CallMeta(L, idx, "__tostring")) return;
    const char* prefix = nullptr;
    switch (GetValueType(L, idx)) {
    case TYPE_NIL: PushString(L, "Nil"); return;
    case TYPE_BOOLEAN: PushString(L, GetBooleanAt(L, idx) ? "true" : "false"); return;
    case TYPE_NUMBER:
        // The machine's own number text ("%.14g"), made on a copy.
        PushCopy(L, idx);
        // Called for its effect on the copy, which becomes the text; the returned pointer is not
        // needed.
        GetStringAt(L, -1);
        return;
    case TYPE_STRING: PushCopy(L, idx); return;
    case TYPE_TABLE: prefix = "Table"; break;
    case TYPE_FUNCTION: prefix = "Function"; break;
    case TYPE_THREAD: prefix = "Thread"; break;
    default: prefix = "UserData"; break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s: %p", prefix, GetPointerAt(L, idx));
    PushString(L, text);
}

}  // namespace tb::vm
