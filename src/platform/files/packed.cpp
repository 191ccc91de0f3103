/*
 * Converts between plain content and the packed format with zlib, streaming in fixed-size blocks
 * so that file contents need not fit in memory. Packing to a file and packing to a vector share
 * one deflate loop, which pulls input and pushes output through two callbacks; unpacking runs its
 * own inflate loop towards either a file or a caller's buffer. File output becomes final only
 * through a commit as the last step, so an earlier error return leaves it uncommitted. Separately,
 * a constant block embedded in the executable is read at run time to learn whether an applet is
 * linked in.
 */
#include "platform/files/packed.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/error_codes.h"
#include "kernel/files/error_arg.h"
#include "platform/files/stream.h"
#include "platform/files/whole_file.h"

namespace tb::platform {

namespace {

// Deflate tells zlib that its output buffer has this many bytes, so a buffer passed to it must be
// at least this large.
constexpr size_t kZlibBlockSize = 16384;

// Allocation does not throw; callers must test ok() before they use either block.
struct Buffers {
    std::unique_ptr<uint8_t[]> in{new (std::nothrow) uint8_t[kZlibBlockSize]};
    std::unique_ptr<uint8_t[]> out{new (std::nothrow) uint8_t[kZlibBlockSize]};
    bool ok() const { return in && out; }
};

// Closes the file on every way out; a whole-file output is dropped unless
// it was committed.
struct FileGuard {
    FileHandle* fh = nullptr;
    ~FileGuard() { if (fh) FileClose(fh); }
    ErrorCode Commit() {
        FileHandle* f = fh;
        // Cleared before the commit, so that the destructor does not close a handle that
        // FileCommit has already taken.
        fh = nullptr;
        return FileCommit(f) ? ERR_NONE : ERR_WRITE;
    }
};

}  // namespace

// Meant for failures only: Z_OK and Z_STREAM_END would fall into the default and come back as
// ERR_UNKNOWN.
ErrorCode ZlibError(int r) {
    switch (r) {
    case Z_VERSION_ERROR: return ERR_ZLIBVERSION;
    case Z_BUF_ERROR: return ERR_UNKNOWN;
    case Z_MEM_ERROR: return ERR_MEM;
    case Z_DATA_ERROR: return ERR_ZLIBDATA;
    case Z_NEED_DICT: return ERR_ZLIBDATA;
    case Z_STREAM_ERROR: return ERR_ZLIBSTREAM;
    case Z_ERRNO: return ERR_ZLIBIO;
    default: return ERR_UNKNOWN;
    }
}

ErrorCode UnpackFile(const char magic[4], const char* source, const char* destination,
                     uint64_t sourceOffset, uint64_t* unpackedSize, uint64_t* packedSize,
                     uint8_t* memory, size_t memorySize) {
    Buffers buf;
    if (!buf.ok()) return ERR_MEM;
    FileGuard src, dst;
    src.fh = FileOpen(source, kFileRead | kFileTryAdapters | kFileSeekEmulation, nullptr);
    if (!src.fh) {
        kernel::SetFileErrorArg(source);
        return ERR_READFILE;
    }
    // The range test comes first because FileSeek takes a signed offset, and a value above
    // INT64_MAX would turn negative in the cast.
    if (sourceOffset > uint64_t(INT64_MAX) || FileSeek(src.fh, int64_t(sourceOffset), kSeekStart) < 0)
        return ERR_READ;
    char head[4];
    if (FileRead(src.fh, head, 4) != 4) return ERR_READ;
    if (std::memcmp(head, magic, 4) != 0) return ERR_PAKFORMAT;
    // The reserved bytes are skipped without being looked at.
    if (FileSeek(src.fh, 4, kSeekCurrent) < 0) return ERR_READ;
    // Opened only after the magic has matched, so a source of the wrong kind never touches the
    // destination. With memory given, dst.fh stays null, which the end of the function uses to
    // tell the two cases apart.
    if (!memory) {
        dst.fh = FileOpen(destination, kFileWrite | kFileReplace | kFileTryAdapters, nullptr);
        if (!dst.fh) {
            kernel::SetFileErrorArg(destination);
            return ERR_WRITEFILE;
        }
    }

    z_stream zs = {};
    int r = inflateInit(&zs);
    if (r != Z_OK) return ZlibError(r);
    struct InflateEnd {
        z_stream* zs;
        ~InflateEnd() { inflateEnd(zs); }
    } inflateEndGuard{&zs};

    bool complete = false;
    size_t filled = 0;
    uint64_t produced = 0;
    while (!complete) {
        size_t got = FileRead(src.fh, buf.in.get(), kZlibBlockSize);
        // A short read is accepted only at the end of the file; anywhere else it is a read error.
        if (got < kZlibBlockSize && !FileEof(src.fh)) return ERR_READ;
        // The input ran out before the stream ended; complete stays false and the result is
        // ERR_ZLIBDATA.
        if (got == 0) break;
        zs.next_in = buf.in.get();
        zs.avail_in = uInt(got);
        // A completely filled output block may mean that zlib holds more, so inflate is called
        // again before new input is read. If nothing was left, that call gives Z_BUF_ERROR with no
        // output, which is harmless and ends the inner loop.
        do {
            zs.next_out = buf.out.get();
            zs.avail_out = uInt(kZlibBlockSize);
            r = inflate(&zs, Z_NO_FLUSH);
            if (r == Z_MEM_ERROR || r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR)
                return ZlibError(r);
            size_t have = kZlibBlockSize - zs.avail_out;
            if (memory) {
                // Never copies past the caller's buffer: with memorySize 20000 and full blocks,
                // the first pass takes 16384 bytes, the second 3616, and the loop stops.
                size_t take = std::min(have, memorySize - filled);
                std::memcpy(memory + filled, buf.out.get(), take);
                filled += take;
                produced = filled;
                if (filled == memorySize) {
                    complete = true;  // as much as the caller wanted
                    break;
                }
            } else if (have) {
                if (FileWrite(dst.fh, buf.out.get(), have) != have) return ERR_WRITE;
                produced += have;
            }
            // Whatever follows the end of the stream in the source is ignored.
            if (r == Z_STREAM_END) complete = true;
        } while (!complete && zs.avail_out == 0);
    }
    // Counts what zlib consumed, not what was read from the file, so bytes after the stream are
    // left out: 1000 consumed bytes give 1008. It is set for a cut-off stream too.
    if (packedSize) *packedSize = uint64_t(zs.total_in) + kPackedHeaderSize;
    if (!complete) return ERR_ZLIBDATA;
    if (unpackedSize) {
        if (dst.fh) {
            int64_t at = FileSeek(dst.fh, 0, kSeekCurrent);
            *unpackedSize = at < 0 ? produced : uint64_t(at);
        } else {
            *unpackedSize = produced;
        }
    }
    return dst.fh ? dst.Commit() : ERR_NONE;
}

namespace {

// Writes the header and the deflated stream of the source: next(&data,
// &size, &last) hands out its following piece (last set on the final one,
// which may be empty) or returns an error, put(bytes, size) takes the output
// and returns an error when it cannot.
template <class Next, class Put>
ErrorCode Deflate(const char magic[4], uint8_t* out, Next next, Put put) {
    static const char zeros[4] = {};
    if (ErrorCode err = put(magic, 4)) return err;
    if (ErrorCode err = put(zeros, 4)) return err;

    z_stream zs = {};
    int r = deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    if (r != Z_OK) return ZlibError(r);
    struct DeflateEnd {
        z_stream* zs;
        ~DeflateEnd() { deflateEnd(zs); }
    } deflateEndGuard{&zs};

    for (;;) {
        const uint8_t* in = nullptr;
        size_t got = 0;
        bool last = false;
        if (ErrorCode err = next(&in, &got, &last)) return err;
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        // zlib's input pointer may be declared non-const, but deflate does not write through it.
        zs.next_in = const_cast<uint8_t*>(in);
        zs.avail_in = uInt(got);
        // Runs until a call leaves room in the output block. By then zlib has taken all of this
        // piece, so next may reuse its buffer, and after Z_FINISH the stream is complete.
        do {
            zs.next_out = out;
            zs.avail_out = uInt(kZlibBlockSize);
            r = deflate(&zs, flush);
            if (r == Z_STREAM_ERROR) return ZlibError(r);
            size_t have = kZlibBlockSize - zs.avail_out;
            if (have) {
                if (ErrorCode err = put(out, have)) return err;
            }
        } while (zs.avail_out == 0);
        if (last) return ERR_NONE;
    }
}

}  // namespace

ErrorCode PackFile(const char magic[4], const char* source, const char* destination,
                   uint64_t* packedSize) {
    if (packedSize) *packedSize = 0;
    Buffers buf;
    if (!buf.ok()) return ERR_MEM;
    FileGuard src, dst;
    src.fh = FileOpen(source, kFileRead | kFileTryAdapters, nullptr);
    if (!src.fh) {
        kernel::SetFileErrorArg(source);
        return ERR_READFILE;
    }
    dst.fh = FileOpen(destination, kFileWrite | kFileReplace | kFileTryAdapters, nullptr);
    if (!dst.fh) {
        kernel::SetFileErrorArg(destination);
        return ERR_WRITEFILE;
    }
    auto next = [&](const uint8_t** data, size_t* size, bool* last) {
        size_t got = FileRead(src.fh, buf.in.get(), kZlibBlockSize);
        if (got < kZlibBlockSize && !FileEof(src.fh)) return ERR_READ;
        *data = buf.in.get();
        *size = got;
        *last = FileEof(src.fh);
        return ERR_NONE;
    };
    auto put = [&](const void* bytes, size_t size) {
        return FileWrite(dst.fh, bytes, size) == size ? ERR_NONE : ERR_WRITE;
    };
    if (ErrorCode err = Deflate(magic, buf.out.get(), next, put)) return err;
    if (packedSize) {
        // Asked before the commit, which gives up the handle.
        int64_t at = FileSeek(dst.fh, 0, kSeekCurrent);
        *packedSize = at < 0 ? 0 : uint64_t(at);
    }
    return dst.Commit();
}

ErrorCode PackMemory(const char magic[4], const uint8_t* data, size_t size, std::vector<uint8_t>* packed) {
    packed->clear();
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kZlibBlockSize]);
    if (!out) return ERR_MEM;
    size_t done = 0;
    // A size of 40000 is handed out as 16384, 16384 and 7232 bytes, the third marked last. A size
    // of 0 gives one empty last piece, so a valid empty stream is still written.
    auto next = [&](const uint8_t** piece, size_t* pieceSize, bool* last) {
        *piece = data + done;
        *pieceSize = std::min(size - done, kZlibBlockSize);
        done += *pieceSize;
        *last = done == size;
        return ERR_NONE;
    };
    auto put = [&](const void* bytes, size_t n) {
        const auto* from = static_cast<const uint8_t*>(bytes);
        // Turns a failed growth of the vector into an error code that Deflate can return.
        try {
            packed->insert(packed->end(), from, from + n);
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        return ERR_NONE;
    };
    const ErrorCode err = Deflate(magic, out.get(), next, put);
    if (err) packed->clear();
    return err;
}

