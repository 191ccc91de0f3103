// The `video` library's command table, constants, opener and closers.
#include "libs/video/video_bindings.h"

#include <cstring>

#include "anim/video/video_objects.h"
#include "scene/records/display.h"
#include "kernel/error_codes.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "libs/support/attribute_table.h"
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

// GetAttribute's row of videos (hidden clones that only layers keep are
// asked through the layer that shows them).
ErrorCode VideoAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    videos::VideoObject* v = nullptr;
    if (ErrorCode err = videos::FindVideo(q.id, &v, videos::FIND_HIDDEN)) return err;
    const videos::VideoPlacement p = videos::PlacementOf(v);
    const int32_t state = p.state;
    const display::DisplayRecord* shownOn = p.shownOn;
    const int32_t placedWidth = p.placedWidth, placedHeight = p.placedHeight;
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
        return AnswerNumber(L, results, !shownOn ? 0 : shownOn->scale.autoScale ? 1 : shownOn->scale.layerScale ? 2 : 0);
    case display::ATTRSCALEWIDTH: return AnswerNumber(L, results, shownOn ? placedWidth : v->width);
    case display::ATTRSCALEHEIGHT: return AnswerNumber(L, results, shownOn ? placedHeight : v->height);
    case display::ATTRCANSEEK: return AnswerNumber(L, results, v->seekable);
    case display::ATTRDRIVER: return AnswerNumber(L, results, std::strcmp(v->engine->LoaderName(), "native") == 0 ? 0 : 1);
    case display::ATTRPLAYING: return AnswerNumber(L, results, state == videos::kPlaying ? 1 : 0);
    case display::ATTRPAUSED: return AnswerNumber(L, results, state == videos::kPaused ? 1 : 0);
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
    videos::SetVideoObjectDataFree([L](kernel::ObjectDataItem* head) { kernel::FreeObjectDataList(L, head); });
    RegisterAttributeHandler(kernel::OBJ_VIDEO, VideoAttribute, 0);
    return videos::OpenVideoObjects();
}

void StopAllVideos(vm::ScriptState*) { videos::StopAll(); }

void CloseVideoLibrary(vm::ScriptState*) {
    videos::CloseVideoObjects();
    videos::SetVideoObjectDataFree(nullptr);
}

}  // namespace tb::libs
