// The `video` library's command table, constants, opener and closers.
#include "libs/video/video_bindings.h"

#include "anim/video/video_attributes.h"
#include "anim/video/video_objects.h"
#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "libs/support/attribute_answer.h"
#include "libs/support/attribute_table.h"
#include "libs/support/object_data.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

namespace videos = anim::videos;

// In the order of the library's command list.
const vm::CommandEntry kVideoCommands[] = {
    {"OpenVideo", CmdOpenVideo},
    {"CloseVideo", CmdCloseVideo},
    {"PlayVideo", CmdPlayVideo},
    {"StopVideo", CmdStopVideo},
    {"PauseVideo", CmdPauseVideo},
    {"ResumeVideo", CmdResumeVideo},
    {"SeekVideo", CmdSeekVideo},
    {"IsVideo", CmdIsVideo},
    {"SetVideoSize", CmdSetVideoSize},
    {"SetVideoPosition", CmdSetVideoPosition},
    {"SetVideoVolume", CmdSetVideoVolume},
    {"GetVideoFrame", CmdGetVideoFrame},
    {"IsVideoPlaying", CmdIsVideoPlaying},
    {"ForceVideoDriver", CmdForceVideoDriver},
    {"DumpVideo", CmdDumpVideo},
    {"DisplayVideoFrame", CmdDisplayVideoFrame},
    {nullptr, nullptr},
};

}  // namespace

// The first failure ends the opening: constants and the attribute handler are registered once the
// library name is accepted, and the video objects open last, so their error code becomes the
// result.
ErrorCode OpenVideoLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    // Without a library name the commands go into the table on top of the stack, here the copy of
    // the globals, which makes them plain global commands; setting the top to -2 drops that copy
    // again.
    vm::RegisterCommands(L, nullptr, kVideoCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kVideoCommands, "video")) return err;
    vm::RegisterConstants(L, kVideoConstants, 0);
    RegisterAttributeHandler(kernel::OBJ_VIDEO, QueryRow<videos::VideoAttribute>, 0);
    return videos::OpenVideoObjects();
}

void StopAllVideos(vm::ScriptState*) { videos::StopAll(); }

// Installs the script data release first, as the opener does, so that it is in place while the
// objects are closed.
void CloseVideoLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    videos::CloseVideoObjects();
}

}  // namespace tb::libs
