/*
 * Writes and reads nested tables and function chunks as a stream of tagged items. PutEntries and
 * PutItem call each other to write a tree, GetEntries and GetItem mirror them for reading, and
 * both pairs carry the nesting depth along. WriteTableWalk writes the same format from a flat list
 * of steps instead of a tree. Nothing here seeks, so each reader must take exactly the bytes of
 * its item for the next tag to line up. The first error is handed up through the recursion at
 * once.
 */
#include "stdlib/dos/table_file.h"

#include <cstdio>
#include <cstring>

#include "common/byteorder.h"
#include "common/error_codes.h"
#include "stdlib/dos/checksums.h"
#include "stdlib/dos/file_objects.h"

namespace tb::stdlib::dos {

namespace {

// A key item. A key that is no number or string, or a string key longer
// than kMaxTableKeyLength, gives ERR_WRONGUSAGE and writes nothing.
ErrorCode WriteTableKey(platform::FileHandle* fh, const TableValue& key);

ErrorCode PutRaw(platform::FileHandle* fh, const void* p, size_t n) { return WriteBinaryValue(fh, p, true, n, false); }
ErrorCode PutTag(platform::FileHandle* fh, uint8_t tag) { return PutRaw(fh, &tag, 1); }
ErrorCode PutU32(platform::FileHandle* fh, uint32_t v) { return WriteBinaryValue(fh, &v, false, 4, false); }
ErrorCode PutDouble(platform::FileHandle* fh, double v) { return WriteBinaryValue(fh, &v, false, 8, false); }

ErrorCode PutFunction(platform::FileHandle* fh, const std::string* function, bool base64) {
    if (!function) {
        // With no function the length field is still filled, with zero bytes as wide as the form's
        // length: 8 for Base64, 4 for raw. Zero bytes are not hex digits, and a raw length of 0 is
        // below 4, so GetAnyFunction refuses the entry in either form.
        static constexpr char kPlaceholder[8] = {};
        return PutRaw(fh, kPlaceholder, base64 ? 8 : 4);
    }
    const std::string& chunk = *function;
    if (!base64) {
        if (ErrorCode err = PutU32(fh, uint32_t(chunk.size()))) return err;
        return PutRaw(fh, chunk.data(), chunk.size());
    }
    const std::string text = Base64Encode(chunk.data(), chunk.size(), true);
    char length[16];
    // The length counts the characters of the encoded text, not the bytes of the chunk: 40
    // characters are written as "00000028".
    std::snprintf(length, sizeof length, "%.8lx", static_cast<unsigned long>(text.size() & 0xFFFFFFFFu));
    if (ErrorCode err = PutRaw(fh, length, 8)) return err;
    return PutRaw(fh, text.data(), text.size());
}

ErrorCode PutItem(platform::FileHandle* fh, const TableValue& v, bool base64, int depth);

ErrorCode PutEntries(platform::FileHandle* fh, const TableData& t, bool base64, int depth) {
    // The outermost table has depth 0, so 200 levels below it still pass and the next is refused.
    // By then the tag of the refused table is already in the file.
    if (depth > kMaxTableDepth) return ERR_WRONGUSAGE;
    for (const auto& [key, value] : t.entries) {
        if (ErrorCode err = WriteTableKey(fh, key)) return err;
        if (ErrorCode err = PutItem(fh, value, base64, depth)) return err;
    }
    return PutTag(fh, 0);
}

ErrorCode PutItem(platform::FileHandle* fh, const TableValue& v, bool base64, int depth) {
    // The kind is the tag byte itself, so the values of the enumeration are part of the file
    // format, and 0 has to stay free for the end of a table.
    if (ErrorCode err = PutTag(fh, v.kind)) return err;
    switch (v.kind) {
        case TableValue::kNumber:
            return PutDouble(fh, v.number);
        case TableValue::kString:
            // A longer string would not fit the 32-bit length, and a cut length would put the
            // reader out of step with all that follows.
            if (v.bytes.size() > UINT32_MAX) return ERR_WRONGUSAGE;
            if (ErrorCode err = PutU32(fh, uint32_t(v.bytes.size()))) return err;
            return PutRaw(fh, v.bytes.data(), v.bytes.size());
        case TableValue::kTable:
            return PutEntries(fh, *v.table, base64, depth + 1);
        case TableValue::kFunction:
            return PutFunction(fh, &v.bytes, base64);
    }
    return ERR_WRONGUSAGE;
}

ErrorCode GetTag(platform::FileHandle* fh, uint8_t* tag) { return ReadBinaryValue(fh, tag, true, 1, false); }
ErrorCode GetU32(platform::FileHandle* fh, uint32_t* v) { return ReadBinaryValue(fh, v, false, 4, false); }
ErrorCode GetDouble(platform::FileHandle* fh, double* v) { return ReadBinaryValue(fh, v, false, 8, false); }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

ErrorCode ParseHex8(const char* p, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        if (!IsHex(p[i])) return ERR_READFUNC;
        const char c = p[i];
        // IsHex has passed, so whatever lies above '9' is a letter, and | 0x20 makes it lower
        // case. "0000005A" gives 5, then 5 * 16 + 10 = 90.
        v = v << 4 | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    *out = v;
    return ERR_NONE;
}

ErrorCode GetBase64Body(platform::FileHandle* fh, uint32_t n, std::string* chunk) {
    std::string text;
    if (ErrorCode err = ReadExactly(fh, n, &text)) return err;
    return Base64Decode(text, chunk);
}

// Function data of either form (table entries).
ErrorCode GetAnyFunction(platform::FileHandle* fh, std::string* chunk) {
    // Both forms are taken to have at least eight bytes, so these can be read before the form is
    // known and none has to be put back.
    char head[8];
    if (ErrorCode err = ReadBinaryValue(fh, head, true, 8, false)) return err;
    uint32_t n;
    if (ParseHex8(head, &n) == 0) return GetBase64Body(fh, n, chunk);
    n = LoadBE32(reinterpret_cast<const uint8_t*>(head));
    // In the raw form the eight bytes are the length and the first four bytes of the chunk, which
    // is why a length below 4 is refused. A length of 10 leaves 6 bytes to read, joined to the 4
    // from head.
    if (n < 4) return ERR_READTABLE;
    std::string rest;
    if (ErrorCode err = ReadExactly(fh, n - 4, &rest)) return err;
    chunk->assign(head + 4, 4);
    chunk->append(rest);
    return ERR_NONE;
}

ErrorCode GetItem(platform::FileHandle* fh, uint8_t tag, bool isKey, int depth, TableValue* v);

ErrorCode GetEntries(platform::FileHandle* fh, int depth, TableData* t) {
    if (depth > kMaxTableDepth) return ERR_READTABLE;
    for (;;) {
        uint8_t tag;
        if (ErrorCode err = GetTag(fh, &tag)) return err;
        if (tag == 0) return ERR_NONE;
        std::pair<TableValue, TableValue> entry;
        if (ErrorCode err = GetItem(fh, tag, true, depth, &entry.first)) return err;
        // A 0 here, a key without a value, reaches the default case of GetItem and gives
        // ERR_READTABLE.
        if (ErrorCode err = GetTag(fh, &tag)) return err;
        if (ErrorCode err = GetItem(fh, tag, false, depth, &entry.second)) return err;
        t->entries.push_back(std::move(entry));
    }
}

ErrorCode GetItem(platform::FileHandle* fh, uint8_t tag, bool isKey, int depth, TableValue* v) {
    switch (tag) {
        case TableValue::kNumber:
            v->kind = TableValue::kNumber;
            return GetDouble(fh, &v->number);
        case TableValue::kString: {
            v->kind = TableValue::kString;
            uint32_t n;
            if (ErrorCode err = GetU32(fh, &n)) return err;
            // Checked before the bytes are read, so a damaged length cannot make a key read more
            // than 256 bytes.
            if (isKey && n > kMaxTableKeyLength) return ERR_WRONGUSAGE;
            return ReadExactly(fh, n, &v->bytes);
        }
        case TableValue::kTable:
            if (isKey) break;
            v->kind = TableValue::kTable;
            v->table = std::make_unique<TableData>();
            return GetEntries(fh, depth + 1, v->table.get());
        case TableValue::kFunction:
            if (isKey) break;
            v->kind = TableValue::kFunction;
            return GetAnyFunction(fh, &v->bytes);
        default:
            break;
    }
    return ERR_READTABLE;
}

ErrorCode WriteTableMagic(platform::FileHandle* fh) { return PutRaw(fh, "TBT0", 4); }

ErrorCode WriteFunctionMagic(platform::FileHandle* fh, bool base64) { return PutRaw(fh, base64 ? "TBF1" : "TBF0", 4); }

ErrorCode WriteTableKey(platform::FileHandle* fh, const TableValue& key) {
    if (key.kind != TableValue::kNumber && key.kind != TableValue::kString) return ERR_WRONGUSAGE;
    if (key.kind == TableValue::kString && key.bytes.size() > kMaxTableKeyLength) return ERR_WRONGUSAGE;
    return PutItem(fh, key, false, 0);
}

ErrorCode WriteTableValue(platform::FileHandle* fh, const TableValue& value, bool base64) {
    if (value.kind == TableValue::kTable && !value.table) return ERR_WRONGUSAGE;
    return PutItem(fh, value, base64, 0);
}

}  // namespace

ErrorCode WriteTableFile(platform::FileHandle* fh, const TableData& table, bool base64) {
    if (ErrorCode err = WriteTableMagic(fh)) return err;
    return PutEntries(fh, table, base64, 0);
}

ErrorCode WriteFunctionFile(platform::FileHandle* fh, const std::string& chunk, bool base64) {
    return WriteDumpedFunction(fh, chunk, ERR_NONE, base64);
}

ErrorCode WriteTableWalk(platform::FileHandle* fh, const std::vector<TableStep>& steps, bool base64) {
    if (ErrorCode err = WriteTableMagic(fh)) return err;
    // The closing 0 of the outermost table is written only when the steps end with a kClose;
    // unlike PutEntries, nothing here adds it.
    for (const TableStep& step : steps) {
        ErrorCode err = ERR_NONE;
        switch (step.kind) {
        case TableStep::kKey: err = WriteTableKey(fh, step.item); break;
        case TableStep::kValue: err = WriteTableValue(fh, step.item, base64); break;
        case TableStep::kOpen: err = PutTag(fh, TableValue::kTable); break;
        case TableStep::kClose: err = PutTag(fh, 0); break;
        case TableStep::kFunction:
            err = PutTag(fh, TableValue::kFunction);
            // The placeholder goes out before step.error is returned, and a write error on the way
            // takes its place.
            if (!err) err = PutFunction(fh, step.error ? nullptr : &step.item.bytes, base64);
            if (!err) err = step.error;
            break;
        case TableStep::kStop: return step.error;
        }
        if (err) return err;
    }
    return ERR_NONE;
}

ErrorCode WriteDumpedFunction(platform::FileHandle* fh, const std::string& chunk, ErrorCode dumpError, bool base64) {
    if (ErrorCode err = WriteFunctionMagic(fh, base64)) return err;
    if (ErrorCode err = PutFunction(fh, dumpError ? nullptr : &chunk, base64)) return err;
    return dumpError;
}

ErrorCode ReadTableFile(platform::FileHandle* fh, TableData* out) {
    char magic[4];
    // A file too short for the magic gives ERR_READTABLE as well, not the error of the read.
    if (ReadBinaryValue(fh, magic, true, 4, false) != 0 || std::memcmp(magic, "TBT0", 4) != 0) return ERR_READTABLE;
    return GetEntries(fh, 0, out);
}

ErrorCode ReadFunctionFile(platform::FileHandle* fh, std::string* chunk) {
    char magic[4];
    if (ReadBinaryValue(fh, magic, true, 4, false) != 0) return ERR_READFUNC;
    // The magic settles the form here, so unlike in a table entry a raw chunk may be shorter than
    // 4 bytes.
    if (std::memcmp(magic, "TBF0", 4) == 0) {
        uint32_t n;
        if (ErrorCode err = GetU32(fh, &n)) return err;
        return ReadExactly(fh, n, chunk);
    }
    if (std::memcmp(magic, "TBF1", 4) != 0) return ERR_READFUNC;
    char head[8];
    if (ErrorCode err = ReadBinaryValue(fh, head, true, 8, false)) return err;
    uint32_t n;
    if (ErrorCode err = ParseHex8(head, &n)) return err;
    return GetBase64Body(fh, n, chunk);
}

}  // namespace tb::stdlib::dos
