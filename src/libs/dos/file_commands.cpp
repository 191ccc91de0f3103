// File objects and the file commands: opening, reading and writing text,
// strings and binary values, positions, whole files, and file checksums.
#include <cstring>
#include <memory>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/runtime_state.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "stdlib/dos/checksums.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"

namespace tb::libs {

using stdlib::dos::Dos;
using stdlib::dos::FileObject;
using dos::Access;
using dos::ArgInt;
using dos::GetFileArg;
using dos::OptArgInt;

namespace dos {

int32_t ArgInt(vm::ScriptState* L, int idx) { return kernel::TruncateToInt32(vm::CheckNumber(L, idx)); }
int32_t OptArgInt(vm::ScriptState* L, int idx, int32_t def) {
    return ArgPresent(L, idx) ? ArgInt(L, idx) : def;
}
bool ArgPresent(vm::ScriptState* L, int idx) { return vm::GetStackTop(L) >= idx; }

std::string ArgBytes(vm::ScriptState* L, int idx) {
    size_t n = 0;
    const char* s = vm::CheckString(L, idx, &n);
    return std::string(s, n);
}

void SetFieldBytes(vm::ScriptState* L, const char* key, const std::string& value) {
    vm::PushString(L, key);
    vm::PushBytes(L, value.data(), value.size());
    vm::RawSetKey(L, -3);
}

ErrorCode GetFileArg(vm::ScriptState* L, int idx, Access access, FileObject** out) {
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, idx);
    if (ErrorCode err = stdlib::dos::FindFileObject(&id, out)) return err;
    if (access == Access::kRead && (*out)->access == stdlib::dos::kAccessWrite) return ERR_WRITEONLY;
    if (access == Access::kWrite && (*out)->access == stdlib::dos::kAccessRead) return ERR_READONLY;
    return ERR_NONE;
}

void PushAttributeTable(vm::ScriptState* L, const platform::FileInfo& info) {
    const stdlib::dos::AttributeFields a = stdlib::dos::MakeAttributeFields(info);
    vm::NewTable(L);
    kernel::SetFieldInt(L, "type", int32_t(a.type));
    if (a.type == 0) kernel::SetFieldDouble(L, "size", double(a.size));
    kernel::SetFieldUInt(L, "flags", a.flags);
    kernel::SetFieldStr(L, "time", a.time.c_str());
    kernel::SetFieldStr(L, "lastaccesstime", a.lastAccessTime.c_str());
}

ErrorCode CallScriptCallback(vm::ScriptState* L, int funcIdx, double* result, bool* isNumber) {
    vm::PushCopy(L, funcIdx);
    vm::InsertSlot(L, -2);
    kernel::RuntimeState& rt = kernel::Runtime();
    ++rt.callbackDepth;
    const uint32_t status = vm::ProtectedCall(L, 1, 1, 0);
    --rt.callbackDepth;
    // The VM's call status is the error code raised inside (a word of its own).
    if (status) return ErrorFromWord(status);
    *isNumber = vm::GetValueType(L, -1) == vm::TYPE_NUMBER;
    *result = *isNumber ? vm::GetNumberAt(L, -1) : 0;
    vm::SetStackTop(L, -2);
    return ERR_NONE;
}

void FreeObjectData(vm::ScriptState* L, kernel::ObjectDataItem* items) { kernel::FreeObjectDataList(L, items); }

}  // namespace dos

namespace {

ErrorCode ReadValue(vm::ScriptState* L, void* dest, size_t size, bool littleEndian) {
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kRead, &f)) return err;
    return stdlib::dos::ReadBinaryValue(f->stream, dest, false, size, littleEndian);
}

ErrorCode WriteValue(vm::ScriptState* L, const void* source, size_t size, bool raw, bool littleEndian) {
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kWrite, &f)) return err;
    return stdlib::dos::WriteBinaryValue(f->stream, source, raw, size, littleEndian);
}

