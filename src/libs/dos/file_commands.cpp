// File objects and the file commands: opening, reading and writing text,
// strings and binary values, positions, whole files, and file checksums.
#include <string>
#include <string_view>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "libs/support/arg_readers.h"
#include "libs/support/object_data.h"
#include "libs/support/value_table.h"
#include "stdlib/dos/file_requests.h"
#include "stdlib/dos/result_tables.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"

namespace tb::libs {

using stdlib::dos::Dos;
using stdlib::dos::FileObject;
using dos::Access;
using dos::GetFileArg;

namespace dos {

// Compares positions only: with two arguments passed, index 2 is present even if it holds nil, and
// index 3 is not.
bool ArgPresent(vm::ScriptState* L, int idx) { return vm::GetStackTop(L) >= idx; }

void ReadAdapterOption(vm::ScriptState* L, int idx, bool* hasAdapter, std::string* adapter) {
    // Without the argument both outputs stay untouched, so the caller's request keeps its
    // defaults.
    if (!ArgPresent(L, idx)) return;
    vm::CheckTable(L, idx);
    // Zeroed so that the adapter becomes an empty string if the key is missing and nothing is
    // written. The array's size is passed along to bound the copy.
    char name[1024] = {};
    int32_t found = 0;
    kernel::GetFieldStr(L, idx, "adapter", name, sizeof name, &found);
    *hasAdapter = found != 0;
    *adapter = name;
}

ErrorCode GetFileArg(vm::ScriptState* L, int idx, Access access, FileObject** out) {
    // The id is resolved to the object here, for commands such as ApplyPatch that need the stream
    // itself. The other file commands pass the id on and leave the lookup to the request
    // functions.
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, idx);
    return stdlib::dos::FindFileFor(id, access, out);
}

}  // namespace dos

namespace {

namespace sd = stdlib::dos;

// The result of a query: the error, or the value (read once the query ran).
template <typename T>
uint32_t PushNumberResult(vm::ScriptState* L, ErrorCode err, const T* value) {
    // The value comes as a pointer because callers run the query inside the same argument list.
    // C++ does not fix the order in which arguments are evaluated, so a value passed by copy could
    // be taken before the query had filled it.
    if (err) return err;
    vm::PushNumber(L, double(*value));
    return 1;
}

uint32_t PushBytesResult(vm::ScriptState* L, ErrorCode err, const std::string* value) {
    if (err) return err;
    // The length is passed explicitly, so zero bytes inside file data reach the script instead of
    // ending the string.
    vm::PushBytes(L, value->data(), value->size());
    return 1;
}

// ReadShort, ReadInt: (file, [little-endian]).
uint32_t ReadValue(vm::ScriptState* L, sd::BinaryValue kind) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    sd::ValueRequest r;
    r.kind = kind;
    // An omitted flag counts as 0, so the value is not treated as little-endian unless the script
    // asks for it.
    r.littleEndian = OptIntArg(L, 2, 0) != 0;
    r.id = IdArg(L, 1);
    // A double holds 16-bit and 32-bit integers exactly, so one variable serves both kinds.
    double v = 0;
    return PushNumberResult(L, sd::ReadFileValue(r, &v), &v);
}

// WriteShort, WriteInt: (file, value, [little-endian]).
uint32_t WriteValue(vm::ScriptState* L, sd::BinaryValue kind) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    sd::ValueRequest r;
    r.kind = kind;
    // The value sits at 2 here, which moves the byte order flag to 3; in ReadValue that flag is at
    // 2.
    r.integer = IntArg(L, 2);
    r.littleEndian = OptIntArg(L, 3, 0) != 0;
    r.id = IdArg(L, 1);
    return sd::WriteFileValue(r);
}

// FileLines: the userdata points at the reader in the engine's list.
uint32_t LineIterator(vm::ScriptState* L) {
    // The upvalue is the userdata made by CmdFileLines, which holds one pointer to the reader. An
    // empty slot means the loop already ended, so a further call just returns nothing.
    auto** slot = static_cast<sd::LinePieceReader**>(vm::GetUserdataAt(L, vm::UpvalueIndex(1)));
    if (!slot || !*slot) return 0;
    std::string piece;
    if (!(*slot)->Next(&piece)) {
        // At the end the reader is dropped first and the slot cleared after it. Without the
        // clearing, another call of the iterator would use a reader that is gone.
        sd::DropLineReader(*slot);
        *slot = nullptr;
        return 0;
    }
    vm::PushBytes(L, piece.data(), piece.size());
    return 1;
}

}  // namespace

