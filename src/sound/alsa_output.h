// ALSA output of the audio engine: every channel plays on a PCM of its own,
// opened non-blocking, and one sample thread writes all channels in turn,
// applying the channel volume in software. Music streams have a feeder
// thread each that reads the next second into a double buffer.
//
// libasound is loaded at run time by the platform; without it the output
// cannot start (ERR_OPENAUDIO).
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "sound/sample_buffer.h"

typedef struct _snd_pcm snd_pcm_t;

namespace tb::sound {

// Frames a scaled write converts at most (4-byte frames fill 384,000 bytes).
inline constexpr uint32_t kMaxScaledFrames = 96000;

// Scales frames frames of PCM by volume / 64 into out (truncating toward
// zero): unsigned 8-bit around 128, big-endian 16-bit swapped, scaled and
// swapped back. frames must not exceed kMaxScaledFrames for a 384,000-byte
// buffer.
void ScaleFrames(const uint8_t* data, uint32_t frames, int32_t volume, int32_t formatCode, uint32_t flags,
                 uint8_t* out);

// Hardware parameters for a layout at rate; 0, ERR_MEM, or ERR_ALSAPCM with
// the failing stage (1 to 8) as the error's number.
ErrorCode ConfigureAlsaPcm(snd_pcm_t* pcm, const PcmLayout& layout, uint32_t rate,
                                        uint32_t* deviceFrames);

// The PCM name of sample channels ("default" until set).
void SetAlsaDeviceName(const char* name);
// Whether a device name from the settings may be opened: names that make
// ALSA write files (the file and tee plug-ins, paths, inline configuration)
// are refused, since the setting can come with an applet.
bool AlsaDeviceNameAllowed(const char* name);

// Whether the sample thread runs (tests).
bool SampleThreadRunning();

}  // namespace tb::sound
