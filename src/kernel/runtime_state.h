// The kernel's one global record: the flags many subsystems consult, the
// heads of the kernel registries, the error-position words, the runtime
// attribute handler chains and plug-in hooks. The event queue is the event
// engine's (events/event_queue.h).
//
// Everything here but the quit request belongs to the main thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/error_arg.h"
#include "common/error_codes.h"

namespace tb::kernel {

struct ObjectTypeEntry;
struct LibraryEntry;
struct HookEntry;  // kernel/script_hooks.h

// Runtime attribute tags handled by the kernel itself. Other subsystems
// answer further tags through the handler chains.
enum RuntimeAttr : uint32_t {
    RTA_QUIET = 1,
    RTA_NOSOUND = 2,
    RTA_SOUNDTUNING = 3,
    RTA_MASKMODE = 4,
    RTA_PRELOADPHASE = 5,
    RTA_ALPHAINTENSITY = 6,
    RTA_CALLBACKDEPTH = 10,
    RTA_EXITONERROR = 11,
    RTA_ONSAMPLELOOP = 12,
    RTA_ONSAMPLEEND = 13,
    RTA_ONMUSICEND = 18,
    RTA_SCRIPTRUNNING = 22,
    RTA_ONVIDEOEND = 23,
};

// Attribute values are pointer-sized: some tags carry records or pointers.
using AttrValue = uintptr_t;
// Returns non-zero when the handler took the tag.
using AttrSetter = int (*)(void* context, uint32_t tag, AttrValue value);
// Returns non-zero when the handler answered the tag.
using AttrGetter = int (*)(void* context, uint32_t tag, AttrValue* value);

struct AttrSet {
    uint32_t tag;
    AttrValue value;
};
struct AttrGet {
    uint32_t tag;
    AttrValue* out;
};

// The date record of the system library: {seconds, minutes, hours, day,
// month 0 to 11, year}.
struct DateStamp {
    int32_t seconds = 0;
    int32_t minutes = 0;
    int32_t hours = 0;
    int32_t day = 0;
    int32_t month = 0;
    int32_t year = 0;
};

inline constexpr size_t kSourceNameSize = 1024;
inline constexpr size_t kFunctionNameSize = 256;
inline constexpr int kPluginCapabilityLists = 6;

struct RuntimeState {
    // Source file of the running code, "?" when unknown.
    char sourceName[kSourceNameSize] = "?";
    int32_t preloadPhase = 0;
    int32_t callbackDepth = 0;
    uint32_t quiet = 0;
    std::vector<AttrGetter> getters;
    uint32_t scriptRunning = 0;
    std::vector<AttrSetter> setters;
    LibraryEntry* libraries = nullptr;
    ObjectTypeEntry* objectTypes = nullptr;
    uint32_t lastError = 0;
    // Set when an error ends the script outside callbacks and when the user
    // asks to quit; the interpreter and waiting commands stop on it. Other
    // threads (signal-driven shutdown paths) may read it.
    std::atomic<int32_t> quitRequest{0};
    std::vector<std::optional<std::string>> userErrors;  // code 1575 + index
    HookEntry* hooks = nullptr;
    std::array<std::vector<void*>, kPluginCapabilityLists> pluginLists;
    char scratch[1024] = {};

    // Error-position words (the error arguments: common/error_arg.h).
    int32_t exitOnError = 1;
    int32_t currentLine = -1;
    char currentFunction[kFunctionNameSize] = "----";
    DateStamp startDate;
    uint32_t nextPluginType = 58;
    // The open status line ("Loading applet x...") was ended early so that
    // status lines printed inside it stand on lines of their own.
    uint32_t statusLineInterrupted = 0;
};

// The global record.
RuntimeState& Runtime();

// Resets the source name to "?" and records the start date. Returns 0 (the buffers and the mutex are part of the record, so
// neither ERR_MEM nor ERR_SEMAPHORE can occur).
ErrorCode InitRuntimeState();
// Frees the handler chains, both registries, the user error list, the hook
// list and the capability lists.
void CloseRuntimeState();
// Older callers spell it CloseRuntimeState(nullptr); closing never needed the VM.
inline void CloseRuntimeState(std::nullptr_t) { CloseRuntimeState(); }

// Applies each pair in order; returns the number of pairs taken.
uint32_t SetRuntimeAttrs(void* context, std::initializer_list<AttrSet> pairs);
// Answers each pair in order; returns the number answered.
uint32_t GetRuntimeAttrs(void* context, std::initializer_list<AttrGet> pairs);
// Single-tag forms. GetRuntimeAttr returns false when nobody answered (and
// leaves *out untouched).
bool SetRuntimeAttr(void* context, uint32_t tag, AttrValue value);
bool GetRuntimeAttr(void* context, uint32_t tag, AttrValue* out);

ErrorCode AddAttrSetter(AttrSetter handler);
ErrorCode AddAttrGetter(AttrGetter handler);

void GetCurrentDateStamp(DateStamp* out);

}  // namespace tb::kernel
