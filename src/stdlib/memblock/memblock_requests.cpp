/*
 * Carries out typed requests on memory blocks: a function rejects bad flags and numbers, finds the
 * block with FindMemBlock, compares the range with the block's size, and only then forms an
 * address and moves bytes. Element access, fills and dumps go to the raw-memory helpers, which
 * check no ranges, so the checks here are the only guard. What MemPointer, Peek and MemToTable
 * hand out points into the block itself and is valid only while those bytes exist. Most failures
 * leave the block untouched, but a transfer that stops midway does not roll back.
 */
#include "stdlib/memblock/memblock_requests.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/stream.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/memblock/memory_access.h"

namespace tb::stdlib {

namespace {

// Data items are released first, because their list hangs off the record that DestroyMemBlock
// deletes. An empty callback or an empty list skips the release.
void FreeBlock(MemoryBlock* block, const FreeBlockData& freeData) {
    if (freeData && block->header.data) freeData(block->header.data);
    block->header.data = nullptr;
    DestroyMemBlock(block);
}

}  // namespace

// The bounds are tested before the cast because converting an out-of-range double to an integer is
// undefined. -2^63 is a valid int64_t and passes; 2^63 is one past the largest and fails, hence
// the uneven comparisons. On failure *out keeps its old value.
bool Int64Of(double v, int64_t* out) {
    if (std::isnan(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0) return false;
    *out = int64_t(v);
    return true;
}

ErrorCode AllocMem(const NewBlockRequest& r, const FreeBlockData& freeData, MemoryBlock** out) {
    *out = nullptr;
    // Size 0 would make an owned block over no memory at all.
    if (!r.sizeOk || (!r.borrowed && r.size == 0)) return ERR_WRONGUSAGE;
    // The number may already belong to a block, which the new one replaces. This runs after the
    // size check, so a rejected request leaves the old block alone; once past it, the old block is
    // gone even if the allocation then fails.
    if (!r.automatic) {
        const kernel::ObjectID oid{r.id, nullptr};
        MemoryBlock* old = nullptr;
        if (FindMemBlock(&oid, &old) == 0) FreeBlock(old, freeData);
    }
    const int32_t id = r.automatic ? 0 : r.id;
    if (r.borrowed) return CreateBorrowedMemBlock(id, r.borrowed, r.size, out);
    return CreateMemBlock(id, r.size, out);
}

ErrorCode FreeMem(const kernel::ObjectID& id, const FreeBlockData& freeData) {
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&id, &block)) return err;
    FreeBlock(block, freeData);
    return ERR_NONE;
}

// The head is read again on each pass, since FreeBlock unlinks the block it was given and thereby
// moves the head on. The cast needs header to stay the first member of MemoryBlock.
void FreeAllMemBlocks(const FreeBlockData& freeData) {
    kernel::ObjectHeader** head = MemBlockListHead();
    while (*head) FreeBlock(reinterpret_cast<MemoryBlock*>(*head), freeData);
}

ErrorCode MemPointer(const MemPointerRequest& r, uint8_t** out) {
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&r.id, &block)) return err;
    if (!r.offsetOk) return ERR_WRONGUSAGE;
    // The pointer must address a byte of the block, so an offset equal to the size is refused:
    // with 16 bytes, 15 passes and 16 fails. An open-ended block takes any offset from 0 up.
    if (r.offset < 0 || (block->size != 0 && r.offset >= int64_t(block->size))) return ERR_WRONGUSAGE;
    *out = block->data + r.offset;
    return ERR_NONE;
}

ErrorCode Peek(const PeekRequest& r, PeekResult* out) {
    // A bad offset is reported before the lookup, so it gives ERR_MEMRANGE even when the block
    // does not exist. MemPointer does it the other way round.
    if (!r.offsetOk || r.offset < 0) return ERR_MEMRANGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&r.id, &block)) return err;
    const int64_t offset = r.offset;
    // Addresses are formed only once the range is checked.
    auto at = [block, offset] { return block->data + offset; };
    if (r.type == kMemString) {
        out->isString = true;
        if (r.fourth < 0) return ERR_WRONGUSAGE;
        if (r.fourth == 0) {
            // Beyond rejecting the offset, this keeps the subtraction below at 1 or more, so the
            // limit cannot wrap to a huge size.
            if (block->size != 0 && offset >= int64_t(block->size)) return ERR_MEMRANGE;
            const uint8_t* p = at();
            // With 100 bytes and offset 90 the scan may cover 10 bytes. In an open-ended block
            // only the first unprintable byte stops it.
            const size_t limit = block->size ? size_t(block->size - offset) : SIZE_MAX;
            out->bytes = std::string_view(reinterpret_cast<const char*>(p), PrintableRunLength(p, limit));
            return ERR_NONE;
        }
        // An explicit length returns the bytes as they are, zero bytes included; no printable test
        // is made.
        if (!MemRangeFits(block->size, offset, r.fourth)) return ERR_MEMRANGE;
        out->bytes = std::string_view(reinterpret_cast<const char*>(at()), size_t(r.fourth));
        return ERR_NONE;
    }
    const uint32_t width = MemElementWidth(r.type);
    if (width == 0) return ERR_WRONGUSAGE;
    if (!MemRangeFits(block->size, offset, width)) return ERR_MEMRANGE;
    // For numbers the fourth value selects the byte order, and integers are read unsigned: a byte
    // 0xFF gives 255.
    out->number = ReadMemElement(at(), r.type, r.fourth != 0, false);
    return ERR_NONE;
}

