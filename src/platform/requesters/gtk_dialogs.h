// The dialogs of the requester thread (GTK 2 through the optional-library
// table). Called only in the requester thread.
#pragma once

#include <cstdint>

#include "platform/requesters/mailbox.h"

namespace tb::platform {

// Builds and runs the dialog of the kind, fills the mailbox's results and
// returns the result word (-1 when the dialog could not be made or its
// result not stored).
int32_t RunRequesterDialog(uint32_t kind, RequesterMailbox& m);

// Pango weight (100..1000) -> FONTWEIGHT_* value.
int32_t MapPangoWeight(int32_t weight);

// Makes the X window a transient of the requester parent (if any).
void SetTransientForParent(unsigned long dialogWindow);

// The characters a numbers-only entry accepts.
inline bool NumericEntryChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace tb::platform
