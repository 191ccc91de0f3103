// The memblock library's commands. Every range check is done in 64 bits
// (MemRangeFits), so large offsets and lengths cannot wrap past a check.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/stream.h"
#include "libs/memblock/memblock_bindings.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/math/int_conversions.h"
#include "stdlib/memblock/memory_access.h"
#include "stdlib/memblock/memory_blocks.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

using stdlib::MemoryBlock;
using stdlib::MemRangeFits;

// The open file of the dos library named by the argument at idx.
ErrorCode FindFileArg(vm::ScriptState* L, int idx, stdlib::dos::FileObject** out) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, idx);
    return stdlib::dos::FindFileObject(&id, out);
}

int64_t IntArg(vm::ScriptState* L, int idx) { return kernel::TruncateToInt32(vm::CheckNumber(L, idx)); }

int64_t OptIntArg(vm::ScriptState* L, int idx, int32_t def) {
    return vm::GetValueType(L, idx) == vm::TYPE_NONE ? def : IntArg(L, idx);
}

// Offsets and lengths are read as 64-bit integers (truncated toward zero),
// never clamped to 32 bits: a value past a block's end must fail the range
// check, not land on its last byte. NaN and values outside 64 bits are
// refused (false).
bool Int64Of(double v, int64_t* out) {
    if (std::isnan(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0) return false;
    *out = int64_t(v);
    return true;
}

bool Int64Arg(vm::ScriptState* L, int idx, int64_t* out) { return Int64Of(vm::CheckNumber(L, idx), out); }

bool OptInt64Arg(vm::ScriptState* L, int idx, int64_t* out) {
    if (vm::GetValueType(L, idx) == vm::TYPE_NONE) {
        *out = 0;
        return true;
    }
    return Int64Arg(L, idx, out);
}

kernel::ObjectID IdArg(vm::ScriptState* L, int idx) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, idx);
    return id;
}

ErrorCode FindBlockArg(vm::ScriptState* L, int idx, MemoryBlock** out) {
    const kernel::ObjectID id = IdArg(L, idx);
    return stdlib::FindMemBlock(&id, out);
}

void FreeBlock(vm::ScriptState* L, MemoryBlock* block) {
    kernel::FreeObjectDataList(L, block->header.data);
    block->header.data = nullptr;
    stdlib::DestroyMemBlock(block);
}

// The size argument of the allocating commands: 0 to 2^32 - 1 (a block's
// size is 32 bits); NaN, negative and larger sizes are refused.
bool SizeArg(vm::ScriptState* L, int idx, uint32_t* size) {
    int64_t v = 0;
    if (!Int64Arg(L, idx, &v) || v < 0 || v > int64_t(UINT32_MAX)) return false;
    *size = uint32_t(v);
    return true;
}

// The options table of TableToMem and MemToTable: absent or nil reads as
// empty.
int OptionsArg(vm::ScriptState* L, int idx) {
    const int type = vm::GetValueType(L, idx);
    if (type == vm::TYPE_NONE || type == vm::TYPE_NIL) return 0;
    vm::CheckTable(L, idx);
    return idx;
}

int32_t Option(vm::ScriptState* L, int options, const char* key, int32_t def) {
    int32_t v = def;
    if (options) kernel::GetFieldNum(L, options, key, &v, nullptr);
    return v;
}

// An offset or count option in 64 bits (default 0); false for NaN or a
// value outside 64 bits.
bool Option64(vm::ScriptState* L, int options, const char* key, int64_t* out) {
    double v = 0;
    if (options) kernel::GetFieldDouble(L, options, key, &v, nullptr);
    return Int64Of(v, out);
}

// The block for a new allocation with the id argument at 1: a number id
// frees an existing block of that id first.
kernel::OptionalID NewBlockIdArg(vm::ScriptState* L) {
    kernel::OptionalID id;
    kernel::GetOptionalIDArg(&id, L, 1);
    if (!id.wasNil) {
        const kernel::ObjectID oid{id.id, nullptr};
        MemoryBlock* old = nullptr;
        if (stdlib::FindMemBlock(&oid, &old) == 0) FreeBlock(L, old);
    }
    return id;
}

uint32_t PushNewBlock(vm::ScriptState* L, const kernel::OptionalID& id, MemoryBlock* block) {
    if (!id.wasNil) return 0;
    vm::PushPointer(L, block->header.handle);
    return 1;
}

}  // namespace

