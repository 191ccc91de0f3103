// Sound files read as streams: IFF 8SVX, IFF 16SV and RIFF WAVE, and the
// recognition of Protracker modules. OpenSoundStream sniffs the file and
// hands back a SoundStream that is read frame by frame, sought and closed
// through one dispatcher per operation; LoadSampleData reads a whole file
// into a SampleBuffer.
//
// The readers check every read: a chunk that claims more bytes than the file
// holds delivers the bytes present and silence after them, and a chunk walk
// ends at the end of the FORM/RIFF or of the file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error_codes.h"
#include "sound/sample_buffer.h"

namespace tb::platform {
struct FileHandle;
}

namespace tb::sound {

// Random access to the bytes of a sound file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes at offset; returns the bytes read (short at the end).
    virtual size_t ReadAt(uint64_t offset, void* buffer, size_t n) = 0;
    // The size in bytes, or UINT64_MAX when it cannot be told.
    virtual uint64_t Size() = 0;
};

// Over a file of the stream layer (closed with the source).
std::unique_ptr<ByteSource> MakeFileByteSource(platform::FileHandle* fh);
// Over bytes in memory (copied).
std::unique_ptr<ByteSource> MakeMemoryByteSource(const void* data, size_t size);

enum StreamKind : uint32_t {
    kStreamNone = 0,
    kStream8SVX = 1,
    kStream16SV = 2,
    kStreamWave = 3,
    kStreamNative = 4,
    kStreamPlugin = 5,
    kStreamScriptFed = 6,
    kStreamModule = 8,
};

struct ScriptFeed;  // script_stream.h

struct SoundStream {
    std::unique_ptr<ByteSource> source;
    uint32_t bits = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channels = 0;
    uint32_t flags = 0;
    int32_t rate = 0;
    uint32_t compression = 0;
    uint32_t chunkLength = 0;
    uint32_t frames = 0;
    uint32_t totalFrames = 0;
    uint32_t position = 0;
    uint64_t dataOffset = 0;
    uint32_t frameBytes = 0;
    uint32_t frameDivisor = 1;
    uint32_t lastBytes = 0;
    uint32_t lastFrames = 0;
    uint32_t kind = kStreamNone;
    int32_t formatCode = -1;
    uint32_t bitrate = 0;
    std::vector<uint8_t> scratch;   // 8SVX/16SV stereo: one channel's bytes
    // Play time. storedSec/storedUsec: where a stopped or paused stream
    // resumes. startNs: monotonic time at which the output began (0 while not
    // playing); written by the output thread, read by queries.
    uint32_t storedSec = 0, storedUsec = 0;
    std::atomic<int64_t> startNs{0};
    uint32_t playedMs = 0;
    uint32_t openFlags = 0;
    uint32_t seekable = 1;
    uint32_t subsongs = 1;
    std::unique_ptr<ScriptFeed> feed;  // kind 6 only
    void* plugin = nullptr;        // kind 5: the SoundLoaderPlugin
    void* pluginStream = nullptr;  // kind 5: the plug-in's stream handle
    uint32_t pluginSigned8 = 0;    // kind 5: signed 8-bit data, made unsigned when read

    SoundStream();
    ~SoundStream();
    PcmLayout Layout() const { return {bits, bytesPerFrame, channels, flags}; }
};

using SoundStreamPtr = std::unique_ptr<SoundStream>;

// Loader results: the plug-in record, or these two.
inline constexpr uintptr_t kLoaderInbuilt = 0;
inline constexpr uintptr_t kLoaderNative = 1;

// Opens path as a stream: sound loader plug-ins first (loader_plugins.h),
// then the built-in readers. loaderString selects plug-ins by module name,
// "plugin", "inbuilt" and "native" (NULL or "" = all); adapterString goes to
// the file layer and to the plug-ins. *loader gets the plug-in's record for
// a plug-in stream. Errors: ERR_READFILE
// (path as argument), ERR_OPENSOUND2 (path as argument), ERR_MEM.
ErrorCode OpenSoundStream(const char* path, const char* loaderString,
                                       const char* adapterString, uint32_t subsong,
                                       uint32_t openFlags, SoundStreamPtr* out, uintptr_t* loader);
// The same over bytes already at hand (name only for error texts).
ErrorCode OpenSoundStreamFrom(std::unique_ptr<ByteSource> source, const char* name,
                                           uint32_t openFlags, SoundStreamPtr* out);
void CloseSoundStream(SoundStreamPtr stream);
// Reads up to frames frames in the stream's own format into buffer (which
// holds frames * bytesPerFrame bytes); *end = 1 when the stream ended here.
uint32_t ReadSoundStream(SoundStream* stream, uint8_t* buffer, uint32_t frames, uint32_t* end);
void SeekSoundStream(SoundStream* stream, uint32_t frame);
const char* SoundStreamName(const SoundStream* stream);

// Duration in ms (frames / rate * 1000; 0 for rate 0 or endless streams).
int64_t StreamDurationMs(const SoundStream* stream);
// Position in ms: the stored one while stopped, else (now - start + stored)
// modulo the duration (0 for a zero duration).
int64_t StreamPositionMs(const SoundStream* stream);

// Whole files as samples. ERR_STREAMASSAMPLE for a stream without size;
// ERR_8OR16BITONLY for unsupported data; ERR_MEM.
ErrorCode LoadSampleData(const char* path, const char* loaderString,
                                      const char* adapterString, SampleBufferPtr* out,
                                      uintptr_t* loader);
ErrorCode LoadSampleFrom(SoundStream* stream, SampleBufferPtr* out);
// 1 when the file opens as a sound with size, bytes per frame and bits.
int IsSoundFile(const char* path, const char* loaderString, const char* adapterString);
// 1 and the stream's name when the file opens as music, else 0 and "Unknown".
int GetSoundFileFormat(const char* path, const char* loaderString, const char* adapterString,
                       std::string* name);

// Monotonic clock in nanoseconds (never 0).
int64_t MonotonicNs();

}  // namespace tb::sound
