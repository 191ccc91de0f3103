/*
 * Gives one set of calls for opening, reading, writing, seeking and examining files, whether the
 * data come from an operating system file or through an adapter. FileOpen settles which of the two
 * a handle is for; the calls that move data then branch on fh->adapter, where null means the OS
 * functions on fh->file. An adapter reports its flags through fh->status, whose address it gets
 * when it opens, and FileSeek decides by them. A handle ends with FileClose or FileCommit, either
 * of which frees it. ReadFileToMemory and CopyFileData are built on these calls and own only the
 * handles they open themselves.
 */
#include "platform/files/stream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "common/checked.h"
#include "common/error_codes.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/error_arg.h"
#include "kernel/runtime_state.h"
#include "platform/files/whole_file.h"

namespace tb::platform {

namespace {

constexpr size_t kBlockSize = 16384;
// Adapter entry points take 32-bit counts.
constexpr size_t kAdapterMaxCount = size_t(1) << 30;

// No entry point of such an adapter is called here: opening passes it over, and reads, writes,
// seeks and closes answer 0 for a handle that has one.
bool Foreign(const FileAdapter* a) { return a->interfaceKind == kForeignInterface; }

// kFileWrite is tested first, so it wins when both write bits are set; with neither the result is
// read mode. Other flags are dropped, which is why OpenThroughAdapters keeps the seek emulation
// bit in a field of its own.
uint32_t AdapterMode(uint32_t mode) {
    if (mode & kFileWrite) return kAdapterWrite;
    if (mode & kFileReadWrite) return kAdapterReadWrite;
    return kAdapterRead;
}

// Run before each FStat call, so that a date the adapter leaves alone reads as the start date and
// its other fields as zero.
void PrefillRecord(AdapterFileInfo* r) {
    *r = AdapterFileInfo{};
    r->dates[0] = r->dates[1] = r->dates[2] = FileLayerStartDate();
}

// Reads and discards bytes of an adapter stream to reach `target`.
int64_t EmulateSeek(FileHandle* fh, int64_t offset, uint32_t whence) {
    // A stream can only go forward, so a target behind the current position is reached by
    // rewinding and reading again from 0. At 50000 with an offset of -20000 from the current
    // position, the target is 30000: rewind, then read 16384 and 13616 bytes. On success the
    // result is the position before the seek, 50000, as FileGetSize expects of OSSeekFile too.
    // After a failure part-way the stream stays wherever the reads left it.
    FileAdapter* a = fh->adapter;
    int64_t here = a->FSeek(fh->handle, 0, kSeekCurrent);
    if (here < 0) return -1;
    int64_t target;
    if (whence == kSeekCurrent) {
        if (__builtin_add_overflow(here, offset, &target)) return -1;
    } else if (whence == kSeekStart) {
        target = offset;
    } else {
        return -1;  // the end of a stream is not known
    }
    if (target < 0) return -1;
    int64_t at = here;
    if (target < at) {
        if (a->FSeek(fh->handle, 0, kSeekStart) < 0) return -1;
        at = 0;
    }
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[kBlockSize]);
    if (!scratch) return -1;
    while (at < target) {
        uint32_t n = uint32_t(std::min<int64_t>(target - at, int64_t(kBlockSize)));
        int32_t got = a->FRead(fh->handle, scratch.get(), n);
        // Data that end before the target make the seek fail; without this test the loop would
        // never finish.
        if (got <= 0) return -1;
        at += got;
    }
    return here;
}

FileHandle* OpenThroughAdapters(const char* name, uint32_t mode, const char* loaders,
                                const kernel::ChunkName* chunk) {
    auto fh = std::unique_ptr<FileHandle>(new (std::nothrow) FileHandle);
    if (!fh) return nullptr;
    // At most four entries are filled, so a zeroed one always follows them. The path and name
    // pointers lead into `chunk`, which belongs to FileOpen and lasts only as long as that call.
    AdapterTag tags[5] = {};
    tags[0] = {kTagStatus, reinterpret_cast<uintptr_t>(&fh->status)};
    const char* adapterName = name;
    if (chunk) {
        adapterName = chunk->embeddedName.c_str();
        if (chunk->memory) {
            // Only memory the runtime registered is ever handed on.
            const uint8_t* data = kernel::ResolveMemoryChunk(*chunk);
            if (!data) return nullptr;
            tags[1] = {kTagChunkMemory, reinterpret_cast<uintptr_t>(data)};
            tags[2] = {kTagChunkSize, uintptr_t(chunk->size)};
        } else {
            tags[1] = {kTagChunkPath, reinterpret_cast<uintptr_t>(chunk->path.c_str())};
            tags[2] = {kTagChunkOffset, uintptr_t(chunk->offset)};
            tags[3] = {kTagChunkSize, uintptr_t(chunk->size)};
        }
    }
    fh->mode = AdapterMode(mode);
    // The first adapter that returns a handle wins. If none does, the unique_ptr frees the unused
    // FileHandle.
    for (FileAdapter* a : FileAdapters()) {
        if (!AdapterSelectable(a, loaders, chunk != nullptr) || Foreign(a) || !a->FOpen) continue;
        // Cleared for each attempt, so that flags set by an adapter that then refused the file do
        // not stick to the next one's handle.
        fh->status = 0;
        void* h = a->FOpen(adapterName, fh->mode, tags);
        if (h) {
            fh->adapter = a;
            fh->handle = h;
            fh->emulateSeek = (mode & kFileSeekEmulation) != 0;
            return fh.release();
        }
    }
    return nullptr;
}

}  // namespace

