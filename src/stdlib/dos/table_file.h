// Table files ("TBT0") and function files ("TBF0" raw, "TBF1" Base64):
// the byte formats, read and written at the current position of a stream.
// The machine side (walking script tables, dumping and loading functions)
// is the VM's (vm/table_walk.h); here values are plain data.
//
//   table   "TBT0" entries 0
//   entry   key item, value item
//   item    2 + big-endian double | 3 + big-endian u32 length + bytes |
//           4 + entries 0 (values only) | 5 + function data (values only)
//   function data, raw:    big-endian u32 N, then N chunk bytes
//   function data, Base64: N as "%.8lx", then N characters of Base64 text
//                          with byte 10 after every 72 characters
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error_codes.h"
#include "common/table_tree.h"
#include "platform/files/stream.h"

namespace tb::stdlib::dos {

// String keys longer than this cannot be read back, so they are refused
// when a table is written too.
inline constexpr size_t kMaxTableKeyLength = 256;
// Nesting deeper than this is refused when reading (a crafted file would
// otherwise exhaust the stack) and when writing.
inline constexpr int kMaxTableDepth = 200;

using TableValue = TableItem;
using TableData = TableTree;

// The first write error ends the table (ERR_WRITE); bytes written stay.
ErrorCode WriteTableFile(platform::FileHandle* fh, const TableData& table, bool base64);
ErrorCode WriteFunctionFile(platform::FileHandle* fh, const std::string& chunk, bool base64);

// A walked script table (vm::WalkTable) as a table file: the magic, then
// the steps as they come. The first write error, a key the format refuses
// (ERR_WRONGUSAGE), a function that could not be dumped (after its tag and
// placeholder) and the walk's own stop end it with that error; what was
// written before stays in the file.
ErrorCode WriteTableWalk(platform::FileHandle* fh, const std::vector<TableStep>& steps, bool base64);
// A function file of a dumped function. When the dump failed (dumpError),
// the magic and the length placeholder are written and dumpError returned.
ErrorCode WriteDumpedFunction(platform::FileHandle* fh, const std::string& chunk, ErrorCode dumpError, bool base64);

// ERR_READTABLE when "TBT0" is missing, a tag is unknown or the nesting is
// too deep; ERR_WRONGUSAGE for a key longer than 256 bytes; ERR_READ for a
// short read; ERR_BADBASE64. A function entry may be in either form: the
// raw form's chunk starts with byte 27, never a hex digit, so the first
// eight bytes tell them apart.
ErrorCode ReadTableFile(platform::FileHandle* fh, TableData* out);
// ERR_READFUNC when neither "TBF0" nor "TBF1" is found.
ErrorCode ReadFunctionFile(platform::FileHandle* fh, std::string* chunk);

}  // namespace tb::stdlib::dos
