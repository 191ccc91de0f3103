// AVI files as anims: the video stream of a RIFF "AVI " file whose frames
// are uncompressed 24-bit pictures or Motion JPEG. Audio streams are parsed
// (PCM only) but not played. Frames come in any order: the reader seeks
// with the "idx1" index when there is a usable one, else scans "movi".
#pragma once

#include <cstdint>

namespace tb::platform {
struct FileHandle;
}

namespace tb::anim {

struct AVIReader;

enum : int32_t { AVI_CODEC_RAW = 0, AVI_CODEC_MJPEG = 1 };

struct AVIAudioFormat {
    int32_t channels = 0, rate = 0, blockAlign = 0, bits = 0;  // all 0: no audio stream
};

// Opens an AVI from the start of `file`, which the reader then owns (it is
// closed on failure too). frameCount is the header's total frames.
AVIReader* OpenAVIReader(platform::FileHandle* file, int32_t* width, int32_t* height, int32_t* frameCount);

// Frame `index` as width * height pixels 0x00RRGGBB (std::malloc; release
// with free), or nullptr when it cannot be found or decoded. AVI frames
// carry no delays of their own (0).
uint32_t* GetAVIFrame(AVIReader* reader, int32_t index);

int32_t GetAVICodec(const AVIReader* reader);
AVIAudioFormat GetAVIAudioFormat(const AVIReader* reader);
// Whether the reader found a usable "idx1" index (else it scans).
bool AVIReaderHasIndex(const AVIReader* reader);

void CloseAVIReader(AVIReader* reader);

}  // namespace tb::anim
