/*
 * Carries out file commands on open file objects and on files given by name. OpenFile turns a name
 * into a FileObject in the shared list; later requests find it by id through FindFileFor, which
 * also checks the access, and then work on its stream. Values and text pass through the shared
 * binary transfers, with the byte order chosen per request. Checksums and line readers open their
 * file by name and add no file object. Results travel through out parameters, errors as return
 * codes, and a failed open also sets the name as error argument.
 */
#include "stdlib/dos/file_requests.h"

#include <cstring>
#include <memory>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "stdlib/dos/checksums.h"

namespace tb::stdlib::dos {

namespace {

// The result doubles as the open flags OpenFile hands to the platform, so the values must fit both
// uses. 0 marks an unknown mode.
uint32_t FileOpenAccess(uint32_t mode) {
    switch (mode) {
        case MODE_READ: return kAccessRead;
        case MODE_WRITE: return kAccessWrite;
        case MODE_READWRITE: return kAccessReadWrite;
        default: return 0;
    }
}

// Feeds a whole file to feed in blocks.
template <typename Feed>
ErrorCode DigestFile(std::string_view name, Feed feed) {
    if (name.empty()) return ERR_WRONGUSAGE;
    // The view may hold zero bytes and need not be terminated, so the path is a copy that ends at
    // the first zero byte.
    const std::string path(name.data(), strnlen(name.data(), name.size()));
    platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead | platform::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetErrorArg(path.c_str());
        return ERR_READFILE;
    }
    std::unique_ptr<char[]> buffer(new char[65536]);
    for (;;) {
        const size_t got = platform::FileReadBytes(fh, buffer.get(), 65536);
        if (got == 0) break;
        // Only the bytes just read are passed on. With full reads a file of 70000 bytes feeds
        // 65536 and then 4464.
        feed(buffer.get(), got);
    }
    platform::FileClose(fh);
    return ERR_NONE;
}

size_t ValueSize(BinaryValue kind) {
    switch (kind) {
    case BinaryValue::kByte: return 1;
    case BinaryValue::kShort: return 2;
    case BinaryValue::kInt:
    case BinaryValue::kFloat: return 4;
    case BinaryValue::kDouble: return 8;
    }
    return 0;
}

}  // namespace

ErrorCode FindFileFor(const kernel::ObjectID& id, FileAccess access, FileObject** out) {
    if (ErrorCode err = FindFileObject(&id, out)) return err;
    // The access is compared as a whole, not bit by bit: kAccessReadWrite (4) equals neither of
    // the refused values, so such files pass both checks, and kAny skips both.
    if (access == FileAccess::kRead && (*out)->access == kAccessWrite) return ERR_WRITEONLY;
    if (access == FileAccess::kWrite && (*out)->access == kAccessRead) return ERR_READONLY;
    return ERR_NONE;
}

ErrorCode OpenFile(const OpenFileRequest& r, const FreeObjectData& freeData, FileObject** out) {
    *out = nullptr;
    const uint32_t access = FileOpenAccess(r.mode);
    if (access == 0 || r.name.empty()) return ERR_WRONGUSAGE;
    if (!r.automatic) {
        const kernel::ObjectID id{r.id, nullptr};
        FileObject* old;
        // The old file goes before the new one is opened, so a failed open leaves the number
        // without a file. An unused number is no error here.
        if (FindFileObject(&id, &old) == 0) FreeFileObject(old, freeData);
    }
    kernel::PrintStatus("Opening file %s", r.name.c_str(), 1);
    platform::FileHandle* fh = platform::FileOpen(r.name.c_str(), access | platform::kFileTryAdapters,
                                              r.hasAdapter ? r.adapter.c_str() : nullptr);
    if (!fh) {
        kernel::SetErrorArg(r.name.c_str());
        // MODE_READWRITE counts as writing here; only a pure read reports ERR_READFILE.
        return r.mode == MODE_READ ? ERR_READFILE : ERR_WRITEFILE;
    }
    // The object is made only after the open succeeded, so the failure paths above have nothing to
    // free. From here on it owns the stream.
    auto* f = new FileObject;
    kernel::SetObjectIdentity(&f->header, kernel::OBJ_FILE, r.automatic ? 0 : r.id);
    f->mode = r.mode;
    f->access = access;
    f->stream = fh;
    AddFileObject(f);
    kernel::PrintStatusDone();
    *out = f;
    return ERR_NONE;
}

ErrorCode CloseFile(const kernel::ObjectID& id, const FreeObjectData& freeData) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(id, FileAccess::kAny, &f)) return err;
    FreeFileObject(f, freeData);
    return ERR_NONE;
}

