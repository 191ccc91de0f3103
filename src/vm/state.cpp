/*
 * Hands out and takes back the script machine's memory, and builds and closes the state that owns
 * it. ReallocateBlock sends each request by its size to the machine's small blocks or to the C
 * library, and ReallocateArrayBlock adds mapped blocks for large arrays. The caller remembers a
 * block's size and passes it back, because that size decides which allocator gets the block. What
 * is taken or freed with a state is counted in bytesInUse. OpenState runs BuildMachine under
 * protection, and a failure there and a normal CloseState both end in FreeEverything, which copes
 * with a half-built machine.
 */
#include "vm/state.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/mman.h>

#include "common/checked.h"
#include "common/error_codes.h"
#include "vm/call.h"
#include "vm/debug.h"
#include "vm/gc.h"
#include "vm/func.h"
#include "vm/strings.h"
#include "vm/table.h"

namespace tb::vm {

// One per process: the error, debug-output and command-call flags belong to
// the one script state the player runs; commands and the error path read
// them without a state at hand.
int32_t ErrorInProgress = 0;
int32_t InErrorCallback = 0;
int32_t DebugOutputEnabled = 0;
int32_t CommandCallPosition = 0;
int32_t CommandJumpOffset = 0;

const ScriptValue NilObject = {TYPE_NIL, 0, {nullptr}};

// Requests this large are refused without trying (the script-visible size
// counters are 32-bit).
constexpr size_t kMaxBlock = 0xFFFFFFFDu;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Mapped blocks would escape the sanitizer's checks.
constexpr bool kMapBlocks = false;
#else
constexpr bool kMapBlocks = true;
#endif

// Whether ReallocateBlock takes a block of this size from the small blocks.
inline bool IsSmall(ScriptState* L, size_t size) {
    // The answer depends only on the state and the size, so a block must be freed with the same
    // size, and the same presence or absence of a state, as it was taken with. Without a state
    // there is no machine to hold small blocks.
    return kSmallBlocksOn && L && size != 0 && size <= kSmallBlockMax;
}

// A new block of n bytes (not counted), or null.
void* NewBlock(ScriptState* L, size_t n) {
    // The small blocks live in global->memory, so both must exist before the first small request
    // made with a state.
    if (IsSmall(L, n)) return NewSmallBlockFrom(&L->global->memory->small, n);
    return std::malloc(n);
}

void FreeBlock(ScriptState* L, void* block, size_t size) {
    if (IsSmall(L, size)) FreeSmallBlock(&L->global->memory->small, block, size);
    else std::free(block);
}

// A block of newSize bytes with the first bytes of the old one (not
// counted), or null with the old block untouched.
void* ResizeBlock(ScriptState* L, void* block, size_t oldSize, size_t newSize) {
    // Either size may belong to either allocator. Only when both belong to the C library can
    // realloc do the work.
    const bool wasSmall = IsSmall(L, oldSize), small = IsSmall(L, newSize);
    if (!wasSmall && !small) return std::realloc(block, newSize);
    // Blocks of one class have the same real size, so nothing moves: 33 and 48 bytes are both
    // class 3, while 49 is class 4.
    if (wasSmall && small && SmallClass(oldSize) == SmallClass(newSize)) return block;
    // The new block is taken before the old one is given up, so a failure leaves the caller's data
    // as it was.
    void* p = NewBlock(L, newSize);
    if (!p) return nullptr;
    std::memcpy(p, block, oldSize < newSize ? oldSize : newSize);
    FreeBlock(L, block, oldSize);
    return p;
}

}  // namespace

// Takes, resizes or frees a block, depending on which of block and newSize is null or zero.
// oldSize must be 0 for a null block, or the count drifts. With a state a failure is thrown as
// ERR_MEM; without one the result is null and nothing is counted.
void* ReallocateBlock(ScriptState* L, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        if (!block) return nullptr;
        if (L) L->global->bytesInUse -= oldSize;
        FreeBlock(L, block, oldSize);
        return nullptr;
    }
    if (newSize >= kMaxBlock) {
        if (L) ThrowError(L, ERR_MEM);
        return nullptr;
    }
    void* p = block ? ResizeBlock(L, block, oldSize, newSize) : NewBlock(L, newSize);
    if (!p) {
        if (L) ThrowError(L, ERR_MEM);
        return nullptr;
    }
    // The count holds requested sizes, not sizes rounded up to a class: growing from 33 to 48
    // bytes adds 15 although the block stays in place.
    if (L) L->global->bytesInUse = L->global->bytesInUse - oldSize + newSize;
    return p;
}

