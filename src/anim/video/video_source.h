// The interface of a video source: what the video engine needs from a
// container and its decoders. The built-in source reads CDXL files; sources
// from plug-ins implement the same operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tb::anim {

// Stream information a source reports when it opens.
struct VideoInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t duration = 0;        // milliseconds
    int32_t audioRate = 0;
    int32_t audioChannels = 0;   // 0: no audio
    int32_t seekByBytes = 0;     // 1: Seek takes a byte position, 0: milliseconds
    int32_t packedPixels = 0;    // 1: frames arrive as A, R, G, B bytes per pixel
    uint32_t flags = 0;          // kVideoSeekable
    double frameDuration = 0.0;  // seconds, 0 when unknown
    int64_t streamSize = -2;     // -2: take the file's size; -1: unknown
};
inline constexpr uint32_t kVideoSeekable = 1;

enum class PacketKind : int32_t { kVideo = 0, kAudio = 1 };

// One demultiplexed packet. The bytes are the source's own business.
struct VideoPacket {
    PacketKind kind = PacketKind::kVideo;
    double pts = -1.0;  // seconds
    std::vector<uint8_t> data;
};

// A decoded video frame; the pixels stay owned by the source until its next
// decode call.
struct VideoFrame {
    const uint8_t* pixels = nullptr;  // A, R, G, B bytes per pixel
    size_t bytesPerRow = 0;
    double pts = -1.0;
    double pts2 = -1.0;  // second time stamp, -1.0 when none
    int64_t position = -1;
    int32_t repeat = 0;
};

// Results of NextPacket.
inline constexpr int32_t kPacketOk = 0;
inline constexpr int32_t kPacketEnd = -1;
inline constexpr int32_t kPacketNoMemory = -2;

class VideoSource {
public:
    virtual ~VideoSource() = default;
    // kPacketOk, kPacketEnd at the end of the stream (or a broken chunk),
    // another negative value for a transient failure.
    [[nodiscard]] virtual int32_t NextPacket(VideoPacket* out) = 0;
    // False when the packet cannot be decoded.
    [[nodiscard]] virtual bool DecodeVideoFrame(const VideoPacket& packet, VideoFrame* out) = 0;
    // Appends 16-bit native-order PCM samples; false when the packet cannot be decoded.
    [[nodiscard]] virtual bool DecodeAudioFrame(const VideoPacket& packet, std::vector<int16_t>* out) = 0;
    // A byte position or milliseconds (VideoInfo::seekByBytes); false on failure.
    [[nodiscard]] virtual bool Seek(int64_t position, bool byBytes) = 0;
    virtual void FlushAudio() {}
    virtual void FlushVideo() {}
    virtual int64_t FrameCount() const = 0;
    virtual const char* FormatName() const = 0;
};

// Video plug-ins as the engine sees them. The plug-in host fills the list
// and the opener; Open asks them in list order before the built-in source.
struct VideoSourcePlugin {
    const char* moduleName = nullptr;
    void* record = nullptr;            // the plug-in's record (the loader word)
    uint32_t interfaceKind = 0;        // 2: never called
    uint32_t disabled = 0;
    uint32_t explicitlyRequested = 0;  // on the list only because a loader string named it
    // A source over the plug-in's video of path, or null.
    std::unique_ptr<VideoSource> (*Open)(VideoSourcePlugin* self, const char* path, const char* adapters,
                                         VideoInfo* info) = nullptr;
};
std::vector<VideoSourcePlugin*>& VideoSourcePlugins();
// Set by the plug-in host: puts the plug-ins a loader string names on the
// list before it is walked.
using SelectVideoLoadersFunction = void (*)(const char* loaders);
void SetSelectVideoLoaders(SelectVideoLoadersFunction function);

}  // namespace tb::anim
