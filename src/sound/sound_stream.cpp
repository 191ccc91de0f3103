/*
 * Opens sound files as streams, reads and seeks them, and turns whole streams into samples.
 * OpenSoundStream offers the path to the plug-ins first and then to the built-in readers, which
 * recognise a header and fill in the layout, data offset and frame count. From then on the
 * stream's kind selects the reader, which advances position and notes what it delivered in
 * lastFrames and lastBytes. Built-in readers fetch bytes at absolute offsets through a ByteSource,
 * so files and memory are handled alike.
 */
#include "sound/sound_stream.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/adapters.h"
#include "platform/files/stream.h"
#include "sound/loader_plugins.h"
#include "sound/script_stream.h"

namespace tb::sound {

namespace {

// Owns the file handle and closes it on destruction. It seeks before each read, so no caller
// depends on where an earlier read stopped.
class FileSource final : public ByteSource {
public:
    explicit FileSource(platform::FileHandle* fh) : fh_(fh) {}
    ~FileSource() override { platform::FileClose(fh_); }
    size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
        if (n == 0) return 0;
        // FileSeek is given a signed offset, so a larger one would turn negative in the cast.
        if (offset > uint64_t(INT64_MAX)) return 0;
        if (platform::FileSeek(fh_, int64_t(offset), platform::kSeekStart) < 0) return 0;
        return platform::FileRead(fh_, buffer, n);
    }
    uint64_t Size() override { return platform::FileGetSize(fh_); }

private:
    platform::FileHandle* fh_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
        if (n == 0 || offset >= bytes_.size()) return 0;
        // The offset is below the size here, so the subtraction cannot wrap. A read across the end
        // gives the bytes that are left.
        const size_t count = std::min<uint64_t>(n, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, count);
        return count;
    }
    uint64_t Size() override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint16_t LE16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }

// Reads exactly n bytes at offset or fails.
bool ReadExact(ByteSource& src, uint64_t offset, void* buffer, size_t n) {
    return src.ReadAt(offset, buffer, n) == n;
}

// Bytes present in the file from offset on (UINT64_MAX when unknown).
uint64_t BytesFrom(ByteSource& src, uint64_t offset) {
    const uint64_t size = src.Size();
    // An unknown size gives the largest value, so that a later minimum with a declared length
    // keeps the declared length.
    if (size == platform::kSizeUnknown) return UINT64_MAX;
    return size > offset ? size - offset : 0;
}

// The end of a FORM or RIFF container: its declared end, cut to the file.
uint64_t ContainerEnd(ByteSource& src, uint32_t declared) {
    // The declared length does not count the 8 bytes of id and length before it: 100 declared
    // bytes end at offset 108.
    const uint64_t end = 8 + uint64_t(declared);
    const uint64_t size = src.Size();
    return size == platform::kSizeUnknown ? end : std::min(end, size);
}

// IFF 8SVX (bytesPerSample 1) and 16SV (2).
bool OpenIffStream(SoundStream* s, const uint8_t* head, size_t headLen, uint32_t bytesPerSample) {
    // The header chunk is expected first: 12 bytes of container, 8 of chunk header and a 20-byte
    // body make 40, the offset where the chunk walk starts.
    if (headLen < 40) return false;
    if (BE32(head + 16) != 20) return false;
    s->rate = BE16(head + 32);
    s->compression = head[35];
    if (s->compression != 0 || s->rate == 0) return false;
    const uint64_t end = ContainerEnd(*s->source, BE32(head + 4));
    uint32_t channels = 1;
    uint64_t pos = 40;
    for (;;) {
        uint8_t hdr[8];
        // The walk stops at the container's end or at a short read. It always finishes, because
        // pos grows by at least 8 in each pass.
        if (pos + 8 > end || !ReadExact(*s->source, pos, hdr, 8)) return false;
        const uint32_t len = BE32(hdr + 4);
        pos += 8;
        if (std::memcmp(hdr, "BODY", 4) == 0) {
            s->dataOffset = pos;
            s->chunkLength = len;
            break;
        }
        // The channel chunk counts only when it comes before BODY, which ends the walk; without
        // one the stream is mono.
        if (std::memcmp(hdr, "CHAN", 4) == 0 && len >= 4) {
            uint8_t v[4];
            if (!ReadExact(*s->source, pos, v, 4)) return false;
            channels = BE32(v) == 6 ? 2 : 1;
        }
        // Chunks are padded to an even length, so a chunk of 5 bytes takes up 6.
        pos += uint64_t(len) + (len & 1);
    }
    s->channels = channels;
    s->bits = bytesPerSample * 8;
    s->bytesPerFrame = bytesPerSample * channels;
    s->flags = bytesPerSample == 2 ? (kPcmBigEndian | kPcmSigned) : 0;
    uint64_t frames = (uint64_t(s->chunkLength) / bytesPerSample) / channels;
    // Never more frames than single-channel samples present in the file.
    const uint64_t present = BytesFrom(*s->source, s->dataOffset) / bytesPerSample;
    // A stereo file cut short can keep its declared count: with 2000 one-byte samples declared and
    // 1200 present, frames stays min(1000, 1200) = 1000, and ReadIff fills the missing part of the
    // right block with silence.
    frames = std::min(frames, present);
    s->frames = s->totalFrames = uint32_t(frames);
    return true;
}