// Serves sizes from 1 to kSmallBlockMax only, since n picks the class without a check.
void* NewSmallBlockUncached(ScriptState* L, size_t n) {
    if (!kSmallBlocksOn) return ReallocateBlock(L, nullptr, 0, n);
    SmallBlocks* small = &L->global->memory->small;
    void* p = NewSmallBlockFrom(small, n);
    // ThrowError has to leave the function here; going on would count and return a null block.
    if (!p) ThrowError(L, ERR_MEM);
    L->global->bytesInUse += n;
    return p;
}

// Goes straight to the C library and counts nothing, so it must not be given a small or a mapped
// block.
void ReleaseBlock(void* block) { std::free(block); }

// Reports failure by null instead of throwing, and counts only a block it really got.
void* TryNewBlock(ScriptState* L, size_t n) {
    void* p = NewBlock(L, n);
    if (p) L->global->bytesInUse += n;
    return p;
}

// The caller keeps *mapped beside the array and passes it each time; it says which allocator owns
// the block. An array becomes mapped on reaching kMappedBlock and stays so when it shrinks, until
// newSize 0 frees it and clears the flag.
void* ReallocateArrayBlock(ScriptState* L, void* block, size_t oldSize, size_t newSize, uint8_t* mapped) {
    if (!*mapped && (!kMapBlocks || newSize < kMappedBlock)) return ReallocateBlock(L, block, oldSize, newSize);
    ScriptGlobalState* g = L->global;
    MappedBlocks* m = &g->memory->mapped;
    if (newSize >= kMaxBlock) ThrowError(L, ERR_MEM);
    void* p;
    if (!*mapped) {
        p = NewMappedBlock(m, newSize, block ? oldSize : 0);
        if (!p) ThrowError(L, ERR_MEM);
        if (block) {
            // An array that came this way unmapped is shorter than kMappedBlock and newSize is at
            // least that, so all the old bytes fit.
            std::memcpy(p, block, oldSize);
            FreeBlock(L, block, oldSize);
        }
        *mapped = 1;
    } else if (newSize == 0) {
        FreeMappedBlock(m, block, oldSize);
        *mapped = 0;
        p = nullptr;
    } else {
        p = ResizeMappedBlock(m, block, oldSize, newSize);
        if (!p) ThrowError(L, ERR_MEM);
    }
    // ReallocateBlock did the counting on the early return; the mapped paths do it here, after the
    // last point that can throw.
    g->bytesInUse = g->bytesInUse - oldSize + newSize;
    return p;
}

void PopulateArrayBlock(void* block, size_t from, size_t to) {
#ifdef MADV_POPULATE_WRITE
    // The end is rounded down to a page boundary, so a last partial page is left to an ordinary
    // fault. A range without a whole page asks for nothing, and a refusal by the system is ignored
    // because the pages still arrive on first touch.
    const size_t first = PageBytes(from), end = to & ~(kPage - 1);
    if (end > first) (void)madvise(static_cast<char*>(block) + first, end - first, MADV_POPULATE_WRITE);
#else
    (void)block, (void)from, (void)to;
#endif
}

void* ReallocArray(ScriptState* L, void* block, size_t oldN, size_t newN, size_t elemSize) {
    size_t newBytes;
    // Only the new product needs the overflow check: the old one passed it when the array was
    // made. Unchecked, a wrapped product would yield a block far smaller than newN elements.
    if (!CheckedMul(newN, elemSize, &newBytes)) ThrowError(L, ERR_MEM);
    return ReallocateBlock(L, block, oldN * elemSize, newBytes);
}

void FreeArray(ScriptState* L, void* block, size_t n, size_t elemSize) {
    ReallocateBlock(L, block, n * elemSize, 0);
}

// Doubles the list, starting at 1024 entries. On failure the list keeps its old items and
// capacity. The array comes from the C library uncounted, which is why FreeEverything hands it to
// std::free.
bool GrowObjectList(ObjectList* list) {
    const size_t capacity = list->capacity ? 2 * list->capacity : 1024;
    void* p = std::realloc(list->items, capacity * sizeof(GCHeader*));
    if (!p) return false;
    list->items = static_cast<GCHeader**>(p);
    list->capacity = capacity;
    return true;
}

