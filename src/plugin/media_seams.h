// The plug-in side of the sound, anim and vector seams: an audio adapter
// plug-in seen as the engine's AudioAdapter, a vector-engine plug-in seen as
// a VectorEngine, the audio part of the host table (SetAudioAdapter and the
// sample loans) and the views on the sound and anim loader and saver lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "anim/video/video_source.h"
#include "common/error_codes.h"
#include "draw/vector/vector_engine.h"
#include "sound/audio_adapter.h"
#include "tamberlyn/plugin.h"

namespace tb::plugin {

// Calls the AUDIOADAPTER entry points of one plug-in. Its mixer trampoline
// hands the adapter's pulls to the engine's mixer callback.
class PluginAudioAdapter final : public sound::AudioAdapter {
public:
    explicit PluginAudioAdapter(tbPluginRecord* record) : record_(record) {}
    uintptr_t OpenAudio() override;
    void CloseAudio(uintptr_t device) override;
    uintptr_t AllocAudioChannel(uintptr_t device, int32_t formatCode, uint32_t rate, int32_t volume,
                                sound::AudioMixerCallback mixer, void* channel) override;
    void FreeAudioChannel(uintptr_t device, uintptr_t channel) override;
    void SetChannelAttributes(uintptr_t device, uintptr_t channel, const sound::AudioTag* tags) override;

private:
    tbPluginRecord* record_;
};

// Calls the VECTOR entry points of one plug-in.
class PluginVectorEngine final : public draw::vector::VectorEngine {
public:
    explicit PluginVectorEngine(const tbPluginRecord* record) : record_(record) {}
    bool Callable() const override;
    void GetPathExtents(draw::vector::PathExtentsRequest* request) override;
    bool DrawPath(const draw::vector::DrawPathRequest& request) override;
    void TranslatePath(const draw::vector::TranslatePathRequest& request) override;
    void GetCurrentPoint(const uint8_t* stream, size_t size, const draw::vector::VectorStyle* style, double* x,
                         double* y) override;
    void* CreateVectorFont(FT_Face face) override;
    void FreeVectorFont(void* handle) override;
    void* OpenFont(const void* image, size_t size) override;
    void CloseFont(void* handle) override;

private:
    const tbPluginRecord* record_;
};

// Opens a video through a VIDEO plug-in (the opener of its
// VideoSourcePlugin; self->record is the plug-in's record).
std::unique_ptr<anim::VideoSource> OpenPluginVideo(anim::VideoSourcePlugin* self, const char* path,
                                                   const char* adapters, anim::VideoInfo* info);

// Audio slot 2: installs the calling plug-in as the audio adapter or
// changes its tags, and mirrors what the engine took into its record.
[[nodiscard]] ErrorCode SetAudioAdapterForPlugin(tbPluginRecord* record, uint32_t flags, const tbTag* tags);
// Takes the audio adapter away from a plug-in that goes away: the device it
// opened is closed first.
void ReleaseAudioAdapter(tbPluginRecord* record);

// Audio slots 0 and 1.
void* LendSampleForPlugin(const tbObjectID* sample, uint32_t borrow, uint32_t reserved, tbSampleDescription* out);
void EndSampleLoanForPlugin(void* loan);

// What the sound library tells the host about its samples: the PCM of a
// sample that is not playing (0 when there is none), and putting a changed
// copy back (0 or an error code).
using SampleInfoFunction = int (*)(const tbObjectID* id, int32_t* formatCode, const uint8_t** pcm, int32_t* size,
                                   int32_t* pitch);
using ReplaceSampleFunction = ErrorCode (*)(const tbObjectID* id, std::vector<uint8_t> data);
void SetSampleLoanFunctions(SampleInfoFunction info, ReplaceSampleFunction replace);

}  // namespace tb::plugin