bool OpenWaveStream(SoundStream* s, const uint8_t* head, size_t headLen) {
    if (headLen < 12) return false;
    const uint64_t end = ContainerEnd(*s->source, LE32(head + 4));
    uint64_t pos = 12;
    bool haveFormat = false;
    for (;;) {
        uint8_t hdr[8];
        if (pos + 8 > end || !ReadExact(*s->source, pos, hdr, 8)) return false;
        const uint32_t len = LE32(hdr + 4);
        pos += 8;
        if (std::memcmp(hdr, "fmt ", 4) == 0) {
            uint8_t f[16];
            // Accepts just the plain 16-byte format chunk, and below only format tag 1, which is
            // uncompressed PCM.
            if (len != 16 || !ReadExact(*s->source, pos, f, 16)) return false;
            if (LE16(f) != 1) return false;
            s->channels = LE16(f + 2) == 2 ? 2 : 1;
            s->rate = int32_t(std::min<uint32_t>(LE32(f + 4), INT32_MAX));
            s->bits = LE16(f + 14);
            if (s->bits != 8 && s->bits != 16) return false;
            // A rate of 0 counts as no format, so the data chunk is refused; durations and
            // positions divide by the rate.
            haveFormat = s->rate != 0;
        } else if (std::memcmp(hdr, "data", 4) == 0) {
            // The format chunk has to come before the data, because the frame size used below is
            // made from it.
            if (!haveFormat) return false;
            s->flags = s->bits == 16 ? uint32_t(kPcmSigned) : 0u;
            s->bytesPerFrame = s->bits * s->channels / 8;
            s->dataOffset = pos;
            s->chunkLength = len;
            const uint64_t bytes = std::min<uint64_t>(len, BytesFrom(*s->source, pos));
            // A partial frame at the end is dropped: 1003 bytes at 4 bytes per frame give 250
            // frames.
            s->frames = s->totalFrames = uint32_t(bytes / s->bytesPerFrame);
            return true;
        }
        pos += uint64_t(len) + (len & 1);
    }
}

// Reads the bytes at offset; what the file does not hold becomes fill.
void ReadOrFill(ByteSource& src, uint64_t offset, uint8_t* buffer, size_t n, uint8_t fill) {
    if (n == 0) return;
    const size_t got = src.ReadAt(offset, buffer, n);
    // Keeps the byte count promised to the caller even when the file is cut short, so no stale
    // buffer content is played.
    if (got < n) std::memset(buffer + got, fill, n - got);
}

