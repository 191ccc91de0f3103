/*
 * Holds the kernel's one global record and the functions that open, close, read and change it.
 * Attribute requests, single or in batches, pass through one switch for the tags kept in the
 * record; other tags are offered to the registered handlers in the order they were added, until
 * one takes the tag. Closing empties the registries, handler chains and lists but leaves flags
 * such as quiet and exitOnError as they are.
 */
#include "kernel/runtime_state.h"

#include <cstring>
#include <ctime>
#include <new>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "kernel/script_hooks.h"

namespace tb::kernel {

// Built on the first call, so code that runs during static initialisation gets a finished record
// too.
RuntimeState& Runtime() {
    static RuntimeState state;
    return state;
}

void GetCurrentDateStamp(DateStamp* out) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    out->seconds = local.tm_sec;
    out->minutes = local.tm_min;
    out->hours = local.tm_hour;
    out->day = local.tm_mday;
    // tm_mon counts from 0 and tm_year from 1900: December 2024 is stored as month 11 and year 124
    // + 1900 = 2024.
    out->month = local.tm_mon;
    out->year = local.tm_year + 1900;
}

ErrorCode InitRuntimeState() {
    RuntimeState& rt = Runtime();
    std::strcpy(rt.sourceName, "?");
    rt.scratch[0] = '\0';
    GetCurrentDateStamp(&rt.startDate);
    return ERR_NONE;
}

void CloseRuntimeState() {
    RuntimeState& rt = Runtime();
    rt.setters.clear();
    rt.getters.clear();
    FreeLibraryRegistry();
    rt.userErrors.clear();
    FreeObjectRegistry();
    // The next pointer is read before the delete, since the entry is gone afterwards.
    for (HookEntry* h = rt.hooks; h;) {
        HookEntry* next = h->next;
        delete h;
        h = next;
    }
    rt.hooks = nullptr;
    for (auto& list : rt.pluginLists) list.clear();
    std::strcpy(rt.sourceName, "?");
    rt.scratch[0] = '\0';
    rt.statusLineInterrupted = 0;
}

namespace {

bool ApplyAttr(RuntimeState& rt, void* context, uint32_t tag, AttrValue value) {
    switch (tag) {
    case RTA_QUIET:
        rt.quiet = uint32_t(value);
        return true;
    case RTA_PRELOADPHASE:
        rt.preloadPhase = int32_t(value);
        return true;
    // Counted, not stored: a non-zero value raises the depth by one and zero lowers it, so callers
    // must pair the two. Passing 5 at depth 1 gives 2.
    case RTA_CALLBACKDEPTH:
        rt.callbackDepth += value ? 1 : -1;
        return true;
    case RTA_EXITONERROR:
        rt.exitOnError = int32_t(value);
        return true;
    case RTA_SCRIPTRUNNING:
        rt.scriptRunning = uint32_t(value);
        return true;
    default:
        // A handler may add handlers while it runs; index, do not iterate.
        for (size_t i = 0; i < rt.setters.size(); ++i)
            if (rt.setters[i](context, tag, value)) return true;
        return false;
    }
}

bool AnswerAttr(RuntimeState& rt, void* context, uint32_t tag, AttrValue* out) {
    switch (tag) {
    case RTA_QUIET:
        *out = rt.quiet;
        return true;
    // Widened through intptr_t so that a negative value keeps its sign: -1 fills the whole
    // pointer-sized answer, and a cast back to int32_t gives -1 again.
    case RTA_PRELOADPHASE:
        *out = AttrValue(intptr_t(rt.preloadPhase));
        return true;
    case RTA_CALLBACKDEPTH:
        *out = AttrValue(intptr_t(rt.callbackDepth));
        return true;
    case RTA_EXITONERROR:
        *out = AttrValue(intptr_t(rt.exitOnError));
        return true;
    default:
        // The script-running flag (22) is answered through the chain too,
        // so a handler can see it asked for; none claims it by default.
        for (size_t i = 0; i < rt.getters.size(); ++i)
            if (rt.getters[i](context, tag, out)) return true;
        if (tag == RTA_SCRIPTRUNNING) {
            *out = rt.scriptRunning;
            return true;
        }
        return false;
    }
}

}  // namespace

uint32_t SetRuntimeAttrs(void* context, std::initializer_list<AttrSet> pairs) {
    RuntimeState& rt = Runtime();
    uint32_t taken = 0;
    for (const AttrSet& p : pairs)
        if (ApplyAttr(rt, context, p.tag, p.value)) ++taken;
    return taken;
}

uint32_t GetRuntimeAttrs(void* context, std::initializer_list<AttrGet> pairs) {
    RuntimeState& rt = Runtime();
    uint32_t answered = 0;
    for (const AttrGet& p : pairs)
        if (AnswerAttr(rt, context, p.tag, p.out)) ++answered;
    return answered;
}

bool SetRuntimeAttr(void* context, uint32_t tag, AttrValue value) {
    return ApplyAttr(Runtime(), context, tag, value);
}

bool GetRuntimeAttr(void* context, uint32_t tag, AttrValue* out) {
    return AnswerAttr(Runtime(), context, tag, out);
}

// A failed push_back leaves the chain as it was, and the exception becomes ERR_MEM. A handler
// added twice is kept twice.
ErrorCode AddAttrSetter(AttrSetter handler) {
    try {
        Runtime().setters.push_back(handler);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    return ERR_NONE;
}

ErrorCode AddAttrGetter(AttrGetter handler) {
    try {
        Runtime().getters.push_back(handler);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    return ERR_NONE;
}

}  // namespace tb::kernel
