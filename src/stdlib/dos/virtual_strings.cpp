/*
 * Pairs memory chunk indexes with the references that keep their strings alive, all in the one map
 * gStringRefs. Defining a name adds a pair, undefining takes one out, and the final release
 * empties the map. References are handed back to the caller and not released here.
 */
#include "stdlib/dos/virtual_strings.h"

#include <map>
#include <new>

#include "common/error_codes.h"
#include "kernel/files/chunk_name.h"

namespace tb::stdlib::dos {

namespace {

// Memory chunk index -> the reference that keeps its string alive.
// One per process: the references live in the registry of the one script state.
std::map<int32_t, int> gStringRefs;

}  // namespace

ErrorCode DefineStringFile(std::string_view bytes, const std::string& display, int keepAlive, std::string* name) {
    if (bytes.empty()) return ERR_WRONGUSAGE;
    int32_t index = -1;
    *name = kernel::MakeRegisteredMemoryChunkName(display.c_str(), bytes.data(), bytes.size(), &index);
    if (index < 0) return ERR_MEM;
    try {
        gStringRefs[index] = keepAlive;
    } catch (const std::bad_alloc&) {
        // Without a map entry the name could not be undefined later, so the registration is rolled
        // back.
        kernel::UnregisterMemoryChunk(index);
        return ERR_MEM;
    }
    return ERR_NONE;
}

ErrorCode UndefineStringFile(const char* name, bool* released, int* keepAlive) {
    *released = false;
    if (!kernel::IsChunkName(name)) return ERR_WRONGUSAGE;
    kernel::ChunkName chunk;
    if (!kernel::ParseChunkName(name, &chunk) || !chunk.memory) return ERR_NONE;
    const auto it = gStringRefs.find(chunk.index);
    // The index must be in the map and the name must still resolve; otherwise the call succeeds
    // with *released false.
    if (it == gStringRefs.end() || !kernel::ResolveMemoryChunk(chunk)) return ERR_NONE;
    kernel::UnregisterMemoryChunk(it->first);
    *released = true;
    *keepAlive = it->second;
    gStringRefs.erase(it);
    return ERR_NONE;
}

std::vector<int> ReleaseStringFiles() {
    std::vector<int> refs;
    for (const auto& [index, ref] : gStringRefs) {
        kernel::UnregisterMemoryChunk(index);
        refs.push_back(ref);
    }
    gStringRefs.clear();
    return refs;
}

}  // namespace tb::stdlib::dos
