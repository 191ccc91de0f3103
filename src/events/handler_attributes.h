// GetAttribute of an event handler: the function or user data stored for a
// handler named by its event.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::display {

struct HandlerAttributeRequest {
    const char* name = nullptr;  // the event's name as written (nullptr: none given)
    int32_t attribute = 0;       // ATTRFUNCTION or ATTRUSERDATA
};

// *ref is the stored reference, -1 when nothing is stored (a per-display
// handler without a current display stores nothing). ERR_UNKNOWNTAG (with
// the name as the error argument) for a name no event has, ERR_UNKNOWNATTR
// for another attribute.
ErrorCode HandlerAttribute(const HandlerAttributeRequest& request, int32_t* ref);

}  // namespace tb::display
