// The memblock library's commands.
#include <cstring>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/memblock/memblock_bindings.h"
#include "libs/support/arg_readers.h"
#include "libs/support/object_data.h"
#include "stdlib/math/int_conversions.h"
#include "stdlib/memblock/memblock_requests.h"
#include "stdlib/memblock/memory_access.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

using stdlib::Int64Of;
using stdlib::MemoryBlock;

// Offsets and lengths are read as 64-bit integers (truncated toward zero),
// never clamped to 32 bits: a value past a block's end must fail the range
// check, not land on its last byte.
bool Int64Arg(vm::ScriptState* L, int idx, int64_t* out) { return Int64Of(vm::CheckNumber(L, idx), out); }

// Only a missing argument reads as 0 here. An explicit nil still goes to Int64Arg and its number
// check, unlike in OptionsArg, where nil counts as absent.
bool OptInt64Arg(vm::ScriptState* L, int idx, int64_t* out) {
    if (vm::GetValueType(L, idx) == vm::TYPE_NONE) {
        *out = 0;
        return true;
    }
    return Int64Arg(L, idx, out);
}

// The size argument of the allocating commands: 0 to 2^32 - 1 (a block's
// size is 32 bits); NaN, negative and larger sizes are refused.
bool SizeArg(vm::ScriptState* L, int idx, uint32_t* size) {
    int64_t v = 0;
    // The conversion runs first, so v is compared only once it holds a real result. 4294967295
    // passes and 4294967296 is refused; without the upper check the cast below would wrap it to 0.
    if (!Int64Arg(L, idx, &v) || v < 0 || v > int64_t(UINT32_MAX)) return false;
    *size = uint32_t(v);
    return true;
}

// The options table of TableToMem and MemToTable: absent or nil reads as
// empty.
int OptionsArg(vm::ScriptState* L, int idx) {
    // The result is a stack index, with 0 meaning that there is no table. Option and Option64 test
    // for that 0 before they look up a field.
    const int type = vm::GetValueType(L, idx);
    if (type == vm::TYPE_NONE || type == vm::TYPE_NIL) return 0;
    vm::CheckTable(L, idx);
    return idx;
}

// Without an options table the default comes back unchanged.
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

// Shared end of both allocating commands, which fill in the size and any borrowed pointer first. A
// nil id in argument 1 asks for an automatic one: the block's handle is then pushed and 1 is
// returned as the number of results. With an id chosen by the script nothing is pushed and 0 is
// returned. The same return value carries the error code when the allocation fails.
uint32_t NewBlock(vm::ScriptState* L, stdlib::NewBlockRequest* r) {
    kernel::OptionalID id;
    kernel::GetOptionalIDArg(&id, L, 1);
    r->automatic = id.wasNil != 0;
    r->id = id.wasNil ? 0 : id.id;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = stdlib::AllocMem(*r, ObjectDataFreer(L), &block)) return err;
    if (!r->automatic) return 0;
    vm::PushPointer(L, block->header.handle);
    return 1;
}

}  // namespace

uint32_t CmdAllocMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    stdlib::NewBlockRequest r;
    r.sizeOk = SizeArg(L, 2, &r.size);
    // SizeArg accepts 0 because CmdAllocMemFromPointer shares it and lets an empty size through,
    // so the zero check for fresh memory has to stand here.
    if (!r.sizeOk || r.size == 0) return ERR_WRONGUSAGE;
    return NewBlock(L, &r);
}

uint32_t CmdAllocMemFromPointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    stdlib::NewBlockRequest r;
    r.borrowed = vm::CheckPointer(L, 2);
    r.sizeOk = SizeArg(L, 3, &r.size);
    if (!r.sizeOk) return ERR_WRONGUSAGE;
    return NewBlock(L, &r);
}

uint32_t CmdFreeMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return stdlib::FreeMem(IdArg(L, 1), ObjectDataFreer(L));
}

