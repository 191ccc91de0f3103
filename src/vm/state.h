// Per-thread and global state of the script machine, the single allocator,
// creation and destruction of a machine, and small shared routines.
//
// Errors: every failure inside the machine is an ERR_ code of the runtime
// (common/error_codes.h). Errors unwind with C++ exceptions (see call.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/numbers.h"
#include "vm/object.h"
#include "vm/mapped_blocks.h"
#include "vm/small_blocks.h"

namespace tb::vm {

// ------------------------------------------------------------------ limits
constexpr int kInitialStackSize = 45;
constexpr int kExtraStack = 5;          // slots kept free above stackLast
constexpr int kStackLastGap = kExtraStack + 1;  // stackLast = stack + size - 6
constexpr int kMinNativeStack = 20;     // room a native function gets on entry
constexpr int kMaxNativeFrame = 2048;   // largest frame EnsureStackRoom grants
constexpr int kInitialCallRecords = 8;
constexpr int kMaxCallRecords = 4096;
constexpr int kMaxNestedCalls = 200;    // ERR_STACK raised when reached
constexpr int kMaxNestedCallsHard = 224;  // ERR_STACK thrown beyond this
constexpr int kGosubDepth = 4096;
// Back-edges and script calls between two looks at the host's quit request
// while no service hook is installed.
constexpr int32_t kQuitPollPeriod = 1024;
constexpr int kEventCount = 23;

// Command convention results beyond plain result counts (see call.h).
constexpr uint32_t kJumpAfterCall = 0xFFFFFFFFu;   // continue at label, return after the call
constexpr uint32_t kJumpRepeatCall = 0xFFFFFFFEu;  // continue at label, return before the call
constexpr uint32_t kFirstErrorCode = 1000;
inline bool IsJumpRequest(uint32_t r) { return r >= kJumpRepeatCall; }

// Call-record state bits.
enum : int32_t {
    CI_NATIVE = 1,
    CI_RUNNING = 2,   // the interpreter loop of this record is running
    CI_CALLING = 4,   // a call is being made from it
    CI_SAVEDPC = 8,   // savedPc is valid
    // With CI_CALLING: the call is a script function's CALL that wants one
    // result (C 2), which a one-value return hands over at once.
    CI_WANTONE = 16,
};
// Call-record attention bits.
enum : uint16_t {
    CI_GOSUB = 1,     // the function pushed a Gosub return address
    CI_UPVALUES = 2,  // the function opened an upvalue on its registers
};

// Hook mask bits and hook events.
enum : uint8_t { HOOK_CALL = 1, HOOK_RETURN = 2, HOOK_LINE = 4, HOOK_COUNT = 8 };
enum : int32_t { EVENT_CALL = 0, EVENT_RETURN = 1, EVENT_LINE = 2, EVENT_COUNT = 3, EVENT_TAILRETURN = 4 };

struct CallFrameInfo {
    // In the order of ScriptState's top and base, which a return copies
    // from here as one pair.
    ScriptValue* top;           // frame limit
    ScriptValue* base;          // first slot of the callee's frame
    const Instruction* savedPc; // next instruction (valid with CI_SAVEDPC; a running
                                // record's is stored before anything that can look at it)
    // With CI_RUNNING: the running function and its constants, so that a
    // return picks them up without going through the stack.
    ScriptClosure* closure;
    const ScriptValue* k;
    // state, attention and tailCalls side by side: a script call sets all
    // three of the new record with one store.
    uint16_t state;             // CI_* bits
    // What a return from this record's function must see to (CI_GOSUB,
    // CI_UPVALUES): set when the function pushes a Gosub return address or
    // opens an upvalue on its registers, and cleared only with a new use of
    // the record. A running record with none reads CI_RUNNING in the 32
    // bits of state and attention, which the common return tests at once.
    uint16_t attention;
    int32_t tailCalls;          // calls lost by tail calls under this record
    // With CI_CALLING from a script frame: the CALL instruction (its C field
    // holds the results the call wants, plus one) and the instruction after
    // it, which the return dispatches without fetching it again. The two
    // are adjacent in the code and are copied from there as one word.
    Instruction callInstr;
    Instruction nextInstr;
};

// Filled by the debug interface and handed to the hook function.
struct ScriptDebugInfo {
    int32_t event;
    const char* name;
    const char* nameWhat;
    const char* what;
    const char* source;
    int32_t currentLine;
    int32_t upvalueCount;
    int32_t lineDefined;
    char shortSource[60];
    int32_t recordIndex;  // call record the information refers to (0: lost tail call)
};

// A hook stores 0 or an ERR_ code through `error`; a code is thrown.
using HookFunction = void (*)(ScriptState*, ScriptDebugInfo*, int32_t* error);

// The service hook: the host's periodic work while script code runs (the
// player pumps its events there). The interpreter counts loop back-edges
// and script calls and runs the hook when the count reaches the period, so
// straight-line work costs nothing and a loop is never more than `period`
// iterations away from the hook. It stores 0 or an ERR_ code; a code is
// thrown. Independent of the debug hooks.
using ServiceHook = void (*)(ScriptState*, int32_t* error);

// The machine's ties to the runtime kernel, installed by the kernel after
// OpenState. Each is optional; the default behaviour is given per field.
// None of them may be called with the machine in an inconsistent state: the
// VM calls them only at the points named.
struct HostHooks {
    // RaiseError, before unwinding: records the line of the running script
    // function (-1 when a native function runs) as the kernel's current line
    // and refreshes the kernel's current-function name. Default: nothing.
    void (*recordErrorPosition)(ScriptState*, int32_t line) = nullptr;
    // The interpreter's CALL, when a command reported an ERR_ code (>= 1000)
    // that no RaiseOnError handler absorbed. Default: RaiseError(code).
    void (*handleCommandError)(ScriptState*, uint32_t code) = nullptr;
    // PrepareCall step 7 (RaiseOnError): offered an error code of a command;
    // runs the script's handler (in protected mode) if one is registered and
    // the callback depth allows, and returns the code that replaces it (0 when
    // the handler absorbed it, the code unchanged when no handler applies).
    // The VM sets InErrorCallback around the call. Default: code unchanged.
    uint32_t (*commandErrorCallback)(ScriptState*, uint32_t code) = nullptr;
    // The plug-in command hook: offered every native call first. Returns true
    // and the replacement's result when a plug-in handled the call.
    bool (*commandHook)(ScriptState*, NativeFunction fn, uint32_t* result) = nullptr;
    // Informed of every thrown error (plug-in error hook). It cannot cancel
    // the unwinding: machine errors always unwind.
    void (*errorNotify)(ScriptState*, uint32_t code) = nullptr;
    // Kernel's last-error word, cleared before every native call except the
    // one to `getLastErrorCommand`.
    uint32_t* lastError = nullptr;
    NativeFunction getLastErrorCommand = nullptr;
    // The quit request flag: non-zero makes the interpreter stop at the next
    // instruction. Defaults to a flag that is never set.
    const std::atomic<int32_t>* quitRequest = nullptr;
    // Console output for the DebugOutput call trace. Default: stdout.
    void (*consoleWrite)(const char* text) = nullptr;
    // The kernel's error argument ("%s" of a message). The VM also keeps a
    // copy in ScriptGlobalState::errorArg.
    void (*setErrorArg)(const char* text) = nullptr;
    // Debug-interface services (installed by the debug library): the name a
    // running native function was called under (GetDebugInfo "n" of level 0),
    // and the variable name of a stack slot of the current frame for error
    // texts. Both return false when they cannot name it.
    bool (*callName)(ScriptState*, char* out, size_t outSize) = nullptr;
    bool (*slotName)(ScriptState*, const ScriptValue* slot, char* out, size_t outSize) = nullptr;
    // The collector (installed by the garbage collector): a full collection.
    // Called when bytesInUse reaches gcThreshold at the collection points.
    void (*collect)(ScriptState*) = nullptr;
};

struct GosubEntry {
    int32_t recordIndex;           // call record of the frame that pushed it
    const FunctionProto* proto;    // function that pushed it
    int32_t returnPc;              // instruction index to continue at
};

// What a collector must treat as roots: the registry and the default
// metatable of the global state; the main thread (its globals table, every
// stack slot below top, and the open upvalue cells, whose values live in the
// stack); objects marked MARK_FIXED (the event names and "not enough
// memory"). Script frames keep top at their frame limit while the
// interpreter runs, so every live register lies below top. Collections
// happen only at CheckGC points, never inside the allocator, so a new object
// needs no anchor until the next CheckGC.
// Where the machine's blocks come from besides the C library: small blocks
// up to kSmallBlockMax bytes, and the mappings of big array parts.
struct MachineMemory {
    SmallBlocks small;
    MappedBlocks mapped;
};

// The objects that are neither strings nor full userdata (tables, closures,
// prototypes, closed upvalue cells), in the order they were made: an array,
// so that the collector's sweep reads the objects ahead of the one it looks
// at instead of following a chain from object to object. An object that
// found no room in the array (no memory to grow it) waits in `overflow`,
// linked through its `next` field, until the next sweep moves it in.
struct ObjectList {
    GCHeader** items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    GCHeader* overflow = nullptr;
};

struct ScriptGlobalState {
    // String table: bucket chains linked through GCHeader::next.
    ScriptString** strings = nullptr;
    uint32_t stringCount = 0;
    int32_t bucketCount = 0;  // power of two
    GCHeader* looseStrings = nullptr;  // strings outside the table (see ScriptString)
    GCHeader* youngStrings = nullptr;  // loose strings made since the last collection
    ObjectList objects;                // everything but strings and full userdata
    GCHeader* rootUserdata = nullptr;
    GCHeader* finalizeList = nullptr;
    char* scratch = nullptr;           // concatenation buffer
    size_t scratchSize = 0;
    size_t gcThreshold = 0;
    size_t bytesInUse = 0;
    // Bytes the minor collections freed since the last full one, and the
    // bytesInUse at which CheckGC next collects (see UpdateCollectionPoint).
    size_t minorFreed = 0;
    size_t gcTrigger = ~size_t(0);
    // Loops the loop matcher has taken (see TryArrayStoreLoop), for tests
    // and profiles.
    uint64_t matchedLoops = 0;
    void (*panic)(ScriptState*) = nullptr;
    ScriptValue registry{};
    ScriptValue defaultMetatable{};
    ScriptState* mainThread = nullptr;
    TableNode emptyNode{};
    ScriptString* eventNames[kEventCount] = {};
    // Gosub return stack (per machine; the player runs one machine).
    GosubEntry gosub[kGosubDepth];
    int32_t gosubDepth = 0;
    // The node index at which "__index" was last found in a metatable (see
    // IndexMetamethod in interp.cpp); checked before it is trusted.
    uint32_t indexHint = 0;
    // The function the applet's labels belong to (its main function), set by
    // the applet loader. When set, a command's jump request made from any
    // other function fails with ERR_FUNCJMP. Not a root: the loader keeps the
    // function reachable (its closure stays referenced while the applet runs).
    const FunctionProto* labelFunction = nullptr;
    HostHooks host;
    char errorArg[1024] = {};
    // The allocator's own records (small_blocks.h, mapped_blocks.h): a block
    // of its own that bytesInUse does not count, as it counts none of the C
    // library's.
    MachineMemory* memory = nullptr;
};

struct ErrorJumpRecord;

struct ScriptState : GCHeader {
    ScriptValue* top = nullptr;
    ScriptValue* base = nullptr;
    ScriptGlobalState* global = nullptr;
    CallFrameInfo* ci = nullptr;
    ScriptValue* stackLast = nullptr;
    ScriptValue* stack = nullptr;
    int32_t stackSize = 0;
    CallFrameInfo* endCi = nullptr;  // one past the last record
    CallFrameInfo* baseCi = nullptr;
    uint16_t ciSize = 0;   // up to 8192 while an overflow is handled
    uint16_t nestedCalls = 0;
    uint8_t hookMask = 0;
    uint8_t allowHook = 1;
    uint8_t hookInit = 0;
    int32_t baseHookCount = 0;
    int32_t hookCount = 0;
    HookFunction hook = nullptr;
    ServiceHook serviceHook = nullptr;
    int32_t servicePeriod = 0;
    int32_t serviceCountdown = kQuitPollPeriod;
    uint8_t inService = 0;
    ScriptValue globals{};
    UpvalueCell* openUpvalues = nullptr;
    GCHeader* gcList = nullptr;
    ErrorJumpRecord* errorJump = nullptr;
    ptrdiff_t errorFunc = 0;
};

// Process-wide words of the command machinery.
extern int32_t ErrorInProgress;      // set by ThrowError; cleared when a protected run recovers
extern int32_t InErrorCallback;      // 1 while a RaiseOnError handler runs
extern int32_t DebugOutputEnabled;   // enables the call trace
extern int32_t CommandCallPosition;  // instruction index after the last CALL/TAILCALL
extern int32_t CommandJumpOffset;    // jump distance left by the event dispatcher

// ------------------------------------------------------------------ memory

// The machine's only allocator. newSize 0 frees (and yields null). Requests
// of 0xFFFFFFFD bytes or more, and failures with a state given, throw
// ERR_MEM; with no state a failure yields null and counts nothing.
//
// With a state, a block of at most kSmallBlockMax bytes is a small block
// (small_blocks.h) and any larger one comes from the C library; callers
// always pass a block's true size, so the size tells which it is, and a
// resize that crosses kSmallBlockMax moves the block. Without a state (only
// while a machine is built or torn down, for the blocks of the state
// records themselves) every block comes from the C library.
void* ReallocateBlock(ScriptState* L, void* block, size_t oldSize, size_t newSize);
// ReallocateBlock(L, nullptr, 0, n) that yields null instead of raising
// when there is no memory (for the collector, which must not raise).
void* TryNewBlock(ScriptState* L, size_t n);

// A block of n bytes (1 <= n <= kSmallBlockMax) that the program freed
// lately (see small_blocks.h), counted as ReallocateBlock counts it; null
// when its class has none waiting.
inline void* TakeCachedBlock(ScriptGlobalState* g, size_t n) {
    void* p = TakeRecentSmallBlock(&g->memory->small, n);
    if (p) g->bytesInUse += n;
    return p;
}

// NewSmallBlock when TakeSmallBlock found no block (counts the block).
void* NewSmallBlockUncached(ScriptState* L, size_t n);
// Gives a block of the C library back (the small blocks are off).
void ReleaseBlock(void* block);

// The allocating ReallocateBlock(L, nullptr, 0, n) for 1 <= n <=
// kSmallBlockMax, taking a block the program freed lately inline when there
// is one.
inline void* NewSmallBlock(ScriptState* L, size_t n) {
    if constexpr (kSmallBlocksOn) {
        ScriptGlobalState* g = L->global;
        if (void* p = TakeSmallBlock(&g->memory->small, n)) [[likely]] {
            g->bytesInUse += n;
            return p;
        }
    }
    return NewSmallBlockUncached(L, n);
}

// The freeing ReallocateBlock(L, block, n, 0) for a block NewSmallBlock
// gave, of which `counted` bytes count in bytesInUse (a table's block counts
// only the nodes in use of its room for nodes).
inline void FreeSmallBlockOf(ScriptState* L, void* block, size_t n, size_t counted) {
    L->global->bytesInUse -= counted;
    if (kSmallBlocksOn) FreeSmallBlock(&L->global->memory->small, block, n);
    else ReleaseBlock(block);
}

// ReallocateBlock for the array parts of tables, which may grow big: once a
// block reaches kMappedBlock bytes it becomes pages of its own (`*mapped`
// set, see mapped_blocks.h), which grow without copying and whose new bytes
// read as zero. Such a block stays mapped until it is freed (new size 0)
// through this function.
constexpr size_t kMappedBlock = size_t(1) << 20;
void* ReallocateArrayBlock(ScriptState* L, void* block, size_t oldSize, size_t newSize, uint8_t* mapped);
// Backs the whole pages within bytes [from, to) of a mapped array block with
// memory now, for stores about to write them all: one request instead of a
// page fault per page. Nothing happens where the system refuses.
void PopulateArrayBlock(void* block, size_t from, size_t to);

// Resizes an array of `oldN` elements to `newN`, with overflow checks.
void* ReallocArray(ScriptState* L, void* block, size_t oldN, size_t newN, size_t elemSize);
void FreeArray(ScriptState* L, void* block, size_t n, size_t elemSize);

// Makes room for more objects in the list; false without memory.
bool GrowObjectList(ObjectList* list);

// Enters the object in the collector's object list, sets its type, clears
// its marks. Never raises.
inline void LinkObject(ScriptState* L, GCHeader* o, uint8_t tt) {
    ObjectList& list = L->global->objects;
    o->tt = tt;
    o->marked = 0;
    if (list.count == list.capacity && !GrowObjectList(&list)) [[unlikely]] {
        o->next = list.overflow;
        list.overflow = o;
        return;
    }
    list.items[list.count++] = o;
}

// Frees one object by its type with its true size (used by CloseState and
// by the collector's sweep).
void FreeObject(ScriptState* L, GCHeader* o);
// Frees the strings of a chain linked through next that are still young
// (each as FreeObject frees it) and puts the others at the head of `keep`,
// young no longer; returns the bytes freed.
size_t FreeYoungStrings(ScriptState* L, GCHeader* list, GCHeader** keep);

// Young strings. The loose strings a concatenation makes mostly die at once
// (a result printed, compared or joined again); a minor collection frees
// them while their blocks are still in the cache, without marking the
// machine's objects. A young string is one made since the last collection.
// The minor collection looks only at the thread's stack and its open
// upvalues: every other place a value can be stored (table slots, closed
// upvalue cells, native upvalues, the registry, globals) is stored to
// through KeepString, which makes a young string old. Old strings live until
// a full collection finds them unreachable.

inline void KeepString(const ScriptValue* v) {
    if (v->tt == TYPE_STRING && v->v.gc->young) v->v.gc->young = 0;
}

// Sets gcTrigger: a full collection when bytesInUse plus what the minor
// collections freed reaches gcThreshold (the point a machine without minor
// collections reaches it, so the full collections, and the finalizers they
// run, come when they would), a minor one after a nursery's worth of
// allocation (see gc.cpp). None while the threshold is unlimited. Called
// wherever gcThreshold changes.
void UpdateCollectionPoint(ScriptGlobalState* g);

// The collection CheckGC found due: full or minor.
void CollectWhenDue(ScriptState* L);

// Runs the collector when bytesInUse has reached gcThreshold (counting what
// minor collections freed meanwhile), a minor collection when only the
// nursery is full. Built with TB_GC_STRESS=1 it runs a minor and then a full
// collection at every such point (unless the threshold is unlimited, as
// while a machine is built or closed).
inline void CheckGC(ScriptState* L) {
    ScriptGlobalState* g = L->global;
#if defined(TB_GC_STRESS) && TB_GC_STRESS
    if (g->gcThreshold != ~size_t(0) && g->host.collect) CollectWhenDue(L);
#else
    if (g->bytesInUse >= g->gcTrigger) [[unlikely]] CollectWhenDue(L);
#endif
}

// ------------------------------------------------------------------ machine

ScriptState* OpenState();
void CloseState(ScriptState* L);

// ------------------------------------------------------------------ helpers

// Different types are unequal; numbers compare by value (NaN equals
// nothing); other types compare the whole payload (identity).
int RawEqualValues(const ScriptValue* a, const ScriptValue* b);

// Short source name for debug output, at most size - 1 characters.
void FormatChunkId(char* out, const char* source, size_t size);

// The shared read-only nil cell returned by failed lookups.
extern const ScriptValue NilObject;

}  // namespace tb::vm