uint32_t CmdOpenFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    sd::OpenFileRequest r;
    // A nil id selects automatic mode, in which the object's pointer is pushed at the end as the
    // handle. Otherwise the script already knows the id and gets no value back.
    r.automatic = oid.wasNil != 0;
    r.id = oid.wasNil ? 0 : oid.id;
    r.mode = uint32_t(OptIntArg(L, 3, sd::MODE_READ));
    // Only reading resolves the name through GetFileNameArg. With another mode the string is taken
    // as written, since the file may not exist yet.
    r.name = r.mode == sd::MODE_READ ? kernel::GetFileNameArg(L, 2, 0, nullptr)
                                     : std::string(vm::CheckString(L, 2, nullptr));
    dos::ReadAdapterOption(L, 4, &r.hasAdapter, &r.adapter);
    FileObject* f = nullptr;
    if (ErrorCode err = sd::OpenFile(r, ObjectDataFreer(L), &f)) return err;
    if (!r.automatic) return 0;
    vm::PushPointer(L, f);
    return 1;
}

uint32_t CmdCloseFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return sd::CloseFile(IdArg(L, 1), ObjectDataFreer(L));
}

uint32_t CmdFlushFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return sd::FlushFile(IdArg(L, 1));
}

uint32_t CmdFileLength(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    double size = 0;
    return PushNumberResult(L, sd::FileLength(IdArg(L, 1), &size), &size);
}

uint32_t CmdFilePos(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    double position = 0;
    return PushNumberResult(L, sd::FilePosition(IdArg(L, 1), &position), &position);
}

uint32_t CmdSeek(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    sd::SeekRequest r;
    r.position = vm::CheckNumber(L, 2);
    // An omitted mode means a position counted from the start of the file. The mode is not checked
    // here but goes to SeekFile as given.
    r.mode = uint32_t(OptIntArg(L, 3, platform::kSeekStart));
    r.id = IdArg(L, 1);
    return sd::SeekFile(r);
}

uint32_t CmdEof(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    bool end = false;
    // The error is tested before the flag is used, so a bad id is reported and not mistaken for 0,
    // "not at the end".
    if (ErrorCode err = sd::FileAtEnd(IdArg(L, 1), &end)) return err;
    vm::PushNumber(L, end ? 1 : 0);
    return 1;
}

uint32_t CmdReadChr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    sd::ValueRequest r;
    // A character is read as a number through the same request as shorts and integers; only the
    // kind differs.
    r.kind = sd::BinaryValue::kByte;
    r.id = IdArg(L, 1);
    double v = 0;
    return PushNumberResult(L, sd::ReadFileValue(r, &v), &v);
}

uint32_t CmdReadLine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string line;
    return PushBytesResult(L, sd::ReadFileLine(IdArg(L, 1), &line), &line);
}

uint32_t CmdReadString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // The length is passed on unchecked, so zero, negative or overlong requests are for
    // ReadFileString to judge.
    const int32_t length = IntArg(L, 2);
    std::string data;
    return PushBytesResult(L, sd::ReadFileString(IdArg(L, 1), length, &data), &data);
}

uint32_t CmdReadShort(vm::ScriptState* L) { return ReadValue(L, sd::BinaryValue::kShort); }
uint32_t CmdReadInt(vm::ScriptState* L) { return ReadValue(L, sd::BinaryValue::kInt); }

uint32_t CmdReadFloat(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    sd::ValueRequest r;
    const int32_t size = OptIntArg(L, 2, 8);
    r.littleEndian = OptIntArg(L, 3, 0) != 0;
    // FloatValueKind turns the size into the value kind. A size it refuses returns here, before
    // the file argument has been looked at.
    if (ErrorCode err = sd::FloatValueKind(size, &r.kind)) return err;
    r.id = IdArg(L, 1);
    double v = 0;
    return PushNumberResult(L, sd::ReadFileValue(r, &v), &v);
}

uint32_t CmdWriteChr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    sd::ValueRequest r;
    r.kind = sd::BinaryValue::kByte;
    r.integer = IntArg(L, 2);
    r.id = IdArg(L, 1);
    return sd::WriteFileValue(r);
}

