// The commands of the `video` library: they read the script arguments and
// call the video objects of the video engine.
#include <string>

#include "anim/video/video_command_ops.h"
#include "anim/video/video_objects.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "libs/support/audio_settings.h"
#include "libs/support/display_tags.h"
#include "libs/support/event_loop.h"
#include "libs/video/video_bindings.h"
#include "libs/support/arg_readers.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using anim::videos::VideoObject;
namespace videos = anim::videos;

// The value returned to the VM is either an error code or the number of results pushed. A nil ID
// sends ID 0 without the replace flag, and the new object's handle goes back to the script; with
// ID 3 the request carries 3 and replace, and an object without a handle gives no result.
uint32_t CmdOpenVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    videos::OpenVideoRequest r;
    r.id = oid.wasNil ? 0 : oid.id;
    r.replace = !oid.wasNil;
    r.fileName = kernel::GetFileNameArg(L, 2, 0, nullptr);
    ReadLoaderOptions(L, 3, videos::Videos().defaultLoader, &r.loader, &r.adapter);
    VideoObject* v = nullptr;
    if (const ErrorCode err = videos::OpenVideoWithStatus(r, &v)) return err;
    if (!v->handle) return 0;
    vm::PushPointer(L, v->handle);
    return 1;
}

uint32_t CmdCloseVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return videos::CloseVideoById(IdArg(L, 1));
}

// Plays straight on the display unless the table in argument 4 sets uselayer to a nonzero value;
// without that table useLayer stays 0 and the request gets no tags.
uint32_t CmdPlayVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    videos::StartVideoRequest r;
    r.x = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    r.y = kernel::TruncateToInt32(vm::OptNumber(L, 3, 0));
    int32_t useLayer = 0;
    // Declared outside the branch because r.tags points at it: it has to live until PlayVideoById
    // has returned and FinishDisplayTags has run.
    layers::DisplayTags tags;
    if (vm::GetStackTop(L) >= 4 && vm::GetValueType(L, 4) == vm::TYPE_TABLE) {
        ReadDisplayTags(L, 4, &tags);
        r.tags = &tags;
        (void)kernel::GetFieldNum(L, 4, "uselayer", &useLayer, nullptr);
    }
    r.audio = AudioSettingsOf(L);
    return FinishDisplayTags(L, tags, videos::PlayVideoById(oid, useLayer != 0, r));
}

uint32_t CmdStopVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return videos::StopVideoById(IdArg(L, 1));
}

uint32_t CmdPauseVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return videos::PauseVideoById(IdArg(L, 1));
}

uint32_t CmdResumeVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return videos::ResumeVideoById(IdArg(L, 1));
}

uint32_t CmdSeekVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    const double ms = vm::CheckNumber(L, 2);
    return videos::SeekVideoById(oid, ms);
}

// Uses the same default loader as CmdOpenVideo, so that both commands put a file to the same
// loaders when the script names none.
uint32_t CmdIsVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    std::string loader, adapter;
    ReadLoaderOptions(L, 2, videos::Videos().defaultLoader, &loader, &adapter);
    vm::PushNumber(L, videos::IsVideoFile(file, loader, adapter) ? 1 : 0);
    return 1;
}

// The video is looked up before the sizes are read because a percentage refers to its native size:
// 50% of a video 640 pixels wide gives 320. An omitted smooth argument keeps the current setting.
uint32_t CmdSetVideoSize(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    VideoObject* v = nullptr;
    if (ErrorCode err = videos::FindResizableVideo(oid, &v)) return err;
    const double w = kernel::GetNumOrPercentArg(L, 2, v->nativeWidth, 1, nullptr);
    const double h = kernel::GetNumOrPercentArg(L, 3, v->nativeHeight, 1, nullptr);
    const int32_t smooth = vm::OptInteger(L, 4, v->smooth);
    return videos::SetVideoObjectSize(v, w, h, smooth);
}

uint32_t CmdSetVideoPosition(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    return videos::SetVideoPositionById(oid, x, y);
}

uint32_t CmdSetVideoVolume(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    // Percentages refer to 64, the full volume, so 50% gives 32.
    const double vol = kernel::GetNumOrPercentArg(L, 2, 64, 1, nullptr);
    return videos::SetVideoVolumeById(oid, vol);
}

// The brush ID comes first and the video ID third. A nil brush ID sends ID 0 without the replace
// flag and returns the new brush's handle; a given ID sets replaceBrush and returns nothing.
uint32_t CmdGetVideoFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    kernel::OptionalID bid;
    kernel::GetOptionalIDArg(&bid, L, 1);
    videos::GrabVideoRequest r;
    r.position = vm::CheckNumber(L, 2);
    kernel::ObjectID oid = IdArg(L, 3);
    r.mode = vm::OptInteger(L, 4, 0);
    r.skip = vm::OptInteger(L, 5, 15);
    r.brushId = bid.wasNil ? 0 : bid.id;
    r.replaceBrush = !bid.wasNil;
    kernel::ObjectID brush;
    if (ErrorCode err = videos::GrabVideoFrameById(oid, r, &brush)) return err;
    if (!bid.wasNil) return 0;
    vm::PushPointer(L, brush.handle);
    return 1;
}

// The lookup error is returned before anything is pushed, so the script gets either an error or
// exactly one number, 1 or 0.
uint32_t CmdIsVideoPlaying(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    bool playing = false;
    if (ErrorCode err = videos::VideoIsPlaying(oid, &playing)) return err;
    vm::PushNumber(L, playing ? 1 : 0);
    return 1;
}

uint32_t CmdForceVideoDriver(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const uint32_t driver = vm::CheckInteger(L, 1);
    return videos::ForceVideoDriver(driver);
}

uint32_t CmdDumpVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 5, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    videos::DumpVideoRequest r;
    r.x = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    r.y = kernel::TruncateToInt32(vm::OptNumber(L, 3, 0));
    // An explicit nil counts like a missing prefix, so a script can pass a format in argument 5
    // and still leave the prefix at the request's default.
    if (vm::GetStackTop(L) >= 4 && vm::GetValueType(L, 4) != vm::TYPE_NIL)
        r.prefix = kernel::GetFileNameArg(L, 4, 0, nullptr);
    r.format = vm::OptInteger(L, 5, 0);
    // The event pump may ask to stop (a quit, a hook's error) between frames.
    r.pump = [L](ErrorCode* error) { return CheckEvents(L, 2, error); };
    return videos::DumpVideoById(oid, r);
}

// Unlike in CmdPlayVideo, position and time are required here. A fifth argument that is not a
// table is ignored, and r.tags is then left unset.
uint32_t CmdDisplayVideoFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 5, 0, 0);
    videos::ShowVideoFrameRequest r;
    kernel::GetObjectIDArg(&r.id, L, 1);
    r.x = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    r.y = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    r.ms = vm::CheckNumber(L, 4);
    // Lives in the command's own scope because r.tags may point at it during ShowVideoFrameChecked
    // and FinishDisplayTags uses it afterwards.
    layers::DisplayTags tags;
    if (vm::GetStackTop(L) >= 5 && vm::GetValueType(L, 5) == vm::TYPE_TABLE) {
        ReadDisplayTags(L, 5, &tags);
        r.tags = &tags;
    }
    return FinishDisplayTags(L, tags, videos::ShowVideoFrameChecked(r));
}

}  // namespace tb::libs