// Frees the strings of the list that are still young and moves the others to the front of *keep,
// which reverses their order. Returns the bytes freed, taken off the count in one step at the end.
size_t FreeYoungStrings(ScriptState* L, GCHeader* list, GCHeader** keep) {
    ScriptGlobalState* g = L->global;
    size_t freed = 0;
    // Each block goes to the head of its class's free list: the chain runs
    // from the newest string to the oldest, so the blocks this loop touched
    // last are handed out first, while they are still in the nearest cache.
    while (GCHeader* o = list) {
        // The link is read first, because the string is about to be freed or relinked.
        list = o->next;
        if (!o->young) [[unlikely]] {
            o->next = *keep;
            *keep = o;
            continue;
        }
        const size_t size = StringSize(static_cast<ScriptString*>(o)->length);
        FreeBlock(L, o, size);
        freed += size;
    }
    g->bytesInUse -= freed;
    return freed;
}

// Works out each object's size from its own fields, as the allocator needs it. Nothing is unlinked
// in this switch, so the caller takes the object off its list, or reads its next link, beforehand.
void FreeObject(ScriptState* L, GCHeader* o) {
    switch (o->tt) {
    case TYPE_STRING: {
        auto* s = static_cast<ScriptString*>(o);
        ReallocateBlock(L, s, StringSize(s->length), 0);
        break;
    }
    case TYPE_TABLE:
        FreeTable(L, static_cast<ScriptTable*>(o));
        break;
    case TYPE_FUNCTION:
        FreeClosure(L, static_cast<ClosureHeader*>(o));
        break;
    case TYPE_USERDATA: {
        auto* u = static_cast<ScriptUserdata*>(o);
        ReallocateBlock(L, u, UserdataSize(u->length), 0);
        break;
    }
    case TYPE_PROTO:
        FreeProto(L, static_cast<FunctionProto*>(o));
        break;
    case TYPE_UPVALUE:
        ReallocateBlock(L, o, sizeof(UpvalueCell), 0);
        break;
    default:
        break;  // threads: only the main one exists, freed by CloseState
    }
}

// ------------------------------------------------------------ open / close