// A year of 0 marks the runtime's date as not set. This is tested on each call, so the runtime's
// date takes over from the fallback once it is there.
AdapterDate FileLayerStartDate() {
    const kernel::DateStamp& d = kernel::Runtime().startDate;
    if (d.year == 0) {
        // The runtime state was not set up (tools, tests): the first use.
        static const AdapterDate first = TimeToAdapterDate(int64_t(std::time(nullptr)));
        return first;
    }
    return AdapterDate{d.seconds, d.minutes, d.hours, d.day, d.month, d.year};
}

// Reads the fields as local time, with months counted from 0 and the year in full. The -1 in
// tm_isdst lets mktime find out whether daylight saving time applies; a fixed 0 would shift summer
// dates by the saving.
int64_t AdapterDateToTime(const AdapterDate& d) {
    struct tm tm = {};
    tm.tm_sec = d.seconds;
    tm.tm_min = d.minutes;
    tm.tm_hour = d.hours;
    tm.tm_mday = d.day;
    tm.tm_mon = d.month;
    tm.tm_year = d.year - 1900;
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm));
}

AdapterDate TimeToAdapterDate(int64_t t) {
    time_t tt = time_t(t);
    struct tm tm = {};
    localtime_r(&tt, &tm);
    return AdapterDate{tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year + 1900};
}

// Adapters come first if kFileTryAdapters is set, and the operating system file is the fallback,
// provided `loaders` admits "inbuilt". A name that looks like a chunk name but does not parse
// fails at once and is not tried as a plain file. fh->mode holds the caller's flags for an OS
// file, but the translated AdapterMode value for an adapter.
FileHandle* FileOpen(const char* name, uint32_t mode, const char* loaders) {
    kernel::ChunkName chunk;
    bool isChunk = kernel::IsChunkName(name);
    if (isChunk && !kernel::ParseChunkName(name, &chunk)) return nullptr;
    if (mode & kFileTryAdapters) {
        if (FileHandle* fh = OpenThroughAdapters(name, mode, loaders, isChunk ? &chunk : nullptr))
            return fh;
    }
    if (!LoaderNameMatches(loaders, "inbuilt", 0)) return nullptr;
    auto fh = std::unique_ptr<FileHandle>(new (std::nothrow) FileHandle);
    if (!fh) return nullptr;
    fh->mode = mode;
    fh->file = OSOpenFile(name, mode);
    if (!fh->file) return nullptr;
    return fh.release();
}

// Frees the handle whatever the result, so the caller must not use it again, not even after a
// failed close.
int FileClose(FileHandle* fh) {
    if (!fh) return 0;
    int r;
    if (fh->adapter) r = Foreign(fh->adapter) ? 0 : fh->adapter->FClose(fh->handle);
    else r = OSCloseFile(fh->file);
    delete fh;
    return r;
}

// Differs from FileClose only for OS files; an adapter handle has no separate commit step and is
// just closed. The handle is gone afterwards in either case.
int FileCommit(FileHandle* fh) {
    if (!fh || fh->adapter) return FileClose(fh);
    const int r = OSCommitFile(fh->file);
    delete fh;
    return r;
}

