/*
 * Searches the per-display handler names and then the global ones for the event, and turns the
 * matching slot's stored reference into the answer. The slots are only read, and the answer is
 * written only when the call succeeds.
 */
#include "events/handler_attributes.h"

#include "common/latin1.h"
#include "events/events.h"
#include "kernel/errors.h"
#include "scene/records/attribute_numbers.h"
#include "scene/records/display.h"

namespace tb::display {

ErrorCode HandlerAttribute(const HandlerAttributeRequest& q, AttributeAnswer* answer) {
    if (!q.name) {
        kernel::SetErrorArg("");
        return ERR_UNKNOWNTAG;
    }
    const HandlerSlot* slot = nullptr;
    bool found = false;
    DisplayRecord* d = CurrentDisplay();
    for (int i = 0; i < kHandlerSlots && !found; ++i)
        if (tb::StrICmp(q.name, kDisplayHandlerNames[i]) == 0) {
            found = true;
            // Without a current display the name still counts as found: slot stays null and the
            // answer becomes 0 instead of ERR_UNKNOWNTAG.
            slot = d ? &d->callbacks.handlers[i] : nullptr;
        }
    for (int i = 0; i < kGlobalHandlerSlots && !found; ++i)
        if (tb::StrICmp(q.name, kGlobalHandlerNames[i]) == 0) {
            found = true;
            slot = &GlobalHandlers()[i];
        }
    if (!found) {
        kernel::SetErrorArg(q.name);
        return ERR_UNKNOWNTAG;
    }
    // Checked after the name, so an unknown name wins over an unknown attribute.
    if (q.attribute != ATTRFUNCTION && q.attribute != ATTRUSERDATA) return ERR_UNKNOWNATTR;
    const int32_t ref = !slot ? -1 : q.attribute == ATTRFUNCTION ? slot->functionRef : slot->userDataRef;
    if (ref < 0) answer->values = {0.0};
    else answer->values = {ScriptReference{ref}};
    return ERR_NONE;
}

}  // namespace tb::display
