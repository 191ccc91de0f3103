// Fuzz target for the chunk loader: any input must load or fail with an
// ERR_ code, never crash, hang or leak. A chunk that loads must survive a
// dump and reload unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vm/chunk.h"
#include "vm/object.h"
#include "vm/state.h"

using namespace tb::vm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptState* L = OpenState();
    if (!L) return 0;
    if (LoadChunkFromMemory(L, data, size, "fuzz") == 0) {
        auto* main = static_cast<ScriptClosure*>(AsClosure(L->top - 1))->proto;
        std::vector<uint8_t> once = DumpChunkToBytes(L, main);
        if (LoadChunkFromMemory(L, once.data(), once.size(), "again") != 0) std::abort();
        auto* reread = static_cast<ScriptClosure*>(AsClosure(L->top - 1))->proto;
        if (DumpChunkToBytes(L, reread) != once) std::abort();
        if (L->global->host.collect) L->global->host.collect(L);
    }
    CloseState(L);
    return 0;
}