// Splits large counts into calls of at most 2^30 bytes, which also fit the signed 32-bit result: 3
// GiB takes three calls. A short or failed call ends the loop and the bytes so far are returned,
// so the caller has to tell the end of the data from an error, by FileEof for instance.
size_t FileRead(FileHandle* fh, void* buffer, size_t count) {
    if (!fh->adapter) return OSReadFile(fh->file, buffer, count);
    if (Foreign(fh->adapter)) return 0;
    size_t total = 0;
    while (total < count) {
        uint32_t n = uint32_t(std::min(count - total, kAdapterMaxCount));
        int32_t got = fh->adapter->FRead(fh->handle, static_cast<char*>(buffer) + total, n);
        if (got <= 0) break;
        // Capped at what was asked for, so that total cannot pass `count` and the next write
        // position stays inside the buffer.
        total += size_t(std::min<uint32_t>(uint32_t(got), n));
        if (uint32_t(got) < n) break;
    }
    return total;
}

size_t FileWrite(FileHandle* fh, const void* buffer, size_t count) {
    if (!fh->adapter) return OSWriteFile(fh->file, buffer, count);
    if (Foreign(fh->adapter)) return 0;
    size_t total = 0;
    while (total < count) {
        uint32_t n = uint32_t(std::min(count - total, kAdapterMaxCount));
        uint32_t put = fh->adapter->FWrite(fh->handle, static_cast<const char*>(buffer) + total, n);
        total += std::min(put, n);
        if (put < n) break;
    }
    return total;
}

void FileWriteString(FileHandle* fh, const char* text) { FileWrite(fh, text, std::strlen(text)); }

int FileGetC(FileHandle* fh) {
    if (!fh->adapter) return OSReadCharFast(fh->file);
    if (Foreign(fh->adapter)) return 0;
    return fh->adapter->FGetC(fh->handle);
}

int FilePutC(FileHandle* fh, uint32_t byte) {
    if (!fh->adapter) return OSWriteChar(fh->file, int(byte & 0xFF));
    if (Foreign(fh->adapter)) return 0;
    return fh->adapter->FPutC(fh->handle, int(byte & 0xFF));
}

// On a stream, asking for the position and rewinding to 0 still go straight to the adapter, and
// EmulateSeek depends on both. Other seeks on a stream are emulated if the handle was opened for
// it, else they give -1.
int64_t FileSeek(FileHandle* fh, int64_t offset, uint32_t whence) {
    if (!fh->adapter) return OSSeekFile(fh->file, offset, whence);
    if (Foreign(fh->adapter)) return 0;
    bool query = offset == 0 && (whence == kSeekCurrent || whence == kSeekStart);
    if (!(fh->status & kStatusStream) || query) return fh->adapter->FSeek(fh->handle, offset, whence);
    if (fh->emulateSeek) return EmulateSeek(fh, offset, whence);
    return -1;
}

uint64_t FileGetSize(FileHandle* fh) {
    if (!fh->adapter) {
        // OSSeekFile returns the position before the move. At 100 in a file of 5000 bytes, the
        // first call gives 100 and goes to the end; the second gives 5000, the size, and goes back
        // to 100.
        int64_t here = OSSeekFile(fh->file, 0, kSeekEnd);
        if (here < 0) return kSizeUnknown;
        int64_t end = OSSeekFile(fh->file, here, kSeekStart);
        return end < 0 ? kSizeUnknown : uint64_t(end);
    }
    if (Foreign(fh->adapter)) return 0;
    AdapterFileInfo r;
    PrefillRecord(&r);
    if (!fh->adapter->FStat || !fh->adapter->FStat(fh->handle, 0, &r, nullptr)) return 0;
    return r.size;
}

int FileFlush(FileHandle* fh) {
    if (!fh->adapter) return OSFlushFile(fh->file);
    if (Foreign(fh->adapter)) return 0;
    return fh->adapter->FFlush(fh->handle);
}

int FileEof(FileHandle* fh) {
    if (!fh->adapter) return OSFileEOF(fh->file);
    if (Foreign(fh->adapter)) return 0;
    return fh->adapter->FEof(fh->handle);
}

int FileExamine(FileHandle* fh, FileInfo* out) {
    *out = FileInfo{};
    if (!fh->adapter) return OSExamineFile(fh->file, out);
    if (Foreign(fh->adapter) || !fh->adapter->FStat) return 0;
    AdapterFileInfo r;
    PrefillRecord(&r);
    if (!fh->adapter->FStat(fh->handle, 0, &r, nullptr)) return 0;
    CopyAdapterFileInfo(&r, out);
    return 1;
}

const char* FileAdapterName(const FileHandle* fh) { return fh->adapter ? fh->adapter->name : nullptr; }
int FileIsStream(const FileHandle* fh) { return (fh->status & kStatusStream) ? 1 : 0; }
uint32_t FileGetFlags(const FileHandle* fh) { return fh->status; }

