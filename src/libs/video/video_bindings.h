// The `video` library: the commands that open, play, pause, seek, stop,
// grab and dump the video engine's video objects.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// The constants the opener registers (null-terminated).
extern const vm::ConstantEntry kVideoConstants[];

[[nodiscard]] ErrorCode OpenVideoLibrary(vm::ScriptState* L);
// First closer at shutdown: stops every playing video.
void StopAllVideos(vm::ScriptState* L);
// Closes every engine and frees every video object.
void CloseVideoLibrary(vm::ScriptState* L);

uint32_t CmdOpenVideo(vm::ScriptState* L);
uint32_t CmdCloseVideo(vm::ScriptState* L);
uint32_t CmdPlayVideo(vm::ScriptState* L);
uint32_t CmdStopVideo(vm::ScriptState* L);
uint32_t CmdPauseVideo(vm::ScriptState* L);
uint32_t CmdResumeVideo(vm::ScriptState* L);
uint32_t CmdSeekVideo(vm::ScriptState* L);
uint32_t CmdIsVideo(vm::ScriptState* L);
uint32_t CmdSetVideoSize(vm::ScriptState* L);
uint32_t CmdSetVideoPosition(vm::ScriptState* L);
uint32_t CmdSetVideoVolume(vm::ScriptState* L);
uint32_t CmdGetVideoFrame(vm::ScriptState* L);
uint32_t CmdIsVideoPlaying(vm::ScriptState* L);
uint32_t CmdForceVideoDriver(vm::ScriptState* L);
uint32_t CmdDumpVideo(vm::ScriptState* L);
uint32_t CmdDisplayVideoFrame(vm::ScriptState* L);

}  // namespace tb::libs