uint32_t ReadIff(SoundStream* s, uint8_t* buffer, uint32_t frames, uint32_t* end) {
    const uint32_t bps = s->bits / 8;
    uint32_t count = frames;
    // A position past the end gives 0 instead of wrapping around to a huge count.
    const uint32_t left = s->frames > s->position ? s->frames - s->position : 0;
    // The end is reported with the read that takes the last frame, not by an extra empty one: at
    // position 900 of 1000, a request for 100 frames sets it.
    if (count >= left) {
        count = left;
        if (end) *end = 1;
    }
    const size_t bytes = size_t(count) * bps;
    if (s->channels == 1) {
        ReadOrFill(*s->source, s->dataOffset + uint64_t(s->position) * bps, buffer, bytes, 0);
        if (bps == 1) {
            // Turns signed bytes into unsigned ones: -1 becomes 127, and the fill value 0 becomes
            // 128, which is silence. The layout's flags say unsigned for this reason.
            for (size_t i = 0; i < bytes; ++i) buffer[i] = uint8_t(buffer[i] + 128);
        }
    } else {
        try {
            // The scratch buffer only grows, so steady reads of one size allocate once. If growing
            // fails, nothing is delivered and position stays where it was.
            if (s->scratch.size() < bytes) s->scratch.resize(bytes);
        } catch (const std::bad_alloc&) {
            s->lastFrames = s->lastBytes = 0;
            return 0;
        }
        uint8_t* sc = s->scratch.data();
        // The right block starts after frames samples of the left block as
        // the BODY declares them.
        const uint64_t blockFrames = (uint64_t(s->chunkLength) / bps) / 2;
        for (int ch = 0; ch < 2; ++ch) {
            // The channels lie one after the other, not interleaved. With a 16-bit BODY of 4000
            // bytes a block has 1000 frames, so at position 100 the left channel is read 200 bytes
            // into the data and the right one 2200.
            const uint64_t off = s->dataOffset + (uint64_t(ch) * blockFrames + s->position) * bps;
            ReadOrFill(*s->source, off, sc, bytes, 0);
            for (uint32_t i = 0; i < count; ++i) {
                // Interleaves the output: sample i of channel ch goes to sample index 2 * i + ch.
                uint8_t* dst = buffer + (size_t(i) * 2 + ch) * bps;
                if (bps == 1) {
                    dst[0] = uint8_t(sc[i] + 128);
                } else {
                    // The two bytes keep their order; the stream's big-endian flag tells the
                    // consumer how to read them.
                    dst[0] = sc[i * 2];
                    dst[1] = sc[i * 2 + 1];
                }
            }
        }
    }
    s->position += count;
    s->lastFrames = count;
    s->lastBytes = count * s->bytesPerFrame;
    return count;
}

uint32_t ReadWave(SoundStream* s, uint8_t* buffer, uint32_t frames, uint32_t* end) {
    uint32_t count = frames;
    const uint32_t left = s->frames > s->position ? s->frames - s->position : 0;
    if (count >= left) {
        count = left;
        if (end) *end = 1;
    }
    const size_t bytes = size_t(count) * s->bytesPerFrame;
    // The fill is silence in the stream's own format: 128 for unsigned 8-bit data, 0 for signed
    // 16-bit data.
    ReadOrFill(*s->source, s->dataOffset + uint64_t(s->position) * s->bytesPerFrame, buffer, bytes,
               s->bits == 8 ? 128 : 0);
    s->position += count;
    s->lastFrames = count;
    s->lastBytes = uint32_t(bytes);
    return count;
}

ErrorCode OpenFailed(const char* name) {
    kernel::SetErrorArg(name ? name : "");
    return ERR_OPENSOUND2;
}

bool Admits(const char* loaders, const char* name) {
    return platform::LoaderNameMatches(loaders, name, 0) != 0;
}

// One per process: the plug-in host installs the chooser of sound loaders once.
SelectSoundLoadersFunction gSelectSoundLoaders = nullptr;

// Gate before calling a plug-in's functions. For a null plug-in or interfaceKind 2 the callers
// skip the call and use their fallback.
bool PluginCallable(const SoundLoaderPlugin* p) { return p && p->interfaceKind != 2; }