ErrorCode FlushFile(const kernel::ObjectID& id) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(id, FileAccess::kAny, &f)) return err;
    platform::FileFlush(f->stream);
    return ERR_NONE;
}

ErrorCode FileLength(const kernel::ObjectID& id, double* out) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(id, FileAccess::kAny, &f)) return err;
    // The unknown marker is caught before the conversion, or the script would get it as a size. A
    // double holds sizes exactly up to 2^53.
    const uint64_t size = platform::FileGetSize(f->stream);
    *out = size == platform::kSizeUnknown ? -1.0 : double(size);
    return ERR_NONE;
}

ErrorCode FilePosition(const kernel::ObjectID& id, double* out) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(id, FileAccess::kAny, &f)) return err;
    *out = double(platform::FileSeek(f->stream, 0, platform::kSeekCurrent));
    return ERR_NONE;
}

ErrorCode SeekFile(const SeekRequest& r) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(r.id, FileAccess::kAny, &f)) return err;
    // Out-of-range positions saturate instead of overflowing the conversion.
    const double position = r.position;
    // Only NaN differs from itself; it becomes 0. The limits lie just inside the int64 range
    // (about 9.22e18), so the final cast is always defined: 1e19 gives INT64_MAX, 12.9 gives 12.
    const int64_t pos = position != position ? 0
                        : position >= 9.2e18 ? INT64_MAX
                        : position <= -9.2e18 ? INT64_MIN
                                              : int64_t(position);
    int64_t result;
    // The test runs on the truncated value, so -1.5 from the start also means the end. In the
    // other modes -1 stays an ordinary offset.
    if (r.mode == platform::kSeekStart && pos == -1)
        result = platform::FileSeek(f->stream, 0, platform::kSeekEnd);
    else
        result = platform::FileSeek(f->stream, pos, r.mode);
    if (result == -1) return ERR_SEEKFILE;
    return ERR_NONE;
}

ErrorCode FileAtEnd(const kernel::ObjectID& id, bool* out) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(id, FileAccess::kAny, &f)) return err;
    *out = AtEnd(f->stream);
    return ERR_NONE;
}

ErrorCode FloatValueKind(int32_t size, BinaryValue* out) {
    if (size != 4 && size != 8) return ERR_WRONGUSAGE;
    *out = size == 4 ? BinaryValue::kFloat : BinaryValue::kDouble;
    return ERR_NONE;
}

// Bytes and shorts are read unsigned, ints signed: two FF bytes give 65535, four give -1. A double
// holds each of these exactly.
ErrorCode ReadFileValue(const ValueRequest& r, double* out) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(r.id, FileAccess::kRead, &f)) return err;
    switch (r.kind) {
    case BinaryValue::kByte: {
        uint8_t v = 0;
        // A single byte has no order to swap, so it is read raw and littleEndian is ignored.
        if (ErrorCode err = ReadBinaryValue(f->stream, &v, true, 1, false)) return err;
        *out = v;
        return ERR_NONE;
    }
    case BinaryValue::kShort: {
        uint16_t v = 0;
        if (ErrorCode err = ReadBinaryValue(f->stream, &v, false, 2, r.littleEndian)) return err;
        *out = v;
        return ERR_NONE;
    }
    case BinaryValue::kInt: {
        int32_t v = 0;
        // littleEndian goes in as noSwap. The file bytes 00 00 01 00 give 256 by default and 65536
        // with it set.
        if (ErrorCode err = ReadBinaryValue(f->stream, &v, false, 4, r.littleEndian)) return err;
        *out = v;
        return ERR_NONE;
    }
    case BinaryValue::kFloat: {
        float v = 0;
        if (ErrorCode err = ReadBinaryValue(f->stream, &v, false, 4, r.littleEndian)) return err;
        *out = v;
        return ERR_NONE;
    }
    // Leaves the switch for the eight-byte read below, which also gives the function a return on
    // its last path.
    case BinaryValue::kDouble: break;
    }
    double v = 0;
    if (ErrorCode err = ReadBinaryValue(f->stream, &v, false, 8, r.littleEndian)) return err;
    *out = v;
    return ERR_NONE;
}

// Lays the value out in bytes in the machine's own order, cut to its size; WriteBinaryValue does
// the swapping afterwards. Swapping here as well would undo it.
ErrorCode WriteFileValue(const ValueRequest& r) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(r.id, FileAccess::kWrite, &f)) return err;
    uint8_t bytes[8];
    const size_t size = ValueSize(r.kind);
    switch (r.kind) {
    // Keeps the low eight bits: 300 is written as 44, -1 as 255.
    case BinaryValue::kByte: bytes[0] = uint8_t(r.integer & 0xFF); break;
    case BinaryValue::kShort: {
        // Keeps the low sixteen bits: 70000 is written as 4464.
        const uint16_t v = uint16_t(r.integer & 0xFFFF);
        std::memcpy(bytes, &v, 2);
        break;
    }
    case BinaryValue::kInt: std::memcpy(bytes, &r.integer, 4); break;
    case BinaryValue::kFloat: {
        const float v = float(r.real);
        std::memcpy(bytes, &v, 4);
        break;
    }
    case BinaryValue::kDouble: std::memcpy(bytes, &r.real, 8); break;
    }
    return WriteBinaryValue(f->stream, bytes, r.kind == BinaryValue::kByte, size, r.littleEndian);
}