uint32_t CmdGetMemPointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    stdlib::MemPointerRequest r;
    r.id = IdArg(L, 1);
    // A failed conversion is only recorded in offsetOk. MemPointer receives the flag with the
    // request, and no pointer is pushed if it returns an error.
    r.offsetOk = OptInt64Arg(L, 2, &r.offset);
    uint8_t* p = nullptr;
    if (ErrorCode err = stdlib::MemPointer(r, &p)) return err;
    vm::PushPointer(L, p);
    return 1;
}

uint32_t CmdPeek(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    stdlib::PeekRequest r;
    r.offsetOk = Int64Arg(L, 2, &r.offset);
    r.type = int32_t(OptIntArg(L, 3, stdlib::kMemInteger));
    // A string's length in 64 bits (NaN: -1, refused as a length), else the
    // byte-order flag.
    if (r.type == stdlib::kMemString) {
        if (!OptInt64Arg(L, 4, &r.fourth)) r.fourth = -1;
    } else {
        r.fourth = OptIntArg(L, 4, 0);
    }
    // The block argument is read only when the offset is usable. Otherwise Peek gets the request
    // with its id unset, so the offset is dealt with before the id is even looked at.
    if (r.offsetOk && r.offset >= 0) r.id = IdArg(L, 1);
    stdlib::PeekResult got;
    if (ErrorCode err = stdlib::Peek(r, &got)) return err;
    if (got.isString) {
        // The length is passed along, so zero bytes inside the block's data do not cut the string
        // short.
        vm::PushBytes(L, got.bytes.data(), got.bytes.size());
    } else {
        vm::PushNumber(L, got.number);
    }
    return 1;
}

uint32_t CmdPoke(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    stdlib::PokeRequest r;
    r.offsetOk = Int64Arg(L, 2, &r.offset);
    r.type = int32_t(OptIntArg(L, 4, stdlib::kMemInteger));
    r.littleEndian = OptIntArg(L, 5, 0) != 0;
    // A bad offset ends the command before the block id and the value are read, which fixes the
    // error a script sees when several arguments are wrong.
    if (!r.offsetOk || r.offset < 0) return ERR_MEMRANGE;
    r.id = IdArg(L, 1);
    if (r.type == stdlib::kMemString) {
        size_t length = 0;
        const char* s = vm::CheckString(L, 3, &length);
        // The view does not copy the text. The script string must stay on the stack at index 3
        // until Poke has returned.
        r.text = std::string_view(s, length);
    } else {
        r.value = vm::CheckNumber(L, 3);
    }
    return stdlib::Poke(r);
}

uint32_t CmdFillMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    stdlib::FillMemRequest r;
    r.value = stdlib::BitsOf(vm::CheckNumber(L, 2));
    r.lengthOk = Int64Arg(L, 3, &r.length);
    if (!r.lengthOk) return ERR_WRONGUSAGE;
    r.offsetOk = OptInt64Arg(L, 4, &r.offset);
    r.type = int32_t(OptIntArg(L, 5, stdlib::kMemByte));
    // As in CmdPeek, the id is read only if length and offset can be used; a length of 0 or less
    // reaches FillMem without one.
    if (r.length >= 1 && r.offsetOk && r.offset >= 0) r.id = IdArg(L, 1);
    return stdlib::FillMem(r);
}

uint32_t CmdCopyMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    stdlib::CopyMemRequest r;
    r.source = IdArg(L, 1);
    r.dest = IdArg(L, 2);
    r.lengthOk = Int64Arg(L, 3, &r.length);
    if (!r.lengthOk) return ERR_WRONGUSAGE;
    // One flag covers both offsets. If argument 4 does not convert, argument 5 is not read at all.
    r.offsetsOk = OptInt64Arg(L, 4, &r.sourceOffset) && OptInt64Arg(L, 5, &r.destOffset);
    return stdlib::CopyMem(r);
}

