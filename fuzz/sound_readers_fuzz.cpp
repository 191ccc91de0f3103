// Fuzz target for the sound readers: any bytes must open as a stream or fail
// with an ERR_ code; an opened stream must load whole, read in pieces across
// seeks and give its position, never crash, hang or read outside a buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/sample_edit.h"
#include "sound/sound_stream.h"

using namespace tb::sound;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundStreamPtr s;
    if (OpenSoundStreamFrom(MakeMemoryByteSource(data, size), "fuzz", 1, &s) != 0) return 0;
    (void)StreamDurationMs(s.get());
    (void)SoundStreamName(s.get());
    if (s->kind == kStreamModule || s->bytesPerFrame == 0) return 0;
    // Pieces of a few frames, with a seek into the middle.
    std::vector<uint8_t> buf(size_t(s->bytesPerFrame) * 37);
    uint32_t end = 0;
    for (int i = 0; i < 64 && !end; ++i) ReadSoundStream(s.get(), buf.data(), 37, &end);
    SeekSoundStream(s.get(), s->frames / 2);
    ReadSoundStream(s.get(), buf.data(), 37, &end);
    SampleBufferPtr b;
    if (LoadSampleFrom(s.get(), &b) == 0 && b->frames) {
        (void)SampleValues(*b);
        std::vector<uint8_t> wav;
        (void)BuildWaveFile(*b, 8000, &wav);
    }
    return 0;
}
