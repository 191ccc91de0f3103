// Compiled chunks: the binary image of a main prototype and its nested
// prototypes, read by LoadChunk (the only way code enters the machine) and
// written by DumpFunction / DumpChunk.
//
// Layout: a 21-byte header (ESC "TBB", an endianness byte, eight size bytes
// 4 4 4 6 8 9 9 8, the test number 31415926.535897933), then the main
// function record. Integers and doubles are in the writer's byte order
// (little-endian here, endianness byte 1); a reader facing any other
// endianness byte reverses every integer, double, line entry and
// instruction. Strings are a 4-byte size counting a final NUL, 0 for none.
//
// Everything read is checked before use: counts are never trusted for an
// allocation (arrays grow as their elements actually arrive), every record
// is verified (verify.h), and a malformed chunk ends with its ERR_ code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "vm/state.h"

namespace tb::vm {

// Returns the next block of chunk bytes and its size; null or a size of 0
// ends the input. Called with a null state.
using ChunkReader = const char* (*)(ScriptState* L, void* data, size_t* size);
// Receives every piece of a dumped chunk; its result is ignored.
using ChunkWriter = int (*)(ScriptState* L, const void* p, size_t size, void* data);

constexpr uint8_t kChunkSignature[4] = {0x1B, 'T', 'B', 'B'};
constexpr size_t kChunkHeaderSize = 21;
constexpr double kChunkTestNumber = 31415926.535897933;

struct ChunkInput {
    size_t n = 0;              // bytes left in the current block
    const char* p = nullptr;   // read position in it
    ChunkReader reader = nullptr;
    void* data = nullptr;
    const char* name = nullptr;
    bool ended = false;        // the reader reported the end
};

void InitChunkInput(ChunkInput* in, ChunkReader reader, void* data, const char* name);
// Next byte (consumed), or -1 at the end of the input.
int FillChunkInput(ChunkInput* in);
// Next byte without consuming it, or -1.
int PeekChunkInput(ChunkInput* in);
// Reads n bytes; returns how many could not be read (0 on success).
size_t ReadChunkInput(ChunkInput* in, void* buffer, size_t n);

// A growable byte area accounted to the machine.
struct ScratchBuffer {
    char* p = nullptr;
    size_t size = 0;
};
// At least n bytes: a smaller buffer grows to the larger of n and 32.
char* ReserveScratch(ScriptState* L, ScratchBuffer* buffer, size_t n);
void FreeScratch(ScriptState* L, ScratchBuffer* buffer);

// Reads a chunk and pushes its main function as a new script closure with
// no upvalues and the thread's globals. 0, or the ERR_ code of the failure
// (nothing pushed then). `name` (default "?") only labels the input.
uint32_t LoadChunk(ScriptState* L, ChunkReader reader, void* data, const char* name);
// LoadChunk over bytes in memory.
uint32_t LoadChunkFromMemory(ScriptState* L, const void* bytes, size_t size, const char* name);

// Checks the header and reads the main record (raises on failure).
FunctionProto* LoadBytecodeHeader(ScriptState* L, ChunkInput* in, ScratchBuffer* scratch);

// Writes the script function at the stack index. ERR_NONE, or ERR_NOTBFUNC for a
// native function or any other value (nothing is written then).
ErrorCode DumpFunction(ScriptState* L, int idx, ChunkWriter writer, void* data);
// The header and the main record of the prototype.
void DumpChunk(ScriptState* L, const FunctionProto* p, ChunkWriter writer, void* data);
// DumpChunk into a byte vector.
std::vector<uint8_t> DumpChunkToBytes(ScriptState* L, const FunctionProto* p);

}  // namespace tb::vm
