/*
 * Holds the process-wide dos state and the file work done on it: object lists, binary values,
 * lines, whole files and line readers. Records enter a list through the Add functions and leave
 * through the Free functions, which also close the handle they own. The block and byte helpers
 * choose buffered or unbuffered calls from the shared ioMode, so changing it affects the next read
 * or write on any file that goes through them. Whole-file calls and line readers bypass that mode
 * and always use the buffered calls.
 */
#include "stdlib/dos/file_objects.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/os_dir.h"
#include "platform/files/whole_file.h"
#include "stdlib/dos/dates_paths.h"

namespace tb::stdlib::dos {

// The value functions swap by plain reversal, which yields big-endian file order only when the
// host itself is little-endian.
static_assert(std::endian::native == std::endian::little, "the binary values assume a little-endian host");

namespace {
// One per process: files and directories are the script's objects, and the player runs one script.
DosState gDos;

// The list links headers, not records, so the cast back needs the header to sit at the very start
// of Record. On an error *out is null.
template <typename Record>
ErrorCode FindIn(kernel::ObjectHeader** list, uint32_t type, const kernel::ObjectID* id, ErrorCode notFound,
                 Record** out) {
    kernel::ObjectHeader* found = nullptr;
    const ErrorCode err = kernel::FindObjectInList(list, type, id, kernel::LOOKUP_HIDDEN, notFound, nullptr, &found);
    *out = err ? nullptr : reinterpret_cast<Record*>(found);
    return err;
}

void Append(kernel::ObjectHeader** head, kernel::ObjectHeader* object) { kernel::LinkObject(head, object); }
}  // namespace

DosState& Dos() { return gDos; }

ErrorCode FindFileObject(const kernel::ObjectID* id, FileObject** out) {
    return FindIn(&gDos.files, kernel::OBJ_FILE, id, ERR_FINDFILE, out);
}

ErrorCode FindDirectoryObject(const kernel::ObjectID* id, DirectoryObject** out) {
    return FindIn(&gDos.directories, kernel::OBJ_DIRECTORY, id, ERR_FINDDIR, out);
}

void AddFileObject(FileObject* f) { Append(&gDos.files, &f->header); }
void AddDirectoryObject(DirectoryObject* d) { Append(&gDos.directories, &d->header); }

// The record is unlinked before anything it owns is released, so the list never leads to a
// half-freed object. The attached data goes to freeData while the header still exists; an empty
// freeData skips that step.
void FreeFileObject(FileObject* f, const std::function<void(kernel::ObjectDataItem*)>& freeData) {
    kernel::UnlinkObject(&gDos.files, &f->header);
    if (f->stream) platform::FileClose(f->stream);
    if (freeData && f->header.data) freeData(f->header.data);
    delete f;
}

// Same order as for files, with OSEndExamine called once the handle is closed.
void FreeDirectoryObject(DirectoryObject* d, const std::function<void(kernel::ObjectDataItem*)>& freeData) {
    kernel::UnlinkObject(&gDos.directories, &d->header);
    if (d->directory) platform::DirClose(d->directory);
    platform::OSEndExamine(0);
    if (freeData && d->header.data) freeData(d->header.data);
    delete d;
}

void CloseAllDosObjects(const std::function<void(kernel::ObjectDataItem*)>& freeData) {
    while (gDos.files) FreeFileObject(reinterpret_cast<FileObject*>(gDos.files), freeData);
    while (gDos.directories) FreeDirectoryObject(reinterpret_cast<DirectoryObject*>(gDos.directories), freeData);
    // Temporary files are deleted only after every listed file and directory object has closed its
    // handle. The results are ignored, so one failed deletion does not stop the others.
    for (const TempFileNode& t : gDos.tempFiles) platform::OSDeleteFile(t.name.c_str());
    gDos.tempFiles.clear();
}

int ReadByte(platform::FileHandle* fh) {
    if (gDos.ioMode == IO_BUFFERED) return platform::FileGetC(fh);
    uint8_t b;
    // The byte is unsigned, so 255 comes back as 255 and -1 can only mean that no byte was read.
    return platform::FileReadBytes(fh, &b, 1) == 1 ? b : -1;
}

size_t ReadBlock(platform::FileHandle* fh, void* buffer, size_t count) {
    return gDos.ioMode == IO_UNBUFFERED ? platform::FileReadBytes(fh, buffer, count) : platform::FileRead(fh, buffer, count);
}

size_t WriteBlock(platform::FileHandle* fh, const void* buffer, size_t count) {
    return gDos.ioMode == IO_UNBUFFERED ? platform::FileWriteBytes(fh, buffer, count)
                                        : platform::FileWrite(fh, buffer, count);
}

ErrorCode ReadBinaryValue(platform::FileHandle* fh, void* dest, bool raw, size_t count, bool noSwap) {
    // A short read leaves dest partly filled and unswapped, so its contents must not be used after
    // ERR_READ.
    if (ReadBlock(fh, dest, count) != count) return ERR_READ;
    // Only the sizes of whole numbers are swapped. With swapping on, the file bytes 00 00 01 02
    // become 02 01 00 00 in memory, the number 258.
    if (!raw && !noSwap && (count == 2 || count == 4 || count == 8)) {
        uint8_t* p = static_cast<uint8_t*>(dest);
        std::reverse(p, p + count);
    }
    return ERR_NONE;
}

ErrorCode WriteBinaryValue(platform::FileHandle* fh, const void* source, bool raw, size_t count, bool noSwap) {
    // The caller's value is const, so the swap works on a copy; 8 bytes hold the largest size that
    // is swapped.
    uint8_t swapped[8];
    if (!raw && !noSwap && (count == 2 || count == 4 || count == 8)) {
        std::memcpy(swapped, source, count);
        std::reverse(swapped, swapped + count);
        source = swapped;
    }
    return WriteBlock(fh, source, count) == count ? ERR_NONE : ERR_WRITE;
}

ErrorCode ReadExactly(platform::FileHandle* fh, size_t count, std::string* out) {
    out->clear();
    // Growing by at most 1 MiB at a time keeps a huge count on a short file from allocating
    // everything up front. A count of 2,500,000 is read as 1,048,576 twice and then 402,848.
    constexpr size_t kStep = 1 << 20;
    while (out->size() < count) {
        const size_t want = std::min(kStep, count - out->size());
        const size_t have = out->size();
        out->resize(have + want);
        const size_t got = ReadBlock(fh, out->data() + have, want);
        // Cut back to what arrived, so after ERR_READ the string holds exactly the bytes read
        // before the failure.
        out->resize(have + got);
        if (got != want) return ERR_READ;
    }
    return ERR_NONE;
}

namespace {

// The unread bytes of the stdio buffer of a plain built-in file, or none.
// Lines are cut out of that buffer in bulk; the position kept by the
// platform file moves with what is taken.
struct BufferedBytes {
    const char* begin = nullptr;
    const char* end = nullptr;
};

// An adapter file, one with a chunk, one last written to or one without a stream gives null
// pointers, as does any C library other than glibc. Callers then fall back to single reads.
BufferedBytes PeekBuffer(platform::FileHandle* fh) {
#ifdef __GLIBC__
    platform::OSFile* f = fh->file;
    if (!fh->adapter && f && !f->chunk && !f->lastWasWrite && f->stream)
        return {f->stream->_IO_read_ptr, f->stream->_IO_read_end};
#else
    (void)fh;
#endif
    return {};
}

void TakeBuffer(platform::FileHandle* fh, size_t n) {
#ifdef __GLIBC__
    // Both must move by the same amount, or the recorded position would no longer match the
    // stream. n may not exceed what PeekBuffer just showed.
    fh->file->stream->_IO_read_ptr += n;
    fh->file->position += n;
#else
    (void)fh;
    (void)n;
#endif
}

void AppendWithoutCR(std::string* out, const char* p, size_t n) {
    // Text without a CR is the quick case and is appended in one piece.
    if (!std::memchr(p, 13, n)) {
        out->append(p, n);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 13) out->push_back(p[i]);
}

}  // namespace

bool AtEnd(platform::FileHandle* fh) {
    const BufferedBytes b = PeekBuffer(fh);
    // Unread buffered bytes settle the question without calling FileEof.
    if (b.begin && b.begin < b.end) return false;
    return platform::FileEof(fh) != 0;
}

// Gives one line without its LF and with every CR dropped. At the end of the file it returns
// ERR_NONE with an empty string, just as for a blank line, so callers need AtEnd to tell the two
// apart.
ErrorCode ReadLine(platform::FileHandle* fh, std::string* out) {
    out->clear();
    for (;;) {
        if (gDos.ioMode == IO_BUFFERED) {
            const BufferedBytes b = PeekBuffer(fh);
            if (b.begin && b.begin < b.end) {
                const size_t n = size_t(b.end - b.begin);
                const char* nl = static_cast<const char*>(std::memchr(b.begin, 10, n));
                const size_t take = nl ? size_t(nl - b.begin) : n;
                AppendWithoutCR(out, b.begin, take);
                // The LF is consumed but not stored. With "ab", CR, LF, "cd" buffered, take is 3,
                // the line becomes "ab" and 4 bytes are used up; the next call takes "cd" and ends
                // when the following byte read fails at the end of the file.
                TakeBuffer(fh, nl ? take + 1 : take);
                if (nl) return ERR_NONE;
                continue;  // the next byte refills the buffer
            }
        }
        const int c = ReadByte(fh);
        if (c == 10) return ERR_NONE;
        if (c == 13) continue;
        if (c >= 0) {
            out->push_back(char(c));
            continue;
        }
        // Only a failed byte needs the end test: a byte read after the last
        // one of the file always fails, so the line ends exactly where a
        // test after every byte would end it.
        return platform::FileEof(fh) ? ERR_NONE : ERR_READ;
    }
}

bool LinePieceReader::Next(std::string* piece) {
    piece->clear();
    // The pending byte is tested first, because the stream may already be at its end while that
    // byte still has to be delivered.
    if (pending < 0 && platform::FileEof(stream)) return false;
    size_t read = 0;
    while (read < kLinePieceSize) {
        int c = pending;
        pending = -1;
        if (c < 0) c = platform::FileGetC(stream);
        if (c < 0) return true;
        // Every byte counts towards the limit, a dropped CR included, so a piece can be shorter
        // than kLinePieceSize without ending its line.
        ++read;
        if (c == 10) return true;
        if (c != 13) piece->push_back(char(c));
    }
    // The piece is full, so look one byte ahead. An LF here belongs to this line and is swallowed;
    // otherwise a line of exactly kLinePieceSize bytes would be followed by a false empty piece.
    // Any other byte is kept for the next call.
    int next = platform::FileGetC(stream);
    if (next == 13) next = platform::FileGetC(stream);  // a CR is never stored anyway
    if (next >= 0 && next != 10) pending = next;
    return true;
}

ErrorCode ReadWholeFile(const char* name, std::string* out) {
    out->clear();
    platform::FileHandle* fh = platform::FileOpen(name, platform::kFileRead | platform::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetErrorArg(name);
        return ERR_READFILE;
    }
    constexpr size_t kBlock = 16384;
    for (;;) {
        const size_t have = out->size();
        out->resize(have + kBlock);
        const size_t got = platform::FileRead(fh, out->data() + have, kBlock);
        out->resize(have + got);
        // A block that is not full ends the loop: 40,000 bytes arrive as 16,384, 16,384 and 7,232.
        // A file of exactly 16,384 bytes needs a second read that returns nothing.
        if (got < kBlock) break;
    }
    platform::FileClose(fh);
    return ERR_NONE;
}

ErrorCode WriteWholeFile(const char* name, const void* data, size_t size) {
    platform::FileHandle* fh = platform::FileOpen(name, platform::kFileWrite | platform::kFileReplace | platform::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetErrorArg(name);
        return ERR_WRITEFILE;
    }
    const size_t written = size ? platform::FileWrite(fh, data, size) : 0;
    // Read before the commit, since the handle is not touched after FileCommit.
    const bool builtIn = !fh->adapter;
    if (written != size) {
        platform::FileClose(fh);
        return ERR_WRITE;
    }
    // The built-in back-end answers 1 when the file took the target's place.
    const int committed = platform::FileCommit(fh);
    // The commit's answer counts only for the built-in back-end; for an adapter file the full
    // write decides.
    return !builtIn || committed ? ERR_NONE : ERR_WRITE;
}

AttributeFields MakeAttributeFields(const platform::FileInfo& info) {
    AttributeFields a;
    // Type 1 is kept and every other type becomes 0.
    a.type = info.type == 1 ? 1 : 0;
    a.size = info.size;
    a.flags = info.protection;
    a.time = FormatDateText(info.dates[platform::kDateModified]);
    a.lastAccessTime = FormatDateText(info.dates[platform::kDateAccess]);
    return a;
}

// Takes over the stream in every case: when memory runs out it is closed here and null is
// returned, so the caller must not close it again.
LinePieceReader* OpenLineReader(platform::FileHandle* stream) {
    try {
        auto reader = std::make_unique<LinePieceReader>();
        reader->stream = stream;
        gDos.lineReaders.push_back(std::move(reader));
    } catch (const std::bad_alloc&) {
        platform::FileClose(stream);
        return nullptr;
    }
    return gDos.lineReaders.back().get();
}

void DropLineReader(LinePieceReader* reader) {
    for (auto it = gDos.lineReaders.begin(); it != gDos.lineReaders.end(); ++it) {
        if (it->get() == reader) {
            // Closed before the erase, which destroys the reader that holds the stream pointer. A
            // reader not in the list is ignored.
            platform::FileClose(reader->stream);
            gDos.lineReaders.erase(it);
            return;
        }
    }
}

// CloseAllDosObjects does not touch these readers, so they need this call of their own. Pointers
// returned by OpenLineReader are invalid afterwards.
void CloseLineReaders() {
    for (auto& r : gDos.lineReaders) platform::FileClose(r->stream);
    gDos.lineReaders.clear();
}

}  // namespace tb::stdlib::dos
