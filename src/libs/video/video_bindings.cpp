// The `video` library's command table, constants, opener and closers.
#include "libs/video/video_bindings.h"

#include "display/display.h"
#include "kernel/error_codes.h"
#include "kernel/object_registry.h"
#include "libs/video/video_library.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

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

const vm::ConstantEntry kVideoConstants[] = {
    {"VIDDRV_OS", nullptr, 0},
    {"VIDDRV_TAMBERLYN", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace

ErrorCode OpenVideoLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kVideoCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kVideoCommands, "video")) return err;
    vm::RegisterConstants(L, kVideoConstants, 0);
    // Stopping uses no script state.
    display::Displays().services.stopVideos = [](display::DisplayRecord* d) { StopDisplayVideos(nullptr, d); };
    video_lib::InstallVideoHooks(L);
    return kernel::RegisterObjectList(&video_lib::Lib().videos);
}

void StopAllVideos(vm::ScriptState* L) { video_lib::StopAll(L); }

void CloseVideoLibrary(vm::ScriptState* L) {
    display::Displays().services.stopVideos = nullptr;
    video_lib::FreeAll(L);
    video_lib::RemoveVideoHooks();
}

void StopDisplayVideos(vm::ScriptState* L, display::DisplayRecord* display) {
    video_lib::StopOnDisplay(L, display);
}

}  // namespace tb::libs
