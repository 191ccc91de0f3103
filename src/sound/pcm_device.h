// The playback devices the sample thread writes: one PCM per channel,
// non-blocking, with ALSA's return conventions (frames written, -11 when
// the buffer is full, -32 after an underrun, -86 while suspended). ALSA's
// PCMs are one; the file back-end's PCMs, which keep time by the clock and
// write what they are given to files, are the other. Not for other users.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "sound/sample_buffer.h"

namespace tb::sound::detail {

struct PcmDevice {
    const char* name = "";
    // Whether PCMs can be opened at all (the library is there).
    bool (*Usable)() = nullptr;
    // Opens a PCM of the named device (ERR_OPENAUDIO when it cannot).
    ErrorCode (*Open)(const char* device, void** pcm) = nullptr;
    // Hardware parameters for a layout at rate: 0, ERR_MEM, or ERR_ALSAPCM
    // with the failing stage (1 to 8) as the error's number.
    ErrorCode (*Configure)(void* pcm, const PcmLayout& layout, uint32_t rate, uint32_t* deviceFrames) = nullptr;
    void (*Prepare)(void* pcm) = nullptr;
    // Frames written, or a negative error.
    long (*Write)(void* pcm, const void* data, uint32_t frames) = nullptr;
    // Frames the buffer has room for, or a negative error, in *frames;
    // false when the device cannot tell.
    bool (*Avail)(void* pcm, long* frames) = nullptr;
    // Resumes a suspended PCM: 0, -11 (not yet) or another error.
    int (*Resume)(void* pcm) = nullptr;
    // Monotonic time at which the PCM started to play; 0 when it cannot
    // tell.
    int64_t (*TriggerNs)(void* pcm) = nullptr;
    // Drops what is queued and closes the PCM.
    void (*Close)(void* pcm) = nullptr;
};

const PcmDevice& AlsaPcmDevice();
const PcmDevice& FilePcmDevice();

}  // namespace tb::sound::detail