uint32_t FileOpenAccess(uint32_t mode) {
    switch (mode) {
        case stdlib::dos::MODE_READ: return stdlib::dos::kAccessRead;
        case stdlib::dos::MODE_WRITE: return stdlib::dos::kAccessWrite;
        case stdlib::dos::MODE_READWRITE: return stdlib::dos::kAccessReadWrite;
        default: return 0;
    }
}

// FileLines: the userdata points at the reader in the engine's list.
uint32_t LineIterator(vm::ScriptState* L) {
    auto** slot = static_cast<stdlib::dos::LinePieceReader**>(vm::GetUserdataAt(L, vm::UpvalueIndex(1)));
    if (!slot || !*slot) return 0;
    std::string piece;
    if (!(*slot)->Next(&piece)) {
        stdlib::dos::DropLineReader(*slot);
        *slot = nullptr;
        return 0;
    }
    vm::PushBytes(L, piece.data(), piece.size());
    return 1;
}

template <typename Digest>
ErrorCode DigestFile(vm::ScriptState* L, Digest feed) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t n = 0;
    const char* name = vm::CheckString(L, 1, &n);
    if (n == 0) return ERR_WRONGUSAGE;
    kernel::FileHandle* fh = kernel::FileOpen(name, kernel::kFileRead | kernel::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetErrorArg(name);
        return ERR_READFILE;
    }
    std::unique_ptr<char[]> buffer(new char[65536]);
    for (;;) {
        const size_t got = kernel::FileReadBytes(fh, buffer.get(), 65536);
        if (got == 0) break;
        feed(buffer.get(), got);
    }
    kernel::FileClose(fh);
    return ERR_NONE;
}

}  // namespace

uint32_t CmdOpenFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    const uint32_t mode = uint32_t(OptArgInt(L, 3, stdlib::dos::MODE_READ));
    const uint32_t access = FileOpenAccess(mode);
    std::string name = mode == stdlib::dos::MODE_READ ? kernel::GetFileNameArg(L, 2, 0, nullptr)
                                                      : std::string(vm::CheckString(L, 2, nullptr));
    char adapter[1024] = {};
    bool haveAdapter = false;
    if (dos::ArgPresent(L, 4)) {
        vm::CheckTable(L, 4);
        int32_t found = 0;
        kernel::GetFieldStr(L, 4, "adapter", adapter, sizeof adapter, &found);
        haveAdapter = found != 0;
    }
    if (access == 0 || name.empty()) return ERR_WRONGUSAGE;
    if (!oid.wasNil) {
        const kernel::ObjectID id{oid.id, nullptr};
        FileObject* old;
        if (stdlib::dos::FindFileObject(&id, &old) == 0)
            stdlib::dos::FreeFileObject(old, [L](kernel::ObjectDataItem* d) { dos::FreeObjectData(L, d); });
    }
    kernel::PrintStatus("Opening file %s", name.c_str(), 1);
    kernel::FileHandle* fh = kernel::FileOpen(name.c_str(), access | kernel::kFileTryAdapters,
                                              haveAdapter ? adapter : nullptr);
    if (!fh) {
        kernel::SetErrorArg(name.c_str());
        return mode == stdlib::dos::MODE_READ ? ERR_READFILE : ERR_WRITEFILE;
    }
    auto* f = new FileObject;
    kernel::SetObjectIdentity(&f->header, kernel::OBJ_FILE, oid.wasNil ? 0 : oid.id);
    f->mode = mode;
    f->access = access;
    f->stream = fh;
    stdlib::dos::AddFileObject(f);
    kernel::PrintStatusDone();
    if (oid.wasNil) {
        vm::PushPointer(L, f);
        return 1;
    }
    return 0;
}

uint32_t CmdCloseFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kAny, &f)) return err;
    stdlib::dos::FreeFileObject(f, [L](kernel::ObjectDataItem* d) { dos::FreeObjectData(L, d); });
    return 0;
}