namespace {

void NoPanic(ScriptState*) {}

void InitStack(ScriptState* L) {
    // Each array is stored in L as soon as it exists, so that FreeEverything finds it if the next
    // request throws.
    L->baseCi = static_cast<CallFrameInfo*>(
        ReallocArray(L, nullptr, 0, kInitialCallRecords, sizeof(CallFrameInfo)));
    L->ci = L->baseCi;
    L->ciSize = kInitialCallRecords;
    L->endCi = L->baseCi + kInitialCallRecords;
    L->stack = static_cast<ScriptValue*>(
        ReallocArray(L, nullptr, 0, kInitialStackSize, sizeof(ScriptValue)));
    L->stackSize = kInitialStackSize;
    for (int i = 0; i < kInitialStackSize; ++i) SetNil(&L->stack[i]);
    L->top = L->stack;
    L->stackLast = L->stack + (L->stackSize - kStackLastGap);
    // The first slot holds the (absent) function of the outermost frame.
    std::memset(L->ci, 0, sizeof(CallFrameInfo));
    SetNil(L->top++);
    // With the nil at stack[0], base and top both start at stack[1], and the frame may use
    // kMinNativeStack slots from there.
    L->base = L->ci->base = L->top;
    L->ci->top = L->top + kMinNativeStack;
    L->ci->state = CI_NATIVE;
}

// Every failure here leaves by a throw that OpenState catches, so each piece is hooked into L or g
// before the next one is tried.
void BuildMachine(ScriptState* L, void*) {
    // Requested without a state: L->global is still null, and asking with L would reach through
    // it.
    ScriptGlobalState* g = static_cast<ScriptGlobalState*>(
        ReallocateBlock(nullptr, nullptr, 0, sizeof(ScriptGlobalState)));
    if (!g) ThrowError(L, ERR_MEM);
    // Default-initialised, not value-initialised: every field has its own
    // initialiser except the Gosub stack, whose 96 KiB are written only as
    // entries are pushed (zeroing them touched 24 fresh pages at start-up).
    new (g) ScriptGlobalState;
    L->global = g;
    g->memory = new (std::nothrow) MachineMemory();
    if (!g->memory) ThrowError(L, ERR_MEM);
    g->panic = NoPanic;
    // The state and this record were both taken without a state and so not counted; they are added
    // by hand.
    g->bytesInUse = sizeof(ScriptState) + sizeof(ScriptGlobalState);
    g->gcThreshold = ~size_t(0);  // no collection while building
    UpdateCollectionPoint(g);
    g->mainThread = L;
    SetNil(&g->emptyNode.key);
    SetNil(&g->emptyNode.value);
    g->emptyNode.next = nullptr;
    InitStack(L);
    ScriptTable* mt = NewTableObject(L, 0, 0);
    mt->metatable = mt;
    SetTableRef(&g->defaultMetatable, mt);
    SetTableRef(&L->globals, NewTableObject(L, 0, 4));
    SetTableRef(&g->registry, NewTableObject(L, 4, 4));
    ResizeStringTable(L, 32);
    InitEventNames(L);
    InternString(L, "not enough memory")->marked |= MARK_FIXED;
    InstallDebugServices(L);
    InstallCollector(L);
    // The first collection is due at four times what the bare machine uses. UpdateCollectionPoint
    // follows each change of the threshold.
    g->gcThreshold = 4 * g->bytesInUse;
    UpdateCollectionPoint(g);
}

// Frees every object and block of the machine, in any state of completion.
void FreeEverything(ScriptState* L) {
    // The global record is null when even its own block could not be had; then only the state
    // itself is left to free.
    ScriptGlobalState* g = L->global;
    if (g) {
        // Upvalues are closed while the stack they point into still exists.
        if (L->stack) CloseUpvalues(L, L->stack);
        for (GCHeader** list : {&g->objects.overflow, &g->rootUserdata, &g->finalizeList, &g->looseStrings,
                                 &g->youngStrings}) {
            while (GCHeader* o = *list) {
                *list = o->next;
                FreeObject(L, o);
            }
        }
        while (g->objects.count > 0) FreeObject(L, g->objects.items[--g->objects.count]);
        std::free(g->objects.items);
        for (int32_t i = 0; i < g->bucketCount; ++i) {
            GCHeader* o = g->strings[i];
            while (o) {
                GCHeader* next = o->next;
                FreeObject(L, o);
                o = next;
            }
        }
        FreeArray(L, g->strings, size_t(g->bucketCount), sizeof(ScriptString*));
        ReallocateBlock(L, g->scratch, g->scratchSize, 0);
        FreeArray(L, L->stack, size_t(L->stackSize), sizeof(ScriptValue));
        FreeArray(L, L->baseCi, L->ciSize, sizeof(CallFrameInfo));
        if (g->memory) {
            // Released only after every object and array, because freeing a small block may write
            // into its chunk's header.
            ReleaseSmallBlocks(&g->memory->small);
            ReleaseMappedBlocks(&g->memory->mapped);
        }
        delete g->memory;
        g->~ScriptGlobalState();
        std::free(g);
    }
    // Built by placement new in a block from the C library, so it is destroyed by hand and then
    // freed.
    L->~ScriptState();
    std::free(L);
}

struct FinalizerRun {
    GCHeader* pending;
};

// Calls the __gc of each userdata taken from g->finalizeList, one by one, so
// that a failing finalizer leaves the rest on the list.
void RunPendingFinalizers(ScriptState* L, void*) {
    ScriptGlobalState* g = L->global;
    while (GCHeader* o = g->finalizeList) {
        g->finalizeList = o->next;
        auto* u = static_cast<ScriptUserdata*>(o);
        // Back on the ordinary list and without its pending mark before the call, the userdata is
        // not finalized twice if __gc fails, and FreeEverything still finds it.
        o->next = g->rootUserdata;
        g->rootUserdata = o;
        u->marked &= uint8_t(~MARK_FINALIZE_PENDING);
        const ScriptValue* gc = TableGetString(u->metatable, g->eventNames[EV_GC]);
        if (gc->tt == TYPE_NIL) continue;
        EnsureStack(L, 2);
        // Taken only after EnsureStack, since a pointer into the stack would not survive a move of
        // it.
        ScriptValue* func = L->top;
        *L->top++ = *gc;
        SetObject(L->top++, u, TYPE_USERDATA);
        CallValue(L, func, 0);
    }
}

}  // namespace

