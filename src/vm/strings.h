// Interned strings and full userdata.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/object.h"

namespace tb::vm {

// Hash of a byte string (long strings hash every step-th byte from the end).
uint32_t HashString(const char* s, size_t n);

// The interned string for the bytes, created when missing.
ScriptString* InternString(ScriptState* L, const char* bytes, size_t length);
ScriptString* InternString(ScriptState* L, const char* text);  // NUL-terminated

// Rehashes every string into a new bucket array (a power of two).
void ResizeStringTable(ScriptState* L, int32_t newSize);

// A new full userdata block, linked at the head of rootUserdata.
ScriptUserdata* NewUserdataObject(ScriptState* L, size_t size);

}  // namespace tb::vm