// Asks the sound plug-ins the loader string admits, in list order; true
// with the stream filled when one accepted the file.
bool OpenPluginStream(const char* path, const char* loaders, const char* adapters, uint32_t subsong,
                      SoundStream* s) {
    if (gSelectSoundLoaders) gSelectSoundLoaders(loaders);
    // The list may change while a plug-in runs: walk a copy.
    const std::vector<SoundLoaderPlugin*> list = SoundLoaderPlugins();
    for (SoundLoaderPlugin* p : list) {
        if (p->disabled || !p->moduleName || !platform::LoaderNameMatches(loaders, p->moduleName, 1)) continue;
        if (p->explicitlyRequested && !platform::LoaderExplicitlyNamed(loaders, p->moduleName)) continue;
        if (!PluginCallable(p) || !p->OpenStream) continue;
        PluginStreamInfo info;
        info.subsong = subsong;
        info.subsongs = 1;
        info.adapterList = adapters;
        void* handle = p->OpenStream(path, &info);
        // A null handle means the plug-in did not take the file, so the next one is asked.
        if (!handle) continue;
        // Only layouts the readers and the outputs know: the frame size
        // follows from channels and bits, and every buffer handed to the
        // plug-in is sized from it.
        size_t chunk = 0;
        // The byte count also has to fit the 32-bit chunkLength: 1073741824 frames of 16-bit
        // stereo are 4294967296 bytes, one more than fits, and are refused.
        if ((info.bits != 8 && info.bits != 16) || (info.channels != 1 && info.channels != 2) ||
            !CheckedMul(size_t(info.frames), size_t(info.bits / 8 * info.channels), &chunk) || chunk > UINT32_MAX) {
            // The stream does not hold the handle yet, so its destructor would not close it; it is
            // closed here before the next plug-in is tried.
            if (p->CloseStream) p->CloseStream(handle);
            continue;
        }
        s->kind = kStreamPlugin;
        s->plugin = p;
        s->pluginStream = handle;
        s->frames = s->totalFrames = info.frames;
        s->channels = info.channels;
        s->bits = info.bits;
        s->rate = int32_t(std::min<uint32_t>(info.rate, INT32_MAX));
        s->bytesPerFrame = info.bits / 8 * info.channels;
        s->frameBytes = s->bytesPerFrame;
        s->chunkLength = uint32_t(chunk);
        s->frameDivisor = 1;
        s->seekable = (info.flags & kPluginStreamSeekable) ? 1 : 0;
        s->subsongs = info.subsongs;
        // 8-bit data is held unsigned (ReadPlugin converts signed bytes);
        // 16-bit data is always signed.
        s->flags = info.flags & (kPluginStreamBigEndian | kPluginStreamSigned);
        s->pluginSigned8 = info.bits == 8 && (info.flags & kPluginStreamSigned) ? 1 : 0;
        // Signed 8-bit data therefore appears unsigned to the rest of the code: pluginSigned8
        // remembers the conversion and the signed flag is taken away.
        if (info.bits == 8) s->flags &= ~uint32_t(kPcmSigned);
        if (info.bits == 16) s->flags |= kPcmSigned;
        s->formatCode = GetSampleFormatCode(s->Layout());
        return true;
    }
    return false;
}

uint32_t ReadPlugin(SoundStream* s, uint8_t* buffer, uint32_t frames, uint32_t* end) {
    auto* p = static_cast<SoundLoaderPlugin*>(s->plugin);
    PluginStreamRequest request;
    request.buffer = buffer;
    request.framesWanted = frames;
    if (PluginCallable(p) && p->StreamSamples && frames) p->StreamSamples(s->pluginStream, &request);
    // A plug-in cannot report more than it was asked for.
    const uint32_t count = std::min(request.framesDelivered, frames);
    if (s->pluginSigned8)
        for (size_t i = 0, n = size_t(count) * s->bytesPerFrame; i < n; ++i) buffer[i] = uint8_t(buffer[i] + 128);
    // Only the plug-in's own flag ends the stream; a count shorter than requested is not taken as
    // the end.
    if (request.endReached && end) *end = 1;
    s->position += count;
    s->lastFrames = count;
    s->lastBytes = count * s->bytesPerFrame;
    return count;
}

}  // namespace

std::vector<SoundLoaderPlugin*>& SoundLoaderPlugins() {
    // Built on the first call, so the list exists however early something asks for it. The caller
    // gets the list itself and can change it.
    static std::vector<SoundLoaderPlugin*> list;
    return list;
}

void SetSelectSoundLoaders(SelectSoundLoadersFunction function) { gSelectSoundLoaders = function; }

std::vector<SampleSaverPlugin*>& SampleSaverPlugins() {
    static std::vector<SampleSaverPlugin*> list;
    return list;
}