ErrorCode Poke(const PokeRequest& r) {
    if (!r.offsetOk || r.offset < 0) return ERR_MEMRANGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&r.id, &block)) return err;
    if (r.type == kMemString) {
        const size_t length = r.text.size();
        // The extra byte is for the terminating zero. Four characters at offset 12 of a 16-byte
        // block need 5 bytes and fail; at offset 11 they fit exactly.
        if (!MemRangeFits(block->size, r.offset, int64_t(length) + 1)) return ERR_MEMRANGE;
        uint8_t* p = block->data + r.offset;
        // An empty text may carry a null data pointer, which memcpy must not be given even for 0
        // bytes. Only the zero byte is then stored.
        if (length) std::memcpy(p, r.text.data(), length);
        p[length] = 0;
        return ERR_NONE;
    }
    const uint32_t width = MemElementWidth(r.type);
    if (width == 0) return ERR_WRONGUSAGE;
    if (!MemRangeFits(block->size, r.offset, width)) return ERR_MEMRANGE;
    WriteMemElement(block->data + r.offset, r.type, r.value, r.littleEndian);
    return ERR_NONE;
}

ErrorCode FillMem(const FillMemRequest& r) {
    if (!r.lengthOk) return ERR_WRONGUSAGE;
    // Nothing to fill counts as success, before the offset or the block is looked at.
    if (r.length < 1) return ERR_NONE;
    if (!r.offsetOk || r.offset < 0) return ERR_MEMRANGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&r.id, &block)) return err;
    if (!MemRangeFits(block->size, r.offset, r.length)) return ERR_MEMRANGE;
    switch (r.type) {
    case kMemByte: break;
    case kMemShort:
        // Length and offset must both be whole units, counted from the block's start and not from
        // the machine address. Length 6 at offset 2 is valid for SHORT, but fails the INTEGER test
        // below.
        if (r.length % 2 || r.offset % 2) return ERR_WRONGUSAGE;
        break;
    case kMemInteger:
        if (r.length % 4 || r.offset % 4) return ERR_WRONGUSAGE;
        break;
    default: return ERR_WRONGUSAGE;
    }
    FillMemUnits(block->data + r.offset, size_t(r.length), r.type, r.value);
    return ERR_NONE;
}

ErrorCode CopyMem(const CopyMemRequest& r) {
    if (!r.lengthOk) return ERR_WRONGUSAGE;
    if (r.length < 1) return ERR_NONE;
    if (!r.offsetsOk || r.sourceOffset < 0 || r.destOffset < 0) return ERR_MEMRANGE;
    // Compares the two identifiers as given, before any lookup; it does not compare the memory
    // behind them.
    if (r.source.id == r.dest.id && r.source.handle == r.dest.handle) return ERR_WRONGUSAGE;
    MemoryBlock* src = nullptr;
    MemoryBlock* dst = nullptr;
    if (ErrorCode err = FindMemBlock(&r.source, &src)) return err;
    if (ErrorCode err = FindMemBlock(&r.dest, &dst)) return err;
    if (!MemRangeFits(src->size, r.sourceOffset, r.length) || !MemRangeFits(dst->size, r.destOffset, r.length))
        return ERR_MEMRANGE;
    // Two blocks may wrap the same memory: memmove copies as if through a
    // temporary buffer.
    std::memmove(dst->data + r.destOffset, src->data + r.sourceOffset, size_t(r.length));
    return ERR_NONE;
}

ErrorCode ReadMemFromFile(const FileTransferRequest& r) {
    if (!r.lengthOk) return ERR_WRONGUSAGE;
    if (r.length < 1) return ERR_NONE;
    if (!r.offsetOk || r.offset < 0) return ERR_WRONGUSAGE;
    dos::FileObject* file = nullptr;
    if (ErrorCode err = dos::FindFileObject(&r.file, &file)) return err;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&r.block, &block)) return err;
    // The access mode is tested before the range, so a file opened only for writing gives
    // ERR_WRITEONLY whatever the offset and length are.
    if (file->access == dos::kAccessWrite) return ERR_WRITEONLY;
    if (!MemRangeFits(block->size, r.offset, r.length)) return ERR_MEMRANGE;
    // A short count is a failure, not a partial success: 60 bytes read of 100 asked for gives
    // ERR_READ.
    if (platform::FileRead(file->stream, block->data + r.offset, size_t(r.length)) != size_t(r.length)) return ERR_READ;
    return ERR_NONE;
}