uint32_t CmdAllocMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    uint32_t size = 0;
    // Size 0 would make an open-ended block over no memory at all.
    if (!SizeArg(L, 2, &size) || size == 0) return ERR_WRONGUSAGE;
    const kernel::OptionalID id = NewBlockIdArg(L);
    MemoryBlock* block = nullptr;
    if (ErrorCode err = stdlib::CreateMemBlock(id.wasNil ? 0 : id.id, size, &block)) return err;
    return PushNewBlock(L, id, block);
}

uint32_t CmdAllocMemFromPointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    void* data = vm::CheckPointer(L, 2);
    uint32_t size = 0;
    if (!SizeArg(L, 3, &size)) return ERR_WRONGUSAGE;
    const kernel::OptionalID id = NewBlockIdArg(L);
    MemoryBlock* block = nullptr;
    if (ErrorCode err = stdlib::CreateBorrowedMemBlock(id.wasNil ? 0 : id.id, data, size, &block)) return err;
    return PushNewBlock(L, id, block);
}

uint32_t CmdFreeMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindBlockArg(L, 1, &block)) return err;
    FreeBlock(L, block);
    return 0;
}

uint32_t CmdGetMemPointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindBlockArg(L, 1, &block)) return err;
    int64_t offset = 0;
    if (!OptInt64Arg(L, 2, &offset)) return ERR_WRONGUSAGE;
    if (offset < 0 || (block->size != 0 && offset >= int64_t(block->size))) return ERR_WRONGUSAGE;
    vm::PushPointer(L, block->data + offset);
    return 1;
}

uint32_t CmdPeek(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    int64_t offset = 0;
    const bool offsetOk = Int64Arg(L, 2, &offset);
    const int32_t type = int32_t(OptIntArg(L, 3, stdlib::kMemInteger));
    // A string's length in 64 bits (NaN: -1, refused as a length), else the
    // byte-order flag.
    int64_t fourth = 0;
    if (type == stdlib::kMemString) {
        if (!OptInt64Arg(L, 4, &fourth)) fourth = -1;
    } else {
        fourth = OptIntArg(L, 4, 0);
    }
    if (!offsetOk || offset < 0) return ERR_MEMRANGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindBlockArg(L, 1, &block)) return err;
    // Addresses are formed only once the range is checked.
    auto at = [block, offset] { return block->data + offset; };
    if (type == stdlib::kMemString) {
        if (fourth < 0) return ERR_WRONGUSAGE;
        if (fourth == 0) {
            if (block->size != 0 && offset >= int64_t(block->size)) return ERR_MEMRANGE;
            const uint8_t* p = at();
            const size_t limit = block->size ? size_t(block->size - offset) : SIZE_MAX;
            const size_t n = stdlib::PrintableRunLength(p, limit);
            vm::PushBytes(L, reinterpret_cast<const char*>(p), n);
            return 1;
        }
        if (!MemRangeFits(block->size, offset, fourth)) return ERR_MEMRANGE;
        vm::PushBytes(L, reinterpret_cast<const char*>(at()), size_t(fourth));
        return 1;
    }
    const uint32_t width = stdlib::MemElementWidth(type);
    if (width == 0) return ERR_WRONGUSAGE;
    if (!MemRangeFits(block->size, offset, width)) return ERR_MEMRANGE;
    vm::PushNumber(L, stdlib::ReadMemElement(at(), type, fourth != 0, false));
    return 1;
}

uint32_t CmdPoke(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    int64_t offset = 0;
    const bool offsetOk = Int64Arg(L, 2, &offset);
    const int32_t type = int32_t(OptIntArg(L, 4, stdlib::kMemInteger));
    const bool littleEndian = OptIntArg(L, 5, 0) != 0;
    if (!offsetOk || offset < 0) return ERR_MEMRANGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindBlockArg(L, 1, &block)) return err;
    if (type == stdlib::kMemString) {
        size_t length = 0;
        const char* s = vm::CheckString(L, 3, &length);
        if (!MemRangeFits(block->size, offset, int64_t(length) + 1)) return ERR_MEMRANGE;
        uint8_t* p = block->data + offset;
        std::memcpy(p, s, length);
        p[length] = 0;
        return 0;
    }
    const double value = vm::CheckNumber(L, 3);
    const uint32_t width = stdlib::MemElementWidth(type);
    if (width == 0) return ERR_WRONGUSAGE;
    if (!MemRangeFits(block->size, offset, width)) return ERR_MEMRANGE;
    stdlib::WriteMemElement(block->data + offset, type, value, littleEndian);
    return 0;
}

