/*
 * Creates the machine's string and full userdata objects and keeps the table that makes equal
 * interned strings one object. InternString searches the bucket picked by the low bits of the
 * hash; on a miss it allocates a string, links it and doubles the table once strings outnumber
 * buckets. Loose strings skip both hash and table and go on the young list, until InternedTwin
 * asks for the interned object of the same content. Buckets are picked by mask, so their count
 * must stay a power of two. Allocation can throw, so an object's block is obtained before anything
 * links to it.
 */
#include "vm/strings.h"

#include <cstring>

#include "common/error_codes.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::vm {

// Up to 31 bytes are all read; a length of 100 gives step 4 and reads 25 bytes, from s[99] down to
// s[3]. Strings differing only in skipped bytes share a hash, so a lookup must still compare the
// content.
uint32_t HashString(const char* s, size_t n) {
    uint32_t h = uint32_t(n);
    size_t step = (n >> 5) + 1;
    for (size_t l = n; l >= step; l -= step)
        h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(s[l - 1]));
    return h;
}

namespace {

// Doubling in place: chain i splits into i and i + oldSize by the new hash bit.
void DoubleStringTable(ScriptState* L, ScriptGlobalState* g) {
    const int32_t oldSize = g->bucketCount;
    auto** b = static_cast<ScriptString**>(
        ReallocArray(L, g->strings, size_t(oldSize), size_t(oldSize) * 2, sizeof(ScriptString*)));
    for (int32_t i = 0; i < oldSize; ++i) {
        GCHeader* low = nullptr;
        GCHeader* high = nullptr;
        GCHeader** lowTail = &low;
        GCHeader** highTail = &high;
        for (GCHeader* o = b[i]; o;) {
            GCHeader* next = o->next;
            // Going from 4 to 8 buckets, hashes 1 and 5 share chain 1; bit 4 is set only in 5,
            // which moves to chain 5, where the new mask 7 looks for it.
            if (static_cast<ScriptString*>(o)->hash & uint32_t(oldSize)) {
                *highTail = o;
                highTail = &o->next;
            } else {
                *lowTail = o;
                lowTail = &o->next;
            }
            o = next;
        }
        *lowTail = nullptr;
        *highTail = nullptr;
        b[i] = static_cast<ScriptString*>(low);
        b[i + oldSize] = static_cast<ScriptString*>(high);
    }
    g->strings = b;
    g->bucketCount = oldSize * 2;
}

// Halving: chain i + newSize joins the end of chain i, in a new bucket
// array. Run by the collector, which must not raise: without memory for the
// new array the table keeps its size.
void HalveStringTable(ScriptState* L, ScriptGlobalState* g) {
    const int32_t newSize = g->bucketCount / 2;
    auto** fresh = static_cast<ScriptString**>(TryNewBlock(L, size_t(newSize) * sizeof(ScriptString*)));
    if (!fresh) return;
    ScriptString** b = g->strings;
    for (int32_t i = 0; i < newSize; ++i) {
        ScriptString* head = b[i];
        ScriptString* const high = b[i + newSize];
        if (!head) {
            head = high;
        } else {
            // Both chains agree in the hash bits that remain, so they can be joined whole without
            // looking at any hash.
            GCHeader* last = head;
            while (last->next) last = last->next;
            last->next = high;
        }
        fresh[i] = head;
    }
    FreeArray(L, b, size_t(g->bucketCount), sizeof(ScriptString*));
    g->strings = fresh;
    g->bucketCount = newSize;
}

}  // namespace

void ResizeStringTable(ScriptState* L, int32_t newSize) {
    ScriptGlobalState* g = L->global;
    if (g->strings && newSize == g->bucketCount * 2) return DoubleStringTable(L, g);
    if (g->strings && newSize * 2 == g->bucketCount) return HalveStringTable(L, g);
    // Any other size, the first table included: with no old buckets, the moving loop below does
    // nothing.
    auto** fresh = static_cast<ScriptString**>(
        ReallocArray(L, nullptr, 0, size_t(newSize), sizeof(ScriptString*)));
    for (int32_t i = 0; i < newSize; ++i) fresh[i] = nullptr;
    for (int32_t i = 0; i < g->bucketCount; ++i) {
        ScriptString* s = g->strings[i];
        while (s) {
            auto* next = static_cast<ScriptString*>(s->next);
            uint32_t b = s->hash & uint32_t(newSize - 1);
            s->next = fresh[b];
            fresh[b] = s;
            s = next;
        }
    }
    FreeArray(L, g->strings, size_t(g->bucketCount), sizeof(ScriptString*));
    g->strings = fresh;
    g->bucketCount = newSize;
}