ErrorCode SaveSampleWithSavers(const char* file, const SampleBuffer& sample, uint32_t pitch, uint32_t format) {
    const std::vector<SampleSaverPlugin*> savers = SampleSaverPlugins();
    for (SampleSaverPlugin* p : savers) {
        // The first enabled saver that lists the format decides the result; if it fails, no other
        // saver is tried.
        if (p->disabled || std::find(p->formats.begin(), p->formats.end(), format) == p->formats.end()) continue;
        if (p->interfaceKind == 2 || !p->SaveSample || sample.data.size() > UINT32_MAX) return ERR_SAVESAMPLE;
        PluginSampleRecord r;
        r.data = sample.data.data();
        r.size = uint32_t(sample.data.size());
        r.frames = sample.frames;
        r.channels = sample.channels;
        r.bits = sample.bits;
        r.rate = pitch;
        // The byte-order flag is passed on for 16-bit data only, as single bytes have no order.
        r.flags = sample.bits == 16 ? (kPcmSigned | (sample.flags & kPcmBigEndian)) : 0;
        r.format = format;
        return p->SaveSample(file, &r, int32_t(sample.formatCode)) ? ERR_NONE : ERR_SAVESAMPLE;
    }
    return ERR_UNKNOWNSMPOUT;
}

// A loader value is either one of two constants or the address of a plug-in's record. It is
// compared and not dereferenced, so a value that matches no listed plug-in gives an empty name.
const char* SoundLoaderName(uintptr_t loader) {
    if (loader == kLoaderInbuilt) return "inbuilt";
    if (loader == kLoaderNative) return "native";
    for (const SoundLoaderPlugin* p : SoundLoaderPlugins())
        if (reinterpret_cast<uintptr_t>(p->record) == loader && p->moduleName) return p->moduleName;
    return "";
}

SoundStream::SoundStream() = default;
SoundStream::~SoundStream() {
    // A plug-in's handle can be released only by that plug-in, so the plug-in must still exist
    // when its last stream is destroyed.
    if (kind == kStreamPlugin && pluginStream) {
        auto* p = static_cast<SoundLoaderPlugin*>(plugin);
        if (PluginCallable(p) && p->CloseStream) p->CloseStream(pluginStream);
    }
}

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t ns = int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    // Never returns 0, because a startNs of 0 means that the clock of a stream is not running.
    return ns ? ns : 1;
}

// Takes over the handle either way: the FileSource closes it later, or it is closed here once its
// content is in memory.
std::unique_ptr<ByteSource> MakeFileByteSource(platform::FileHandle* fh) {
    if (platform::FileGetSize(fh) != platform::kSizeUnknown) return std::make_unique<FileSource>(fh);
    // A stream of unknown size is read whole, so that every chunk length
    // can be checked against what is there.
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    for (;;) {
        const size_t n = platform::FileRead(fh, block, sizeof block);
        if (n == 0) break;
        bytes.insert(bytes.end(), block, block + n);
    }
    platform::FileClose(fh);
    return std::make_unique<MemorySource>(std::move(bytes));
}

std::unique_ptr<ByteSource> MakeMemoryByteSource(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return std::make_unique<MemorySource>(std::vector<uint8_t>(p, p + size));
}

ErrorCode OpenSoundStreamFrom(std::unique_ptr<ByteSource> source, const char* name,
                             uint32_t openFlags, SoundStreamPtr* out) {
    auto s = std::unique_ptr<SoundStream>(new (std::nothrow) SoundStream);
    if (!s) return ERR_MEM;
    s->openFlags = openFlags;
    s->source = std::move(source);
    // Sized for the module test, whose 4-byte mark lies at offset 1080. A shorter file gives fewer
    // bytes and cannot pass it; the other formats need only the start.
    uint8_t head[1084];
    const size_t got = s->source->ReadAt(0, head, sizeof head);
    bool ok = false;
    if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "8SVX", 4) == 0) {
        s->kind = kStream8SVX;
        ok = OpenIffStream(s.get(), head, got, 1);
    } else if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "16SV", 4) == 0) {
        s->kind = kStream16SV;
        ok = OpenIffStream(s.get(), head, got, 2);
    } else if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        s->kind = kStreamWave;
        ok = OpenWaveStream(s.get(), head, got);
    } else if (got == 1084 && std::memcmp(head + 1080, "M.K.", 4) == 0) {
        // A module is only recognised here: it gets no rate, layout or frame count, and
        // ReadSoundStream delivers 0 frames for this kind.
        s->kind = kStreamModule;
        s->seekable = 0;
        *out = std::move(s);
        return ERR_NONE;
    }
    if (!ok) return OpenFailed(name);
    // Done after the reader has run, because the frame size and the layout come from the header it
    // parsed.
    s->frameBytes = s->bytesPerFrame;
    s->frameDivisor = 1;
    s->formatCode = GetSampleFormatCode(s->Layout());
    *out = std::move(s);
    return ERR_NONE;
}

