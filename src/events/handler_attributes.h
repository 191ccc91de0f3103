// GetAttribute of an event handler: the function or user data stored for a
// handler named by its event.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/records/attribute_answer.h"

namespace tb::display {

struct HandlerAttributeRequest {
    const char* name = nullptr;  // the event's name as written (nullptr: none given)
    int32_t attribute = 0;       // ATTRFUNCTION or ATTRUSERDATA
};

// Answered as the script value of the stored reference, 0 when nothing is
// stored (a per-display handler without a current display stores nothing).
// ERR_UNKNOWNTAG (with the name as the error argument) for a name no event
// has, ERR_UNKNOWNATTR for another attribute.
ErrorCode HandlerAttribute(const HandlerAttributeRequest& request, AttributeAnswer* answer);

}  // namespace tb::display