uint32_t CmdFillMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    const uint32_t value = stdlib::BitsOf(vm::CheckNumber(L, 2));
    int64_t length = 0, offset = 0;
    if (!Int64Arg(L, 3, &length)) return ERR_WRONGUSAGE;
    const bool offsetOk = OptInt64Arg(L, 4, &offset);
    const int32_t type = int32_t(OptIntArg(L, 5, stdlib::kMemByte));
    if (length < 1) return 0;
    if (!offsetOk || offset < 0) return ERR_MEMRANGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindBlockArg(L, 1, &block)) return err;
    if (!MemRangeFits(block->size, offset, length)) return ERR_MEMRANGE;
    switch (type) {
    case stdlib::kMemByte: break;
    case stdlib::kMemShort:
        if (length % 2 || offset % 2) return ERR_WRONGUSAGE;
        break;
    case stdlib::kMemInteger:
        if (length % 4 || offset % 4) return ERR_WRONGUSAGE;
        break;
    default: return ERR_WRONGUSAGE;
    }
    stdlib::FillMemUnits(block->data + offset, size_t(length), type, value);
    return 0;
}

uint32_t CmdCopyMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    const kernel::ObjectID srcId = IdArg(L, 1), dstId = IdArg(L, 2);
    int64_t length = 0, srcOffset = 0, dstOffset = 0;
    if (!Int64Arg(L, 3, &length)) return ERR_WRONGUSAGE;
    const bool offsetsOk = OptInt64Arg(L, 4, &srcOffset) && OptInt64Arg(L, 5, &dstOffset);
    if (length < 1) return 0;
    if (!offsetsOk || srcOffset < 0 || dstOffset < 0) return ERR_MEMRANGE;
    if (srcId.id == dstId.id && srcId.handle == dstId.handle) return ERR_WRONGUSAGE;
    MemoryBlock* src = nullptr;
    MemoryBlock* dst = nullptr;
    if (ErrorCode err = stdlib::FindMemBlock(&srcId, &src)) return err;
    if (ErrorCode err = stdlib::FindMemBlock(&dstId, &dst)) return err;
    if (!MemRangeFits(src->size, srcOffset, length) || !MemRangeFits(dst->size, dstOffset, length))
        return ERR_MEMRANGE;
    // Two blocks may wrap the same memory: memmove copies as if through a
    // temporary buffer.
    std::memmove(dst->data + dstOffset, src->data + srcOffset, size_t(length));
    return 0;
}

uint32_t CmdReadMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    int64_t length = 0, offset = 0;
    if (!Int64Arg(L, 3, &length)) return ERR_WRONGUSAGE;
    const bool offsetOk = OptInt64Arg(L, 4, &offset);
    if (length < 1) return 0;
    if (!offsetOk || offset < 0) return ERR_WRONGUSAGE;
    stdlib::dos::FileObject* file = nullptr;
    if (ErrorCode err = FindFileArg(L, 1, &file)) return err;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindBlockArg(L, 2, &block)) return err;
    if (file->access == stdlib::dos::kAccessWrite) return ERR_WRITEONLY;
    if (!MemRangeFits(block->size, offset, length)) return ERR_MEMRANGE;
    if (kernel::FileRead(file->stream, block->data + offset, size_t(length)) != size_t(length)) return ERR_READ;
    return 0;
}

uint32_t CmdWriteMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    int64_t length = 0, offset = 0;
    if (!Int64Arg(L, 3, &length)) return ERR_WRONGUSAGE;
    const bool offsetOk = OptInt64Arg(L, 4, &offset);
    if (length < 1) return 0;
    if (!offsetOk || offset < 0) return ERR_WRONGUSAGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindBlockArg(L, 2, &block)) return err;
    stdlib::dos::FileObject* file = nullptr;
    if (ErrorCode err = FindFileArg(L, 1, &file)) return err;
    if (file->access == stdlib::dos::kAccessRead) return ERR_READONLY;
    if (!MemRangeFits(block->size, offset, length)) return ERR_MEMRANGE;
    if (kernel::FileWrite(file->stream, block->data + offset, size_t(length)) != size_t(length)) return ERR_WRITE;
    return 0;
}