ScriptState* OpenState() {
    void* mem = ReallocateBlock(nullptr, nullptr, 0, sizeof(ScriptState));
    if (!mem) return nullptr;
    auto* L = new (mem) ScriptState();
    L->next = nullptr;
    L->tt = TYPE_THREAD;
    L->marked = 0;
    L->allowHook = 1;
    SetNil(&L->globals);
    // On any failure the pieces made so far are freed and the caller gets null, never a partial
    // state.
    if (RunRawProtected(L, BuildMachine, nullptr) != 0) {
        FreeEverything(L);
        return nullptr;
    }
    return L;
}

void CloseState(ScriptState* L) {
    L = L->global->mainThread;
    ScriptGlobalState* g = L->global;
    CloseUpvalues(L, L->stack);
    // Every userdata whose finalizer has not run and that has a __gc goes to
    // the finalize list (kept in list order).
    GCHeader** tail = &g->finalizeList;
    while (*tail) tail = &(*tail)->next;
    // pp points at the link that leads to the current object, so removal needs no special case for
    // the head. Userdata without a __gc, or already finalized, stay where they are.
    for (GCHeader** pp = &g->rootUserdata; *pp;) {
        GCHeader* o = *pp;
        auto* u = static_cast<ScriptUserdata*>(o);
        bool pending = (u->marked & MARK_FINALIZE_PENDING) != 0;
        if (pending && TableGetString(u->metatable, g->eventNames[EV_GC])->tt != TYPE_NIL) {
            *pp = o->next;
            o->next = nullptr;
            *tail = o;
            tail = &o->next;
        } else {
            pp = &o->next;
        }
    }
    L->errorFunc = 0;
    // With the threshold at its maximum, allocations made by finalizers do not start a collection
    // during closing.
    g->gcThreshold = ~size_t(0);
    UpdateCollectionPoint(g);
    // A failing finalizer ends the pass, so the frame, stack and call depth are reset and another
    // pass takes up the rest. If the second of three fails, the first pass runs two and the second
    // pass the third. The failed one has already left the list and is not retried.
    do {
        L->ci = L->baseCi;
        L->base = L->top = L->ci->base;
        L->nestedCalls = 0;
    } while (RunRawProtected(L, RunPendingFinalizers, nullptr) != 0);
    FreeEverything(L);
}

// ------------------------------------------------------------ helpers

int RawEqualValues(const ScriptValue* a, const ScriptValue* b) {
    // Values of different types are never equal and nothing is converted. Numbers compare as
    // numbers, so NaN differs from itself; types without a case of their own compare by identity.
    if (a->tt != b->tt) return 0;
    switch (a->tt) {
    case TYPE_NIL: return 1;
    case TYPE_NUMBER: return a->v.n == b->v.n;
    case TYPE_BOOLEAN: return a->v.b == b->v.b;
    case TYPE_LIGHTUSERDATA: return a->v.p == b->v.p;
    case TYPE_STRING: return SameString(AsString(a), AsString(b));
    default: return a->v.gc == b->v.gc;
    }
}

// Writes at most size bytes, terminator included. A source starting with = is copied without that
// sign, one starting with @ is a name whose end matters most, and other text is quoted by its
// first line.
void FormatChunkId(char* out, const char* source, size_t size) {
    if (size == 0) return;
    if (*source == '=') {
        std::snprintf(out, size, "%s", source + 1);
        return;
    }
    if (*source == '@') {
        const char* name = source + 1;
        size_t len = std::strlen(name);
        // Keeps the tail of a long name: with size 20 and 30 characters, the last 12 follow the
        // dots, 15 characters in all.
        if (size >= 8 && len > size - 8) {
            std::snprintf(out, size, "...%s", name + len - (size - 8));
        } else {
            std::snprintf(out, size, "%s", name);
        }
        return;
    }
    // The 17 bytes cover the opening 9, the dots' 3, the closing 2 and the terminator, with 2 to
    // spare. Size 60 leaves room for 43 characters of source. Below 17 the room is 0 and snprintf
    // cuts the frame itself short.
    size_t room = size > 17 ? size - 17 : 0;
    size_t len = std::strcspn(source, "\n");
    // Text after the first newline counts as cut, so a short first line of a longer source gets
    // the dots too.
    bool cut = source[len] != '\0';
    if (len > room) len = room, cut = true;
    std::string s = "[string \"";
    s.append(source, len);
    if (cut) s += "...";
    s += "\"]";
    std::snprintf(out, size, "%s", s.c_str());
}

}  // namespace tb::vm