// The block a linking tool finds by its markers and patches; it must survive
// into the executable unchanged, so it is marked used and read through a
// volatile pointer (the compiler may not fold the constant offset field).
struct LinkedAppletBlock {
    char identification[32];
    uint8_t offset[4];
    uint8_t markerA[8];
    uint8_t reserved;
    uint8_t padding[3];
    char text[256];
    uint8_t markerB[12];
    char credit[104];
};
// The fields add up without gaps: 32 + 4 + 8 + 1 + 3 + 256 puts markerB at 304, and 12 + 104 more
// make 420. A changed field size stops the build here.
static_assert(sizeof(LinkedAppletBlock) == kLinkedBlockSize);
static_assert(offsetof(LinkedAppletBlock, offset) == kLinkedBlockOffsetField);
static_assert(offsetof(LinkedAppletBlock, markerA) == kLinkedBlockMarkerAAt);
static_assert(offsetof(LinkedAppletBlock, markerB) == kLinkedBlockMarkerBAt);

// A const object at namespace scope has internal linkage by default; this declaration makes it
// external.
extern const LinkedAppletBlock gLinkedAppletBlock;
__attribute__((used)) const LinkedAppletBlock gLinkedAppletBlock = {
    "Tamberlyn linked applet block",
    {0xDE, 0xAD, 0xC0, 0xDE},
    {0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A},
    0,
    {0, 0, 0},
    {},
    {0xDE, 0xAD, 0xBE, 0xEF, 0xFE, 0xED, 0xF0, 0x0D, 0xBE, 0xEF, 0xF0, 0x0D},
    "Tamberlyn player",
};

uint32_t LinkedAppletOffset() {
    const volatile uint8_t* p = gLinkedAppletBlock.offset;
    // Most significant byte first, whatever the machine's byte order: 00 12 34 56 gives
    // 0x00123456. Each cast precedes its shift because a byte would otherwise be promoted to int,
    // where 0xDE << 24 does not fit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The offset may be null, and it is left untouched when the result is false.
bool HasLinkedApplet(uint32_t* offset) {
    uint32_t v = LinkedAppletOffset();
    if (v == kNoLinkedApplet) return false;
    if (offset) *offset = v;
    return true;
}

}  // namespace tb::platform