ErrorCode OpenSoundStream(const char* path, const char* loaderString, const char* adapterString,
                         uint32_t subsong, uint32_t openFlags, SoundStreamPtr* out, uintptr_t* loader) {
    // Sound plug-ins are asked first, then the built-in readers.
    {
        // This stream is used for plug-ins alone; if none accepts the file it is discarded, and
        // the built-in path makes its own.
        auto s = std::unique_ptr<SoundStream>(new (std::nothrow) SoundStream);
        if (!s) return ERR_MEM;
        s->openFlags = openFlags;
        if (OpenPluginStream(path, loaderString, adapterString, subsong, s.get())) {
            if (loader) *loader = reinterpret_cast<uintptr_t>(static_cast<SoundLoaderPlugin*>(s->plugin)->record);
            *out = std::move(s);
            return ERR_NONE;
        }
    }
    if (Admits(loaderString, "inbuilt")) {
        platform::FileHandle* fh = platform::FileOpen(
            path, platform::kFileRead | platform::kFileTryAdapters | platform::kFileSeekEmulation, adapterString);
        // A file that cannot be opened is reported as a read error, which keeps it apart from a
        // file that opens but is not recognised.
        if (!fh) {
            kernel::SetErrorArg(path ? path : "");
            return ERR_READFILE;
        }
        SoundStreamPtr s;
        const ErrorCode err = OpenSoundStreamFrom(MakeFileByteSource(fh), path, openFlags, &s);
        if (err == 0) {
            if (loader) *loader = kLoaderInbuilt;
            *out = std::move(s);
            return ERR_NONE;
        }
        // An unrecognised file goes on to the final failure below; other errors, such as missing
        // memory, are returned as they are. loader is written only on success.
        if (err != ERR_OPENSOUND2) return err;
    }
    // The native reader of this platform recognises nothing.
    return OpenFailed(path);
}

void CloseSoundStream(SoundStreamPtr stream) { stream.reset(); }

uint32_t ReadSoundStream(SoundStream* s, uint8_t* buffer, uint32_t frames, uint32_t* end) {
    // Cleared here because the file and plug-in readers only ever set it to 1.
    if (end) *end = 0;
    switch (s->kind) {
    case kStream8SVX:
    case kStream16SV: return ReadIff(s, buffer, frames, end);
    case kStreamWave: return ReadWave(s, buffer, frames, end);
    case kStreamScriptFed: return ReadScriptFeed(s, buffer, frames, end);
    case kStreamPlugin: return ReadPlugin(s, buffer, frames, end);
    default:
        s->lastFrames = s->lastBytes = 0;
        return 0;
    }
}

void SeekSoundStream(SoundStream* s, uint32_t frame) {
    switch (s->kind) {
    case kStream8SVX:
    case kStream16SV:
    case kStreamWave:
        // A frame at or past the end leaves position unchanged.
        if (frame < s->frames) s->position = frame;
        break;
    case kStreamScriptFed: s->position = frame; break;
    case kStreamPlugin:
        // A plug-in stream that cannot seek can still be sent back to its start.
        if (frame == 0 || s->seekable) {
            auto* p = static_cast<SoundLoaderPlugin*>(s->plugin);
            if (PluginCallable(p) && p->SeekStream) p->SeekStream(s->pluginStream, frame);
            s->position = frame;
        }
        break;
    default: break;
    }
    if (s->rate > 0) {
        // Splits the target time into whole seconds and the rest: frame 66150 at 44100 gives
        // 1500000 microseconds, stored as 1 and 500000.
        const uint64_t us = uint64_t(frame) * 1'000'000 / uint32_t(s->rate);
        s->storedSec = uint32_t(us / 1'000'000);
        s->storedUsec = uint32_t(us % 1'000'000);
    }
    // Stops the clock, so StreamPositionMs answers with the stored time until a new start is set.
    s->startNs.store(0);
}

const char* SoundStreamName(const SoundStream* s) {
    switch (s->kind) {
    case kStream8SVX: return "IFF 8SVX";
    case kStream16SV: return "IFF 16SV";
    case kStreamWave: return "RIFF WAVE";
    case kStreamScriptFed: return "Custom stream";
    case kStreamModule: return "Protracker";
    case kStreamPlugin: {
        auto* p = static_cast<SoundLoaderPlugin*>(s->plugin);
        const char* name = PluginCallable(p) && p->GetFormatName ? p->GetFormatName(s->pluginStream) : nullptr;
        return name ? name : "Unknown";
    }
    default: return "Unknown";
    }
}