uint32_t CmdFlushFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kAny, &f)) return err;
    kernel::FileFlush(f->stream);
    return 0;
}

uint32_t CmdFileLength(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kAny, &f)) return err;
    const uint64_t size = kernel::FileGetSize(f->stream);
    vm::PushNumber(L, size == kernel::kSizeUnknown ? -1.0 : double(size));
    return 1;
}

uint32_t CmdFilePos(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kAny, &f)) return err;
    vm::PushNumber(L, double(kernel::FileSeek(f->stream, 0, kernel::kSeekCurrent)));
    return 1;
}

uint32_t CmdSeek(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const double position = vm::CheckNumber(L, 2);
    const uint32_t mode = uint32_t(OptArgInt(L, 3, kernel::kSeekStart));
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kAny, &f)) return err;
    // Out-of-range positions saturate instead of overflowing the conversion.
    const int64_t pos = position != position ? 0
                        : position >= 9.2e18 ? INT64_MAX
                        : position <= -9.2e18 ? INT64_MIN
                                              : int64_t(position);
    int64_t r;
    if (mode == kernel::kSeekStart && pos == -1)
        r = kernel::FileSeek(f->stream, 0, kernel::kSeekEnd);
    else
        r = kernel::FileSeek(f->stream, pos, mode);
    if (r == -1) return ERR_SEEKFILE;
    return 0;
}

uint32_t CmdEof(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kAny, &f)) return err;
    vm::PushNumber(L, stdlib::dos::AtEnd(f->stream) ? 1 : 0);
    return 1;
}

uint32_t CmdReadChr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    uint8_t b = 0;
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kRead, &f)) return err;
    if (ErrorCode err = stdlib::dos::ReadBinaryValue(f->stream, &b, true, 1, false)) return err;
    vm::PushNumber(L, b);
    return 1;
}

uint32_t CmdReadLine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kRead, &f)) return err;
    std::string line;
    if (ErrorCode err = stdlib::dos::ReadLine(f->stream, &line)) return err;
    vm::PushBytes(L, line.data(), line.size());
    return 1;
}

uint32_t CmdReadString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t length = ArgInt(L, 2);
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kRead, &f)) return err;
    if (length < 0) return ERR_WRONGUSAGE;
    std::string data;
    if (ErrorCode err = stdlib::dos::ReadExactly(f->stream, size_t(length), &data)) return err;
    vm::PushBytes(L, data.data(), data.size());
    return 1;
}

uint32_t CmdReadShort(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    uint16_t v = 0;
    if (ErrorCode err = ReadValue(L, &v, 2, OptArgInt(L, 2, 0) != 0)) return err;
    vm::PushNumber(L, v);
    return 1;
}

uint32_t CmdReadInt(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    int32_t v = 0;
    if (ErrorCode err = ReadValue(L, &v, 4, OptArgInt(L, 2, 0) != 0)) return err;
    vm::PushNumber(L, v);
    return 1;
}

uint32_t CmdReadFloat(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const int32_t size = OptArgInt(L, 2, 8);
    const bool le = OptArgInt(L, 3, 0) != 0;
    if (size != 4 && size != 8) return ERR_WRONGUSAGE;
    if (size == 4) {
        float v = 0;
        if (ErrorCode err = ReadValue(L, &v, 4, le)) return err;
        vm::PushNumber(L, v);
    } else {
        double v = 0;
        if (ErrorCode err = ReadValue(L, &v, 8, le)) return err;
        vm::PushNumber(L, v);
    }
    return 1;
}

uint32_t CmdWriteChr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint8_t b = uint8_t(ArgInt(L, 2) & 0xFF);
    return WriteValue(L, &b, 1, true, false);
}

uint32_t CmdWriteLine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    std::string text = vm::CheckString(L, 2, nullptr);  // up to its first zero byte
    text.push_back('\n');
    return WriteValue(L, text.data(), text.size(), true, false);
}

