// The `video` library's command table, constants, opener and closers.
#include "libs/video/video_bindings.h"

#include <cstring>
#include <mutex>

#include "scene/records/display.h"
#include "kernel/error_codes.h"
#include "kernel/object_registry.h"
#include "libs/support/attribute_table.h"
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

// GetAttribute's row of videos (hidden clones that only layers keep are
// asked through the layer that shows them).
ErrorCode VideoAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    video_lib::VideoObject* v = nullptr;
    if (ErrorCode err = video_lib::FindVideo(q.id, &v, video_lib::FIND_HIDDEN)) return err;
    int32_t state = video_lib::kStopped;
    const display::DisplayRecord* shownOn = nullptr;
    int32_t placedWidth = 0, placedHeight = 0;
    {
        std::lock_guard<std::mutex> lock(video_lib::Lib().listMutex);
        state = v->state;
        if (v->state != video_lib::kStopped && !v->asLayer) shownOn = v->display;
        placedWidth = v->placedWidth;
        placedHeight = v->placedHeight;
    }
    switch (q.attribute) {
    case display::ATTRWIDTH: return AnswerNumber(L, results, v->width);
    case display::ATTRHEIGHT: return AnswerNumber(L, results, v->height);
    case display::ATTRNUMFRAMES: return AnswerNumber(L, results, double(v->engine->FrameCount()));
    case display::ATTRPOSITION: return AnswerNumber(L, results, v->engine->PlayPosition());
    case display::ATTRFORMAT: return AnswerString(L, results, v->engine->FormatName());
    case display::ATTRDURATION: return AnswerNumber(L, results, v->duration);
    // Played directly on a display, a video is scaled with it: the display's
    // scale mode and the size the video is placed at; otherwise unscaled.
    case display::ATTRSCALEMODE:
        return AnswerNumber(L, results, !shownOn ? 0 : shownOn->autoScale ? 1 : shownOn->layerScale ? 2 : 0);
    case display::ATTRSCALEWIDTH: return AnswerNumber(L, results, shownOn ? placedWidth : v->width);
    case display::ATTRSCALEHEIGHT: return AnswerNumber(L, results, shownOn ? placedHeight : v->height);
    case display::ATTRCANSEEK: return AnswerNumber(L, results, v->seekable);
    case display::ATTRDRIVER: return AnswerNumber(L, results, std::strcmp(v->engine->LoaderName(), "native") == 0 ? 0 : 1);
    case display::ATTRPLAYING: return AnswerNumber(L, results, state == video_lib::kPlaying ? 1 : 0);
    case display::ATTRPAUSED: return AnswerNumber(L, results, state == video_lib::kPaused ? 1 : 0);
    case display::ATTRLOADER: return AnswerString(L, results, v->engine->LoaderName());
    default: return ERR_UNKNOWNATTR;
    }
}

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
    RegisterAttributeHandler(kernel::OBJ_VIDEO, VideoAttribute, 0);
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