ErrorCode ReadFileLine(const kernel::ObjectID& id, std::string* out) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(id, FileAccess::kRead, &f)) return err;
    return ReadLine(f->stream, out);
}

ErrorCode ReadFileString(const kernel::ObjectID& id, int32_t length, std::string* out) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(id, FileAccess::kRead, &f)) return err;
    // Must come before the cast to size_t, which would turn -1 into a huge count.
    if (length < 0) return ERR_WRONGUSAGE;
    return ReadExactly(f->stream, size_t(length), out);
}

ErrorCode WriteFileText(const WriteTextRequest& r) {
    // Declared outside the branch because data ends up viewing it until the write at the end.
    std::string line;
    std::string_view data = r.text;
    if (r.line) {
        line.assign(r.text.data(), strnlen(r.text.data(), r.text.size()));
        line.push_back('\n');
        data = line;
    } else {
        if (r.length < 0) return ERR_WRONGUSAGE;
        // The length is known not to be negative here, so the cast keeps its value. For a text of
        // 5 bytes, 5 passes and 6 is refused.
        if (size_t(r.length) > r.text.size()) return ERR_STRTOOSHORT;
        // Length 0 leaves data on the whole text. Zero bytes inside it are written too, unlike in
        // line mode.
        if (r.length) data = r.text.substr(0, size_t(r.length));
    }
    FileObject* f;
    if (ErrorCode err = FindFileFor(r.id, FileAccess::kWrite, &f)) return err;
    // Raw matters here: without it a text of 2, 4 or 8 bytes would be taken for a number and
    // swapped.
    return WriteBinaryValue(f->stream, data.data(), true, data.size(), false);
}

ErrorCode GetFileObjectAttributes(const kernel::ObjectID& id, FileAttributesResult* out) {
    FileObject* f;
    if (ErrorCode err = FindFileFor(id, FileAccess::kAny, &f)) return err;
    platform::FileInfo info;
    if (!platform::FileExamine(f->stream, &info)) return ERR_STAT;
    out->fields = MakeAttributeFields(info);
    // The path may be null, and a std::string must not be built from a null pointer.
    out->path = info.path ? info.path : "";
    // Bit 0 of the status is streaming, bit 1 noSeek; each comes out as 0 or 1. A status of 2
    // gives 0 and 1.
    out->streaming = int32_t(f->stream->status & 1);
    out->noSeek = int32_t((f->stream->status >> 1) & 1);
    return ERR_NONE;
}

ErrorCode SetIOMode(int32_t mode) {
    if (mode != 0 && mode != 1) return ERR_WRONGUSAGE;
    // One setting for the whole library, not kept per file, so it also counts for files already
    // open.
    Dos().ioMode = uint32_t(mode);
    return ERR_NONE;
}

ErrorCode OpenFileLines(const char* name, LinePieceReader** out) {
    platform::FileHandle* fh = platform::FileOpen(name, platform::kFileRead | platform::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetErrorArg(name);
        return ERR_READFILE;
    }
    *out = OpenLineReader(fh);
    // On null OpenLineReader has already closed the stream; closing it here would do so twice.
    return *out ? ERR_NONE : ERR_MEM;
}

ErrorCode FileCrc32(std::string_view name, uint32_t* out) {
    uint32_t crc = 0;
    // Each block continues from the checksum of the blocks before it, so they must come in file
    // order. The out value is written only on success.
    if (ErrorCode err = DigestFile(name, [&](const char* p, size_t n) { crc = Crc32Update(crc, p, n); })) return err;
    *out = crc;
    return ERR_NONE;
}

ErrorCode FileMD5(std::string_view name, std::string* out) {
    MD5State s;
    MD5Init(&s);
    if (ErrorCode err = DigestFile(name, [&](const char* p, size_t n) { MD5Append(&s, p, n); })) return err;
    uint8_t digest[16];
    // Finishing comes after the last block and only when the file could be opened; on an error out
    // keeps its old value.
    MD5Finish(&s, digest);
    *out = DigestHex(digest);
    return ERR_NONE;
}

}  // namespace tb::stdlib::dos