uint32_t CmdWriteString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    size_t n = 0;
    const char* s = vm::CheckString(L, 2, &n);
    const int32_t length = OptArgInt(L, 3, 0);
    if (length < 0) return ERR_WRONGUSAGE;
    if (size_t(length) > n) return ERR_STRTOOSHORT;
    return WriteValue(L, s, length ? size_t(length) : n, true, false);
}

uint32_t CmdWriteShort(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const uint16_t v = uint16_t(ArgInt(L, 2) & 0xFFFF);
    return WriteValue(L, &v, 2, false, OptArgInt(L, 3, 0) != 0);
}

uint32_t CmdWriteInt(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const int32_t v = ArgInt(L, 2);
    return WriteValue(L, &v, 4, false, OptArgInt(L, 3, 0) != 0);
}

uint32_t CmdWriteFloat(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    const double value = vm::CheckNumber(L, 2);
    const int32_t size = OptArgInt(L, 3, 8);
    const bool le = OptArgInt(L, 4, 0) != 0;
    if (size != 4 && size != 8) return ERR_WRONGUSAGE;
    if (size == 4) {
        const float v = float(value);
        return WriteValue(L, &v, 4, false, le);
    }
    return WriteValue(L, &value, 8, false, le);
}

uint32_t CmdFileAttributes(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = GetFileArg(L, 1, Access::kAny, &f)) return err;
    platform::FileInfo info;
    if (!kernel::FileExamine(f->stream, &info)) return ERR_STAT;
    dos::PushAttributeTable(L, info);
    kernel::SetFieldStr(L, "path", info.path ? info.path : "");
    kernel::SetFieldInt(L, "streaming", int32_t(f->stream->status & 1));
    kernel::SetFieldInt(L, "noseek", int32_t((f->stream->status >> 1) & 1));
    return 1;
}

uint32_t CmdSetIOMode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t mode = ArgInt(L, 1);
    if (mode != 0 && mode != 1) return ERR_WRONGUSAGE;
    Dos().ioMode = uint32_t(mode);
    return 0;
}

uint32_t CmdFileLines(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    kernel::FileHandle* fh = kernel::FileOpen(name, kernel::kFileRead | kernel::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetErrorArg(name);
        return ERR_READFILE;
    }
    stdlib::dos::LinePieceReader* reader = stdlib::dos::OpenLineReader(fh);
    if (!reader) return ERR_MEM;
    auto** slot = static_cast<stdlib::dos::LinePieceReader**>(vm::NewUserdata(L, sizeof(void*)));
    *slot = reader;
    vm::PushCClosure(L, LineIterator, 1);
    return 1;
}

uint32_t CmdFileToString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    std::string data;
    if (ErrorCode err = stdlib::dos::ReadWholeFile(name, &data)) return err;
    vm::PushBytes(L, data.data(), data.size());
    vm::PushNumber(L, double(data.size()));
    return 2;
}

uint32_t CmdStringToFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    size_t n = 0;
    const char* data = vm::CheckString(L, 1, &n);
    const char* name = vm::CheckString(L, 2, nullptr);
    return stdlib::dos::WriteWholeFile(name, data, n);
}

uint32_t CmdCRC32(vm::ScriptState* L) {
    uint32_t crc = 0;
    if (ErrorCode err = DigestFile(L, [&](const char* p, size_t n) { crc = stdlib::dos::Crc32Update(crc, p, n); }))
        return err;
    vm::PushNumber(L, crc);
    return 1;
}

uint32_t CmdMD5(vm::ScriptState* L) {
    stdlib::dos::MD5State s;
    stdlib::dos::MD5Init(&s);
    if (ErrorCode err = DigestFile(L, [&](const char* p, size_t n) { stdlib::dos::MD5Append(&s, p, n); })) return err;
    uint8_t digest[16];
    stdlib::dos::MD5Finish(&s, digest);
    vm::PushString(L, stdlib::dos::DigestHex(digest).c_str());
    return 1;
}

}  // namespace tb::libs
