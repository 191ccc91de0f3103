/*
 * Answers attribute queries on memory blocks: the block is looked up first, so a lookup error
 * comes before ERR_UNKNOWNATTR, and only the size is served, as a double.
 */
#include "stdlib/memblock/memblock_attributes.h"

#include "common/error_codes.h"
#include "scene/records/attribute_numbers.h"
#include "stdlib/memblock/memory_blocks.h"

namespace tb::stdlib {

ErrorCode MemBlockAttribute(const display::RecordAttributeRequest& request, display::AttributeAnswer* answer) {
    MemoryBlock* block = nullptr;
    if (ErrorCode err = FindMemBlock(&request.id, &block)) return err;
    if (request.attribute != display::ATTRSIZE) return ERR_UNKNOWNATTR;
    answer->values.emplace_back(double(block->size));
    return ERR_NONE;
}

}  // namespace tb::stdlib
