// What the memblock commands ask of the memory-block engine, one typed
// request each: making and freeing blocks, pointers into them, peeking and
// poking values, filling, copying, file transfers, dumps and the table
// transfers. Every range check is done in 64 bits (MemRangeFits), so large
// offsets and lengths cannot wrap past a check. An offset the script gave
// that is NaN or outside 64 bits arrives as "not ok".
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "stdlib/memblock/memory_blocks.h"

namespace tb::stdlib {

// How script values kept with a block are released (the script side's).
using FreeBlockData = std::function<void(kernel::ObjectDataItem*)>;

// A 64-bit integer of a number (truncated toward zero); false for NaN and
// values outside 64 bits.
bool Int64Of(double value, int64_t* out);

struct NewBlockRequest {
    bool automatic = true;
    int32_t id = 0;
    bool sizeOk = false;     // 0 .. 2^32 - 1
    uint32_t size = 0;
    void* borrowed = nullptr;  // AllocMemFromPointer: the memory the block wraps
};
// Checks the size (ERR_WRONGUSAGE; an owned block of size 0 too), frees the
// block of the number, then makes the block.
[[nodiscard]] ErrorCode AllocMem(const NewBlockRequest& request, const FreeBlockData& freeData, MemoryBlock** out);
[[nodiscard]] ErrorCode FreeMem(const kernel::ObjectID& id, const FreeBlockData& freeData);
// Frees every block and its data items (the library's close).
void FreeAllMemBlocks(const FreeBlockData& freeData);

struct MemPointerRequest {
    kernel::ObjectID id;
    bool offsetOk = true;
    int64_t offset = 0;
};
[[nodiscard]] ErrorCode MemPointer(const MemPointerRequest& request, uint8_t** out);

struct PeekRequest {
    kernel::ObjectID id;
    bool offsetOk = true;
    int64_t offset = 0;
    int32_t type = 1;
    int64_t fourth = 0;  // a string's length (0: up to the first unprintable byte), else little-endian
};
struct PeekResult {
    bool isString = false;
    std::string_view bytes;  // into the block
    double number = 0;
};
[[nodiscard]] ErrorCode Peek(const PeekRequest& request, PeekResult* out);

struct PokeRequest {
    kernel::ObjectID id;
    bool offsetOk = true;
    int64_t offset = 0;
    int32_t type = 1;
    bool littleEndian = false;
    std::string_view text;  // a string, written with a zero byte after it
    double value = 0;
};
[[nodiscard]] ErrorCode Poke(const PokeRequest& request);

struct FillMemRequest {
    kernel::ObjectID id;
    uint32_t value = 0;
    bool lengthOk = true;
    int64_t length = 0;
    bool offsetOk = true;
    int64_t offset = 0;
    int32_t type = 7;
};
[[nodiscard]] ErrorCode FillMem(const FillMemRequest& request);

struct CopyMemRequest {
    kernel::ObjectID source, dest;
    bool lengthOk = true;
    int64_t length = 0;
    bool offsetsOk = true;
    int64_t sourceOffset = 0, destOffset = 0;
};
[[nodiscard]] ErrorCode CopyMem(const CopyMemRequest& request);

// ReadMem (file into block) and WriteMem (block into file).
struct FileTransferRequest {
    kernel::ObjectID file, block;
    bool lengthOk = true;
    int64_t length = 0;
    bool offsetOk = true;
    int64_t offset = 0;
};
[[nodiscard]] ErrorCode ReadMemFromFile(const FileTransferRequest& request);
[[nodiscard]] ErrorCode WriteMemToFile(const FileTransferRequest& request);

struct DumpMemRequest {
    kernel::ObjectID id;
    bool rangeOk = true;
    int64_t length = 0;  // < 1: the whole block
    int64_t offset = 0;
};
// Prints a hex dump to the console.
[[nodiscard]] ErrorCode DumpMem(const DumpMemRequest& request);

struct TableToMemRequest {
    kernel::ObjectID id;
    int32_t type = 1;
    bool offsetOk = true;
    int64_t offset = 0;
    bool bigEndian = false;
    std::vector<double> values;  // the table's values up to the first nil
};
[[nodiscard]] ErrorCode TableToMem(const TableToMemRequest& request);

struct MemToTableRequest {
    kernel::ObjectID id;
    int32_t type = 1;
    bool rangeOk = true;
    int64_t items = 0;  // 0: as many as the block holds
    int64_t offset = 0;
    bool bigEndian = false;
    bool isSigned = false;
};
// The elements MemToTable reads, checked against the block.
struct MemElements {
    const uint8_t* data = nullptr;
    int64_t items = 0;
    uint32_t width = 0;
    int32_t type = 1;
    bool littleEndian = true;
    bool isSigned = false;
    double At(int64_t i) const;
};
[[nodiscard]] ErrorCode MemToTable(const MemToTableRequest& request, MemElements* out);

}  // namespace tb::stdlib