// The byte-wise readers combine FileGetC results as 32-bit words, so a -1
// byte sets every bit from its place upwards.
int16_t FileReadWordLESlow(FileHandle* fh) {
    // Two separate initialisers keep the reads in file order; calls inside one expression could
    // run in either order. Bytes FE FF give 0xFFFE, which is -2 as the signed result.
    uint32_t b0 = uint32_t(FileGetC(fh)), b1 = uint32_t(FileGetC(fh));
    return int16_t(uint16_t(b1 << 8 | b0));
}

uint16_t FileReadUWordBESlow(FileHandle* fh) {
    uint32_t b0 = uint32_t(FileGetC(fh)), b1 = uint32_t(FileGetC(fh));
    return uint16_t(b0 << 8 | b1);
}

// If the data end after bytes 12 34, the two -1 results fill the upper half and the value is
// 0xFFFF3412. In the big-endian reader the same input gives 0xFFFFFFFF, as the last -1 covers the
// whole word.
uint32_t FileReadLongLESlow(FileHandle* fh) {
    uint32_t b0 = uint32_t(FileGetC(fh)), b1 = uint32_t(FileGetC(fh));
    uint32_t b2 = uint32_t(FileGetC(fh)), b3 = uint32_t(FileGetC(fh));
    return b3 << 24 | b2 << 16 | b1 << 8 | b0;
}

uint32_t FileReadLongBESlow(FileHandle* fh) {
    uint32_t b0 = uint32_t(FileGetC(fh)), b1 = uint32_t(FileGetC(fh));
    uint32_t b2 = uint32_t(FileGetC(fh)), b3 = uint32_t(FileGetC(fh));
    return b0 << 24 | b1 << 16 | b2 << 8 | b3;
}

void FileWriteWordLE(FileHandle* fh, uint32_t v) {
    FilePutC(fh, v & 0xFF);
    FilePutC(fh, (v >> 8) & 0xFF);
}

void FileWriteWordBE(FileHandle* fh, uint32_t v) {
    FilePutC(fh, (v >> 8) & 0xFF);
    FilePutC(fh, v & 0xFF);
}

void FileWriteLongLE(FileHandle* fh, uint32_t v) {
    for (int s = 0; s < 32; s += 8) FilePutC(fh, (v >> s) & 0xFF);
}

void FileWriteLongBE(FileHandle* fh, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) FilePutC(fh, (v >> s) & 0xFF);
}

// On success `*out` is a block from malloc that the caller frees, with `extra` uninitialised bytes
// after the data that `*sizeOut` does not count. On an error neither output is set. A `given`
// handle is rewound first and stays open; one opened here is closed by Closer on every return.
ErrorCode ReadFileToMemory(const char* name, const char* loaders, FileHandle* given, void** out,
                           size_t* sizeOut, uint32_t useAdapters, size_t extra) {
    FileHandle* fh = given;
    if (fh) {
        FileSeek(fh, 0, kSeekStart);
    } else {
        fh = FileOpen(name, useAdapters ? kFileRead | kFileTryAdapters : kFileRead, loaders);
        if (!fh) {
            kernel::SetFileErrorArg(name);
            return ERR_READFILE;
        }
    }
    struct Closer {
        FileHandle* fh;
        bool own;
        ~Closer() { if (own) FileClose(fh); }
    } closer{fh, fh != given};

    uint64_t size = FileGetSize(fh);
    char* data = nullptr;
    size_t length = 0;
    if (size == kSizeUnknown) {
        size_t capacity = 0;
        for (;;) {
            // Keeps room for a whole block before each read. A stream of 20000 bytes grows the
            // buffer to 16384, then 32768, and the second read returns 3616 and ends the loop. A
            // length that is an exact multiple of the block takes one more round that reads 0.
            if (length + kBlockSize > capacity) {
                size_t grown;
                if (!CheckedAdd(capacity, kBlockSize, &grown)) { std::free(data); return ERR_MEM; }
                char* bigger = static_cast<char*>(std::realloc(data, grown));
                if (!bigger) { std::free(data); return ERR_MEM; }
                data = bigger;
                capacity = grown;
            }
            size_t got = FileRead(fh, data + length, kBlockSize);
            length += got;
            if (got < kBlockSize) break;
        }
        // A short read can mean the end or an error; only the end makes the data complete.
        if (!FileEof(fh)) { std::free(data); return ERR_READ; }
        size_t total;
        if (!CheckedAdd(length, extra, &total)) { std::free(data); return ERR_MEM; }
        if (total > capacity) {
            char* bigger = static_cast<char*>(std::realloc(data, total ? total : 1));
            if (!bigger) { std::free(data); return ERR_MEM; }
            data = bigger;
        }
    } else {
        // The size comes from the file: size + extra must neither wrap nor
        // exceed what the address space can hold.
        size_t total;
        if (size > SIZE_MAX || !CheckedAdd(size_t(size), extra, &total)) return ERR_MEM;
        // At least one byte is asked for, since malloc(0) may return null and an empty file would
        // then look like a lack of memory.
        data = static_cast<char*>(std::malloc(total ? total : 1));
        if (!data) return ERR_MEM;
        length = size_t(size);
        if (FileRead(fh, data, length) != length) { std::free(data); return ERR_READ; }
    }
    *out = data;
    if (sizeOut) *sizeOut = length;
    return ERR_NONE;
}