namespace {

// ReadMem and WriteMem: (file, block, length, [offset]).
stdlib::FileTransferRequest ReadTransferArgs(vm::ScriptState* L, bool blockFirst) {
    // Each early return leaves the ids unset and relies on lengthOk, offsetOk or the values
    // themselves to tell the file transfer why. blockFirst sets only the order in which the two
    // ids are read, and so which one is met first when both are bad: CmdWriteMem reads the block
    // first, CmdReadMem the file.
    stdlib::FileTransferRequest r;
    r.lengthOk = Int64Arg(L, 3, &r.length);
    if (!r.lengthOk) return r;
    r.offsetOk = OptInt64Arg(L, 4, &r.offset);
    if (r.length < 1 || !r.offsetOk || r.offset < 0) return r;
    if (blockFirst) r.block = IdArg(L, 2);
    r.file = IdArg(L, 1);
    if (!blockFirst) r.block = IdArg(L, 2);
    return r;
}

}  // namespace

uint32_t CmdReadMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    return stdlib::ReadMemFromFile(ReadTransferArgs(L, false));
}

uint32_t CmdWriteMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    return stdlib::WriteMemToFile(ReadTransferArgs(L, true));
}

uint32_t CmdDumpMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    stdlib::DumpMemRequest r;
    r.rangeOk = OptInt64Arg(L, 2, &r.length) && OptInt64Arg(L, 3, &r.offset);
    // The length is argument 2 and the offset argument 3. Both must convert, and the offset must
    // not be negative, before the id is read.
    if (r.rangeOk && r.offset >= 0) r.id = IdArg(L, 1);
    return stdlib::DumpMem(r);
}

uint32_t CmdTableToMem(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    vm::CheckTable(L, 1);
    stdlib::TableToMemRequest r;
    r.id = IdArg(L, 2);
    r.type = int32_t(IntArg(L, 3));
    const int options = OptionsArg(L, 4);
    r.offsetOk = Option64(L, options, "offset", &r.offset);
    r.bigEndian = Option(L, options, "endianswitch", 0) != 0;
    // Reading starts at key 0 and stops at the first nil, so a table with 5 at key 0, 6 at key 1
    // and 8 at key 3 yields just 5 and 6.
    for (int64_t i = 0; i < INT32_MAX; ++i) {
        vm::RawGetIndex(L, 1, int(i));
        const bool nil = vm::GetValueType(L, -1) == vm::TYPE_NIL;
        // An entry that is not a number is stored as 0 instead of being skipped, which keeps later
        // entries at their positions.
        if (!nil) r.values.push_back(vm::IsNumber(L, -1) ? vm::GetNumberAt(L, -1) : 0);
        // Pops the fetched entry. Without it the stack would grow by one value per element.
        vm::SetStackTop(L, -2);
        if (nil) break;
    }
    return stdlib::TableToMem(r);
}

uint32_t CmdMemToTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    stdlib::MemToTableRequest r;
    r.id = IdArg(L, 1);
    r.type = int32_t(IntArg(L, 2));
    const int options = OptionsArg(L, 3);
    r.rangeOk = Option64(L, options, "items", &r.items) && Option64(L, options, "offset", &r.offset);
    r.bigEndian = Option(L, options, "endianswitch", 0) != 0;
    r.isSigned = Option(L, options, "signed", 0) != 0;
    stdlib::MemElements elements;
    // The table is created only after the elements have been obtained, so a failure leaves nothing
    // half-built on the stack.
    if (ErrorCode err = stdlib::MemToTable(r, &elements)) return err;
    vm::NewTable(L);
    for (int64_t i = 0; i < elements.items; ++i) {
        vm::PushNumber(L, elements.At(i));
        // The table lies just below the pushed number, hence -2. Keys start at 0, so three items
        // fill keys 0, 1 and 2, the same layout that CmdTableToMem reads.
        vm::RawSetIndex(L, -2, int(i));
    }
    return 1;
}

}  // namespace tb::libs