uint32_t CmdDumpMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    int64_t length = 0, offset = 0;
    if (!OptInt64Arg(L, 2, &length) || !OptInt64Arg(L, 3, &offset)) return ERR_WRONGUSAGE;
    if (offset < 0) return ERR_WRONGUSAGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindBlockArg(L, 1, &block)) return err;
    if (length < 1) {
        if (block->size == 0) return ERR_WRONGUSAGE;
        length = block->size;
    }
    if (!MemRangeFits(block->size, offset, length)) return ERR_MEMRANGE;
    // Printed a slice at a time so a large block needs no large text.
    constexpr int64_t kSlice = 16 * 4096;
    for (int64_t done = 0; done < length; done += kSlice) {
        const int64_t n = std::min(kSlice, length - done);
        const std::string text = stdlib::MemDumpText(block->data + offset + done, size_t(n), uint64_t(offset + done));
        kernel::ConsolePrintf("%s", text.c_str());
    }
    return 0;
}

uint32_t CmdTableToMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    vm::CheckTable(L, 1);
    const kernel::ObjectID id = IdArg(L, 2);
    const int32_t type = int32_t(IntArg(L, 3));
    const int options = OptionsArg(L, 4);
    int64_t offset = 0;
    const bool offsetOk = Option64(L, options, "offset", &offset);
    const bool bigEndian = Option(L, options, "endianswitch", 0) != 0;
    if (!offsetOk || offset < 0) return ERR_WRONGUSAGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = stdlib::FindMemBlock(&id, &block)) return err;
    const uint32_t width = stdlib::MemElementWidth(type);
    if (width == 0 || type == stdlib::kMemString) return ERR_WRONGUSAGE;
    if (block->size != 0 && int64_t(block->size) < offset) return ERR_MEMRANGE;
    for (int64_t i = 0; i < INT32_MAX; ++i) {
        vm::RawGetIndex(L, 1, int(i));
        const int vtype = vm::GetValueType(L, -1);
        if (vtype == vm::TYPE_NIL) {
            vm::SetStackTop(L, -2);
            break;
        }
        const double value = vm::IsNumber(L, -1) ? vm::GetNumberAt(L, -1) : 0;
        vm::SetStackTop(L, -2);
        const int64_t at = offset + i * int64_t(width);
        if (!MemRangeFits(block->size, at, width)) return ERR_MEMRANGE;
        stdlib::WriteMemElement(block->data + at, type, value, !bigEndian);
    }
    return 0;
}

uint32_t CmdMemToTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const kernel::ObjectID id = IdArg(L, 1);
    const int32_t type = int32_t(IntArg(L, 2));
    const int options = OptionsArg(L, 3);
    int64_t items = 0, offset = 0;
    const bool rangeOk = Option64(L, options, "items", &items) && Option64(L, options, "offset", &offset);
    const bool bigEndian = Option(L, options, "endianswitch", 0) != 0;
    const bool isSigned = Option(L, options, "signed", 0) != 0;
    if (!rangeOk || offset < 0) return ERR_WRONGUSAGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = stdlib::FindMemBlock(&id, &block)) return err;
    const uint32_t width = stdlib::MemElementWidth(type);
    if (width == 0 || type == stdlib::kMemString) return ERR_WRONGUSAGE;
    if (items == 0) {
        items = block->size / width;
        if (items == 0) return ERR_WRONGUSAGE;
    }
    // A table's keys are 32-bit: more items than that cannot be stored.
    if (items > int64_t(INT32_MAX)) return ERR_MEMRANGE;
    if (items > 0 && !MemRangeFits(block->size, offset, items * int64_t(width))) return ERR_MEMRANGE;
    vm::NewTable(L);
    for (int64_t i = 0; i < items; ++i) {
        vm::PushNumber(L, stdlib::ReadMemElement(block->data + offset + i * width, type, !bigEndian, isSigned));
        vm::RawSetIndex(L, -2, int(i));
    }
    return 1;
}

}  // namespace tb::libs