uint32_t CmdWriteLine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    sd::WriteTextRequest r;
    size_t n = 0;
    const char* text = vm::CheckString(L, 2, &n);
    // Pointer and length come from the same call, so text with embedded zero bytes keeps its full
    // length in the request.
    r.text = std::string_view(text, n);
    // This flag is what separates WriteLine from WriteString; both end in WriteFileText.
    r.line = true;
    r.id = IdArg(L, 1);
    return sd::WriteFileText(r);
}

uint32_t CmdWriteString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    sd::WriteTextRequest r;
    size_t n = 0;
    const char* text = vm::CheckString(L, 2, &n);
    r.text = std::string_view(text, n);
    // An omitted length arrives as 0, so a script passing 0 and one passing nothing make the same
    // request.
    r.length = OptIntArg(L, 3, 0);
    r.id = IdArg(L, 1);
    return sd::WriteFileText(r);
}

uint32_t CmdWriteShort(vm::ScriptState* L) { return WriteValue(L, sd::BinaryValue::kShort); }
uint32_t CmdWriteInt(vm::ScriptState* L) { return WriteValue(L, sd::BinaryValue::kInt); }

uint32_t CmdWriteFloat(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    sd::ValueRequest r;
    // The number goes into `real`, where the integer writers use `integer`. As in ReadFloat, the
    // size defaults to 8 and is settled before the file id is read.
    r.real = vm::CheckNumber(L, 2);
    const int32_t size = OptIntArg(L, 3, 8);
    r.littleEndian = OptIntArg(L, 4, 0) != 0;
    if (ErrorCode err = sd::FloatValueKind(size, &r.kind)) return err;
    r.id = IdArg(L, 1);
    return sd::WriteFileValue(r);
}

uint32_t CmdFileAttributes(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    sd::FileAttributesResult a;
    if (ErrorCode err = sd::GetFileObjectAttributes(IdArg(L, 1), &a)) return err;
    PushValueTable(L, sd::FileAttributesTable(a));
    return 1;
}

uint32_t CmdSetIOMode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // Takes no file id: the mode applies through SetIOMode and not to a single file object.
    return sd::SetIOMode(IntArg(L, 1));
}

uint32_t CmdFileLines(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    sd::LinePieceReader* reader = nullptr;
    if (ErrorCode err = sd::OpenFileLines(vm::CheckString(L, 1, nullptr), &reader)) return err;
    // The userdata stores just the pointer; the reader itself belongs to the engine's list. The
    // closure takes the userdata as its single upvalue, which is where LineIterator finds it. If
    // the script leaves the loop early, the reader stays in the list until the library closes.
    auto** slot = static_cast<sd::LinePieceReader**>(vm::NewUserdata(L, sizeof(void*)));
    *slot = reader;
    vm::PushCClosure(L, LineIterator, 1);
    return 1;
}

uint32_t CmdFileToString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    std::string data;
    if (ErrorCode err = sd::ReadWholeFile(name, &data)) return err;
    vm::PushBytes(L, data.data(), data.size());
    // The second result is the size in bytes, not characters: a file holding "abc" returns 3.
    vm::PushNumber(L, double(data.size()));
    return 2;
}

uint32_t CmdStringToFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    size_t n = 0;
    // The data keeps its length, zero bytes included, while the name is read as an ordinary C
    // string.
    const char* data = vm::CheckString(L, 1, &n);
    const char* name = vm::CheckString(L, 2, nullptr);
    return sd::WriteWholeFile(name, data, n);
}

uint32_t CmdCRC32(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t n = 0;
    const char* name = vm::CheckString(L, 1, &n);
    uint32_t crc = 0;
    // The checksum is unsigned 32-bit and becomes a double, so values of 2147483648 and above stay
    // positive and exact.
    return PushNumberResult(L, sd::FileCrc32(std::string_view(name, n), &crc), &crc);
}

uint32_t CmdMD5(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t n = 0;
    const char* name = vm::CheckString(L, 1, &n);
    std::string hex;
    if (ErrorCode err = sd::FileMD5(std::string_view(name, n), &hex)) return err;
    // The digest is hexadecimal text without zero bytes, so the plain string push loses nothing.
    vm::PushString(L, hex.c_str());
    return 1;
}

}  // namespace tb::libs
