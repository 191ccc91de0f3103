// The `sound` library: sample and music commands over the audio engine.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/object_registry.h"
#include "vm/auxlib.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// The constants the opener registers (null-terminated).
extern const vm::ConstantEntry kSoundConstants[];

[[nodiscard]] ErrorCode OpenSoundLibrary(vm::ScriptState* L);
// First closer at shutdown: stops every music and every sample channel.
void StopAllAudio(vm::ScriptState* L);
// Frees every sample and music, then closes the audio device.
void FreeAllAudioObjects(vm::ScriptState* L);


// Sample commands.
uint32_t CmdLoadSample(vm::ScriptState* L);
uint32_t CmdCreateSample(vm::ScriptState* L);
uint32_t CmdFreeSample(vm::ScriptState* L);
uint32_t CmdCopySample(vm::ScriptState* L);
uint32_t CmdInsertSample(vm::ScriptState* L);
uint32_t CmdMixSample(vm::ScriptState* L);
uint32_t CmdSaveSample(vm::ScriptState* L);
uint32_t CmdGetSampleData(vm::ScriptState* L);
uint32_t CmdPlaySample(vm::ScriptState* L);
uint32_t CmdStopSample(vm::ScriptState* L);
uint32_t CmdIsSamplePlaying(vm::ScriptState* L);
uint32_t CmdWaitSampleEnd(vm::ScriptState* L);
uint32_t CmdSetVolume(vm::ScriptState* L);
uint32_t CmdSetPitch(vm::ScriptState* L);
uint32_t CmdSetPanning(vm::ScriptState* L);
uint32_t CmdIsSample(vm::ScriptState* L);
uint32_t CmdIsSound(vm::ScriptState* L);
uint32_t CmdSetMasterVolume(vm::ScriptState* L);

// Music commands (the Module names use the same handlers).
uint32_t CmdOpenMusic(vm::ScriptState* L);
uint32_t CmdCloseMusic(vm::ScriptState* L);
uint32_t CmdPlayMusic(vm::ScriptState* L);
uint32_t CmdStopMusic(vm::ScriptState* L);
uint32_t CmdPauseMusic(vm::ScriptState* L);
uint32_t CmdResumeMusic(vm::ScriptState* L);
uint32_t CmdSeekMusic(vm::ScriptState* L);
uint32_t CmdSetMusicVolume(vm::ScriptState* L);
uint32_t CmdIsMusic(vm::ScriptState* L);
uint32_t CmdIsMusicPlaying(vm::ScriptState* L);
uint32_t CmdPlaySubsong(vm::ScriptState* L);
uint32_t CmdGetSongPosition(vm::ScriptState* L);
uint32_t CmdGetPatternPosition(vm::ScriptState* L);
uint32_t CmdWaitSongPosition(vm::ScriptState* L);
uint32_t CmdWaitPatternPosition(vm::ScriptState* L);
uint32_t CmdCreateMusic(vm::ScriptState* L);
uint32_t CmdFillMusicBuffer(vm::ScriptState* L);
uint32_t CmdFlushMusicBuffer(vm::ScriptState* L);

}  // namespace tb::libs