ErrorCode WriteMemToFile(const FileTransferRequest& r) {
    if (!r.lengthOk) return ERR_WRONGUSAGE;
    if (r.length < 1) return ERR_NONE;
    if (!r.offsetOk || r.offset < 0) return ERR_WRONGUSAGE;
    MemoryBlock* block = nullptr;
    // The block is looked up before the file here, while ReadMemFromFile starts with the file. The
    // order decides which error is returned when both are missing.
    if (ErrorCode err = FindMemBlock(&r.block, &block)) return err;
    dos::FileObject* file = nullptr;
    if (ErrorCode err = dos::FindFileObject(&r.file, &file)) return err;
    if (file->access == dos::kAccessRead) return ERR_READONLY;
    if (!MemRangeFits(block->size, r.offset, r.length)) return ERR_MEMRANGE;
    if (platform::FileWrite(file->stream, block->data + r.offset, size_t(r.length)) != size_t(r.length))
        return ERR_WRITE;
    return ERR_NONE;
}

ErrorCode DumpMem(const DumpMemRequest& r) {
    if (!r.rangeOk || r.offset < 0) return ERR_WRONGUSAGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&r.id, &block)) return err;
    int64_t length = r.length;
    if (length < 1) {
        // An open-ended block has no size to stand in for the omitted length.
        if (block->size == 0) return ERR_WRONGUSAGE;
        length = block->size;
    }
    if (!MemRangeFits(block->size, r.offset, length)) return ERR_MEMRANGE;
    // Printed a slice at a time so a large block needs no large text.
    constexpr int64_t kSlice = 16 * 4096;
    // A slice is 65536 bytes, a multiple of 16, so each slice begins on a new dump line and the
    // output reads as one dump. 65552 bytes are printed as 65536 and then 16.
    for (int64_t done = 0; done < length; done += kSlice) {
        const int64_t n = std::min(kSlice, length - done);
        const std::string text = MemDumpText(block->data + r.offset + done, size_t(n), uint64_t(r.offset + done));
        // The text goes through "%s" because dumped bytes may include percent signs, which must
        // not be taken as a format.
        kernel::ConsolePrintf("%s", text.c_str());
    }
    return ERR_NONE;
}

ErrorCode TableToMem(const TableToMemRequest& r) {
    if (!r.offsetOk || r.offset < 0) return ERR_WRONGUSAGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&r.id, &block)) return err;
    const uint32_t width = MemElementWidth(r.type);
    if (width == 0 || r.type == kMemString) return ERR_WRONGUSAGE;
    // Catches an offset beyond the end even when there are no values and the loop never runs. An
    // offset equal to the size passes here, and then only an empty list succeeds.
    if (block->size != 0 && int64_t(block->size) < r.offset) return ERR_MEMRANGE;
    for (size_t i = 0; i < r.values.size(); ++i) {
        const int64_t at = r.offset + int64_t(i) * int64_t(width);
        // Checked per element, so those before the first that does not fit stay written: three
        // INTEGERs into a 10-byte block store two and then return ERR_MEMRANGE.
        if (!MemRangeFits(block->size, at, width)) return ERR_MEMRANGE;
        WriteMemElement(block->data + at, r.type, r.values[i], !r.bigEndian);
    }
    return ERR_NONE;
}

// The index is not checked; i must lie in 0 .. items - 1, the range MemToTable has verified.
double MemElements::At(int64_t i) const { return ReadMemElement(data + i * width, type, littleEndian, isSigned); }

ErrorCode MemToTable(const MemToTableRequest& r, MemElements* out) {
    if (!r.rangeOk || r.offset < 0) return ERR_WRONGUSAGE;
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&r.id, &block)) return err;
    const uint32_t width = MemElementWidth(r.type);
    if (width == 0 || r.type == kMemString) return ERR_WRONGUSAGE;
    int64_t items = r.items;
    if (items == 0) {
        // Only whole elements count: 10 bytes hold 2 INTEGERs. The result is 0 for an open-ended
        // block or one smaller than an element, and both are refused.
        items = block->size / width;
        if (items == 0) return ERR_WRONGUSAGE;
    }
    // A table's keys are 32-bit: more items than that cannot be stored.
    if (items > int64_t(INT32_MAX)) return ERR_MEMRANGE;
    // The limit above keeps items * width far inside 64 bits. A negative count skips this check
    // and yields 0 elements.
    if (items > 0 && !MemRangeFits(block->size, r.offset, items * int64_t(width))) return ERR_MEMRANGE;
    *out = MemElements{block->data + r.offset, std::max<int64_t>(items, 0), width, r.type, !r.bigEndian, r.isSigned};
    return ERR_NONE;
}

}  // namespace tb::stdlib