int64_t StreamDurationMs(const SoundStream* s) {
    if (s->rate <= 0 || s->kind == kStreamScriptFed) return 0;
    return int64_t(double(s->frames) / double(s->rate) * 1000.0);
}

int64_t StreamPositionMs(const SoundStream* s) {
    const int64_t stored = int64_t(s->storedSec) * 1000 + s->storedUsec / 1000;
    const int64_t start = s->startNs.load();
    if (start == 0) return stored;
    // While the clock runs, the position is the time since the start plus the stored time from the
    // last seek.
    const int64_t pos = (MonotonicNs() - start) / 1'000'000 + stored;
    const int64_t duration = StreamDurationMs(s);
    // A script-fed stream has no duration to wrap at, so its time just grows; other streams
    // without a duration answer 0.
    if (duration <= 0) return s->kind == kStreamScriptFed ? pos : 0;
    // Wraps for looped playback: at a duration of 2000 ms, 500 stored and 2000 elapsed give 2500,
    // which is position 500.
    return pos % duration;
}

namespace {

// A stream loads as a sample only when it has a size: frames of a known
// layout. An empty data chunk or an endless plug-in stream has none.
bool HasSampleSize(const SoundStream* s) {
    return s->kind != kStreamModule && s->kind != kStreamScriptFed && s->bytesPerFrame != 0 && s->bits != 0 &&
           s->frames != 0;
}

}  // namespace

ErrorCode LoadSampleFrom(SoundStream* s, SampleBufferPtr* out) {
    if (!HasSampleSize(s)) return ERR_STREAMASSAMPLE;
    // A negative code means that the layout matches none of the known PCM formats.
    if (s->formatCode < 0) return ERR_8OR16BITONLY;
    size_t bytes;
    if (!CheckedMul(s->frames, s->bytesPerFrame, &bytes)) return ERR_MEM;
    auto b = std::unique_ptr<SampleBuffer>(new (std::nothrow) SampleBuffer);
    if (!b) return ERR_MEM;
    try {
        b->data.resize(bytes);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // Resets the counter without seeking, so a plug-in stream should come here freshly opened, as
    // it does from LoadSampleData.
    s->position = 0;
    uint32_t end = 0;
    const uint32_t got = ReadSoundStream(s, b->data.data(), s->frames, &end);
    b->frames = got;
    // A plug-in may deliver fewer frames than it announced, so the buffer shrinks to what was read
    // and agrees with b->frames.
    b->data.resize(size_t(got) * s->bytesPerFrame);
    b->bits = s->bits;
    b->bytesPerFrame = s->bytesPerFrame;
    b->channels = s->channels;
    b->flags = s->flags;
    b->formatCode = uint32_t(s->formatCode);
    b->rate = uint32_t(s->rate);
    *out = std::move(b);
    return ERR_NONE;
}

ErrorCode LoadSampleData(const char* path, const char* loaderString, const char* adapterString,
                        SampleBufferPtr* out, uintptr_t* loader) {
    SoundStreamPtr s;
    if (ErrorCode err = OpenSoundStream(path, loaderString, adapterString, 0, 0, &s, loader)) return err;
    return LoadSampleFrom(s.get(), out);
}

int IsSoundFile(const char* path, const char* loaderString, const char* adapterString) {
    SoundStreamPtr s;
    if (OpenSoundStream(path, loaderString, adapterString, 0, 0, &s, nullptr)) return 0;
    // Applies the same size test as LoadSampleFrom, so a module or an empty data chunk opens as a
    // stream but answers 0 here.
    return HasSampleSize(s.get()) ? 1 : 0;
}

int GetSoundFileFormat(const char* path, const char* loaderString, const char* adapterString,
                       std::string* name) {
    SoundStreamPtr s;
    // Success in opening is enough here, with no size test, so a module is reported with its
    // format name.
    if (OpenSoundStream(path, loaderString, adapterString, 0, 1, &s, nullptr)) {
        *name = "Unknown";
        return 0;
    }
    *name = SoundStreamName(s.get());
    return 1;
}

}  // namespace tb::sound
