// Interned strings and full userdata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vm/object.h"

namespace tb::vm {

// Hash of a byte string (long strings hash every step-th byte from the end).
uint32_t HashString(const char* s, size_t n);

// The interned string for the bytes, created when missing.
ScriptString* InternString(ScriptState* L, const char* bytes, size_t length);
ScriptString* InternString(ScriptState* L, const char* text);  // NUL-terminated

// A loose string of the bytes (see ScriptString), linked in looseStrings.
ScriptString* NewLooseString(ScriptState* L, const char* bytes, size_t length);
// A loose string of `length` bytes for the caller to fill (the closing NUL
// is written).
ScriptString* NewLooseStringToFill(ScriptState* L, size_t length);

// Makes a fresh block of StringSize(length) bytes a young loose string of
// `length` bytes (closing NUL written), linked before `nextYoung`.
inline ScriptString* StartYoungString(void* block, size_t length, GCHeader* nextYoung) {
    auto* s = static_cast<ScriptString*>(block);
    s->tt = TYPE_STRING;
    s->marked = 0;
    s->loose = STRING_LOOSE_UNHASHED;
    s->young = 1;
    s->hash = 0;
    s->length = uint32_t(length);
    s->Data()[length] = '\0';
    s->next = nextYoung;
    return s;
}

// The interned string with the content of s: s itself when it is interned.
ScriptString* InternedTwin(ScriptState* L, ScriptString* s);

// The hash of any string; a loose string's is worked out on first use.
inline uint32_t StringHash(const ScriptString* s) {
    if (s->loose == STRING_LOOSE_UNHASHED) {
        auto* w = const_cast<ScriptString*>(s);
        w->hash = HashString(w->Data(), w->length);
        w->loose = STRING_LOOSE_HASHED;
    }
    return s->hash;
}

// Two strings of equal content (the same object for two interned ones).
inline bool SameString(const ScriptString* a, const ScriptString* b) {
    if (a == b) return true;
    if (!(a->loose | b->loose) || a->length != b->length) return false;
    return std::memcmp(a->Data(), b->Data(), a->length) == 0;
}

// Rehashes every string into a new bucket array (a power of two).
void ResizeStringTable(ScriptState* L, int32_t newSize);

// A new full userdata block, linked at the head of rootUserdata.
ScriptUserdata* NewUserdataObject(ScriptState* L, size_t size);

}  // namespace tb::vm