// The destination is opened without kFileTryAdapters, so it is an OS file, while the source may
// come through an adapter. With a known size exactly that many bytes are copied: 40000 goes as
// 16384, 16384 and 7232, and anything added to the source meanwhile is left out. With an unknown
// size the copy runs to the first short read.
ErrorCode CopyFileData(const char* source, const char* loaders, const char* destination,
                       FileHandle* sourceHandle) {
    FileHandle* src = sourceHandle;
    if (src) {
        FileSeek(src, 0, kSeekStart);
    } else {
        src = FileOpen(source, kFileRead | kFileTryAdapters, loaders);
        if (!src) {
            kernel::SetFileErrorArg(source);
            return ERR_READFILE;
        }
    }
    auto closeSource = [&] { if (src != sourceHandle) FileClose(src); };
    FileHandle* dst = FileOpen(destination, kFileWrite | kFileReplace, nullptr);
    if (!dst) {
        closeSource();
        kernel::SetFileErrorArg(destination);
        return ERR_WRITEFILE;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlockSize]);
    ErrorCode result = ERR_NONE;
    if (!buffer) {
        result = ERR_MEM;
    } else {
        uint64_t size = FileGetSize(src);
        uint64_t done = 0;
        for (;;) {
            size_t want = kBlockSize;
            if (size != kSizeUnknown) {
                if (done >= size) break;
                want = size_t(std::min<uint64_t>(size - done, kBlockSize));
            }
            size_t got = FileRead(src, buffer.get(), want);
            if (got && FileWrite(dst, buffer.get(), got) != got) { result = ERR_WRITE; break; }
            done += got;
            // Short of a known size this is an error even at the end of the file, because the
            // source gave less than it announced.
            if (got < want) {
                if (size != kSizeUnknown || !FileEof(src)) result = ERR_READ;
                break;
            }
        }
    }
    // Only a copy without errors is committed, and a failed commit still turns the result into
    // ERR_WRITE.
    if (result == ERR_NONE) {
        if (!FileCommit(dst)) result = ERR_WRITE;
    } else {
        FileClose(dst);
    }
    closeSource();
    return result;
}

// Leaves out->dates[2] as it was; FileExamine has zeroed it before. The first two dates change
// places on the way.
void CopyAdapterFileInfo(const AdapterFileInfo* r, FileInfo* out) {
    out->type = r->type == 1 ? 1 : 0;
    out->size = r->size;
    out->protection = r->protection;
    out->words[0] = r->words[0];
    out->words[1] = r->words[1];
    const char* name = r->fileName ? r->fileName : "";
    std::strncpy(out->name, name, sizeof out->name - 1);
    // strncpy writes no terminator when the name fills the space, so a longer name is cut and
    // ended here.
    out->name[sizeof out->name - 1] = 0;
    out->path = r->fullPath;
    out->dates[1] = AdapterDateToTime(r->dates[0]);
    out->dates[0] = AdapterDateToTime(r->dates[1]);
}

void MakeVirtualFileInfo(FileInfo* out, uint32_t type, int32_t size) {
    out->type = type;
    out->name[0] = 0;
    // Widened through int64_t, so a negative size keeps its sign bits: -1 becomes 2^64 - 1, not
    // 2^32 - 1.
    out->size = uint64_t(int64_t(size));
    out->protection = 15;
    // Months count from 0, so this is midnight local time on 4 October 2002.
    int64_t t = AdapterDateToTime(AdapterDate{0, 0, 0, 4, 9, 2002});
    out->dates[0] = out->dates[1] = out->dates[2] = t;
}

}  // namespace tb::platform
