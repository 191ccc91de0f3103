// Audio adapters: an output that takes over the whole sound output from
// ALSA. Once an adapter is installed (before the engine opens), the engine
// opens the adapter's device, allocates one adapter channel per playing
// sound and lets the adapter pull PCM through the mixer callback: samples
// and modules straight from memory, music streams from a double buffer of
// one second per half that a server thread per stream refills.
//
// The plug-in host wraps a plug-in's entry points into an AudioAdapter and
// installs it with SetAudioAdapter; tests install their own.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::sound {

// Tags of SetAudioAdapter.
inline constexpr uint32_t kAdapterTagBufferSize = 1;
inline constexpr uint32_t kAdapterTagChannels = 2;
// Tags of SetChannelAttributes.
inline constexpr uint32_t kChannelTagVolume = 1;   // 0..64
inline constexpr uint32_t kChannelTagPanning = 2;  // 0..255
inline constexpr uint32_t kChannelTagPitch = 3;    // Hz

// Flags of SetAudioAdapter.
inline constexpr uint32_t kAdapterFixed = 1;       // cannot be replaced
inline constexpr uint32_t kAdapterTagsOnly = 2;    // only change the tags

struct AudioTag {
    uint32_t tag = 0;  // 0 ends a list
    int32_t value = 0;
};

// The mixer callback: writes up to frames interleaved frames in the
// channel's PCM format into buffer and returns the frames written; fewer
// than asked means the sound ended. channel is the pointer given to
// AllocAudioChannel.
using AudioMixerCallback = uint32_t (*)(void* buffer, uint32_t frames, void* channel);

class AudioAdapter {
public:
    virtual ~AudioAdapter() = default;
    // The device handle; 0 = no device.
    virtual uintptr_t OpenAudio() = 0;
    virtual void CloseAudio(uintptr_t device) = 0;
    // A channel playing PCM of formatCode (0..5) at rate, volume 0..64,
    // pulled through mixer(…, channel) on the adapter's threads; 0 = refused.
    virtual uintptr_t AllocAudioChannel(uintptr_t device, int32_t formatCode, uint32_t rate, int32_t volume,
                                        AudioMixerCallback mixer, void* channel) = 0;
    // After it returns the mixer callback of that channel is not running and
    // is not called again.
    virtual void FreeAudioChannel(uintptr_t device, uintptr_t channel) = 0;
    // tags end with tag 0.
    virtual void SetChannelAttributes(uintptr_t device, uintptr_t channel, const AudioTag* tags) = 0;
};

// What the host knows about the caller of SetAudioAdapter.
struct AdapterRequest {
    const void* owner = nullptr;    // the plug-in (identity only)
    AudioAdapter* adapter = nullptr;
    bool capable = false;           // the plug-in has the audio-adapter capability
    bool admitted = true;           // the kernel currently admits adapters
    uint32_t flags = 0;
    const AudioTag* tags = nullptr; // may be null; ends with tag 0
};

// Installs an adapter or changes its tags: ERR_OLDAPPLET for applets older
// than 6.0, ERR_WRONGUSAGE without the capability, ERR_SETADAPTER when
// adapters are not admitted, a fixed adapter is installed, or the channel
// count is 0 (which undoes the installation). The engine's device must not
// be open yet for a new adapter to take effect.
ErrorCode SetAudioAdapter(const AdapterRequest& request);
// Removes the adapter (when the plug-in goes away; the device must be closed).
void RemoveAudioAdapter();
AudioAdapter* InstalledAudioAdapter();
const void* AudioAdapterOwner();
int32_t AudioAdapterBufferSize();
int32_t AudioAdapterChannels();
uint32_t AudioAdapterFlags();

}  // namespace tb::sound
