// Virtual file names (":::chunk" names) that open a window onto part of
// another file or onto a block of memory.
//
//   file form:   ":::chunk" offset ":" size "*" embedded name "?" path
//   memory form: ":::chunkS" index ":" size "*" embedded name "?" hex address
//
// A memory chunk name is only honoured when its index is a live entry of the
// memory chunk table and the address and size in the name agree with that
// entry: text that merely looks like a memory chunk name can never make the
// player read memory it did not hand out.
#pragma once

#include <cstdint>
#include <string>

namespace tb::kernel {

inline constexpr char kChunkPrefix[] = ":::chunk";

struct ChunkName {
    bool memory = false;
    uint64_t offset = 0;         // file form: absolute offset in the file
    uint64_t size = 0;
    std::string embeddedName;
    std::string path;            // file form: the file that holds the data
    uintptr_t address = 0;       // memory form
    int32_t index = -1;          // memory form
    std::string extension;       // of the embedded name, '.' included
};

// 1 when name begins with ":::chunk".
bool IsChunkName(const char* name);

// Splits a chunk name; false when it is not well formed (missing '*' or '?',
// numbers that are empty, not decimal/hex or too large, a window whose end
// does not fit in 64 bits).
bool ParseChunkName(const char* name, ChunkName* out);

// A file chunk name over [base + offset, +size) of path.
std::string MakeFileChunkName(const char* embeddedName, uint64_t offset, uint64_t size,
                              uint64_t base, const char* path);
// A memory chunk name for an entry of the memory chunk table.
std::string MakeMemoryChunkName(const char* embeddedName, int32_t index, uint64_t size,
                                const void* address);

// The extension of a name: from its last '.' (not in last position) to the
// end, the '.' included; empty when there is none.
std::string NameExtension(const char* name);

// Memory chunk table. RegisterMemoryChunk returns the index to put into the
// name (or -1 when memory runs out); the block must stay valid until it is
// unregistered and no handle opened on it is in use.
int32_t RegisterMemoryChunk(const void* data, uint64_t size);
void UnregisterMemoryChunk(int32_t index);
// Registers data and makes its name in one step; *index receives the entry.
std::string MakeRegisteredMemoryChunkName(const char* embeddedName, const void* data,
                                          uint64_t size, int32_t* index);
// The data of a parsed memory chunk name, or nullptr when the index is not
// registered, the address differs or the size exceeds the registration.
const uint8_t* ResolveMemoryChunk(const ChunkName& chunk);

}  // namespace tb::kernel