ScriptString* InternString(ScriptState* L, const char* bytes, size_t length) {
    ScriptGlobalState* g = L->global;
    if (length > 0xFFFFFFF0u) ThrowError(L, ERR_MEM);
    uint32_t h = HashString(bytes, length);
    // Comparing lengths before memcmp also keeps it from reading past the end of the shorter
    // string.
    for (GCHeader* o = g->strings[h & uint32_t(g->bucketCount - 1)]; o; o = o->next) {
        auto* s = static_cast<ScriptString*>(o);
        if (s->hash == h && s->length == length && std::memcmp(s->Data(), bytes, length) == 0) return s;
    }
    // No collection runs inside the allocator, so `bytes` may belong to a string that nothing
    // anchors, as InternedTwin's may.
    auto* s = static_cast<ScriptString*>(ReallocateBlock(L, nullptr, 0, StringSize(length)));
    s->tt = TYPE_STRING;
    s->marked = 0;
    s->loose = 0;
    s->young = 0;
    s->hash = h;
    s->length = uint32_t(length);
    if (length) std::memcpy(s->Data(), bytes, length);
    s->Data()[length] = '\0';
    uint32_t b = h & uint32_t(g->bucketCount - 1);
    s->next = g->strings[b];
    g->strings[b] = s;
    g->stringCount++;
    // The new string is already linked, so the resize moves it with the others. Growth stops at
    // 0x40000000 buckets, whose double would overflow int32_t.
    if (g->stringCount > uint32_t(g->bucketCount) && g->bucketCount <= 0x3FFFFFFE)
        ResizeStringTable(L, g->bucketCount * 2);
    return s;
}

ScriptString* NewLooseString(ScriptState* L, const char* bytes, size_t length) {
    ScriptString* s = NewLooseStringToFill(L, length);
    if (length) std::memcpy(s->Data(), bytes, length);
    return s;
}

// The caller must fill the bytes before StringHash sees the string, because the hash is kept after
// its first use.
ScriptString* NewLooseStringToFill(ScriptState* L, size_t length) {
    if (length > 0xFFFFFFF0u) ThrowError(L, ERR_MEM);
    ScriptGlobalState* g = L->global;
    const size_t size = StringSize(length);
    auto* s = static_cast<ScriptString*>(size <= kSmallBlockMax ? NewSmallBlock(L, size)
                                                                : ReallocateBlock(L, nullptr, 0, size));
    ScriptString* made = StartYoungString(s, length, g->youngStrings);
    g->youngStrings = made;
    return made;
}

// A loose s stays loose and unchanged; pointer comparison works only with the returned string.
ScriptString* InternedTwin(ScriptState* L, ScriptString* s) {
    if (!s->loose) return s;
    return InternString(L, s->Data(), s->length);
}

ScriptString* InternString(ScriptState* L, const char* text) {
    return InternString(L, text, std::strlen(text));
}

ScriptUserdata* NewUserdataObject(ScriptState* L, size_t size) {
    if (size > 0xFFFFFFF0u) ThrowError(L, ERR_MEM);
    auto* u = static_cast<ScriptUserdata*>(ReallocateBlock(L, nullptr, 0, UserdataSize(size)));
    ScriptGlobalState* g = L->global;
    u->tt = TYPE_USERDATA;
    u->marked = MARK_FINALIZE_PENDING;
    u->length = uint32_t(size);
    u->metatable = AsTable(&g->defaultMetatable);
    // Full userdata have this chain of their own instead of a place in the object list, so
    // LinkObject is not used. The payload is left for the caller to write.
    u->next = g->rootUserdata;
    g->rootUserdata = u;
    return u;
}

}  // namespace tb::vm
