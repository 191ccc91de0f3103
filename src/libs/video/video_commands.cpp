// The commands of the `video` library and the display hand-off of frames.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/error_arg.h"
#include "scene/records/display.h"
#include "events/events.h"
#include "scene/present/screen.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/codecs/image_save.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/messages.h"
#include "libs/support/event_loop.h"
#include "libs/video/video_bindings.h"
#include "libs/video/video_library.h"
#include "platform/wake_pipe.h"
#include "sound/audio_engine.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace video_lib {

namespace {

void ReadLoaderOptions(vm::ScriptState* L, int32_t index, std::string* loader, std::string* adapter) {
    *loader = Lib().defaultLoader;
    adapter->clear();
    if (index > vm::GetStackTop(L) || vm::GetValueType(L, index) != vm::TYPE_TABLE) return;
    char buf[256] = {};
    if (kernel::GetFieldStr(L, index, "loader", buf, sizeof buf, nullptr)) *loader = buf;
    buf[0] = 0;
    if (kernel::GetFieldStr(L, index, "adapter", buf, sizeof buf, nullptr)) *adapter = buf;
}

const char* EmptyToNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

ErrorCode OpenEngine(const std::string& file, const std::string& loader, const std::string& adapter,
                    std::unique_ptr<anim::VideoEngine>* out) {
    const ErrorCode err = anim::VideoEngine::Open(file.c_str(), loader.c_str(), EmptyToNull(adapter), out);
    if (err == ERR_LOADVIDEO) SetErrorArg(file.c_str());
    return err;
}

int32_t GetState(const VideoObject* v) {
    std::lock_guard<std::mutex> lock(Lib().listMutex);
    return v->state;
}

// Drawing that goes to a brush, an anim frame, a mask or an alpha channel
// refuses videos.
ErrorCode CheckDrawingTarget() {
    const display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (d->outputType == display::kOutputBrush) {
        const image::BGPicNode* node = display::Displays().outputBGPic;
        return node && node->selectionType == kernel::OBJ_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    if (d->outputType == display::kOutputMask) return ERR_SELECTMASK;
    if (d->outputType == display::kOutputAlpha) return ERR_SELECTALPHACHANNEL;
    return ERR_NONE;
}

}  // namespace

}  // namespace video_lib

using namespace video_lib;

uint32_t CmdOpenVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    std::string loader, adapter;
    ReadLoaderOptions(L, 3, &loader, &adapter);
    if (!oid.wasNil) {
        VideoObject* old = nullptr;
        if (FindVideo(kernel::ObjectID{oid.id, nullptr}, &old) == 0) CloseVideoObject(L, old);
    }
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_OPENINGVIDEO), file.c_str(), 1);
    std::unique_ptr<anim::VideoEngine> engine;
    if (ErrorCode err = OpenEngine(file, loader, adapter, &engine)) {
        kernel::PrintStatusFailed();
        return err;
    }
    auto* v = new (std::nothrow) VideoObject;
    if (!v) return ERR_MEM;
    kernel::SetObjectIdentity(v, kernel::OBJ_VIDEO, oid.wasNil ? 0 : oid.id);
    const anim::VideoInfo& info = engine->info();
    v->nativeWidth = v->width = info.width;
    v->nativeHeight = v->height = info.height;
    v->duration = info.duration;
    v->seekable = (info.flags & anim::kVideoSeekable) ? 1 : 0;
    v->fileName = file;
    v->loader = loader;
    v->adapter = adapter;
    v->engine = std::move(engine);
    {
        std::lock_guard<std::mutex> lock(Lib().listMutex);
        kernel::LinkObject(&Lib().videos, v);
    }
    kernel::PrintStatusDone();
    if (!v->handle) return 0;
    vm::PushPointer(L, v->handle);
    return 1;
}

uint32_t CmdCloseVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    CloseVideoObject(L, v);
    return 0;
}

uint32_t CmdPlayVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const int32_t x = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    const int32_t y = kernel::TruncateToInt32(vm::OptNumber(L, 3, 0));
    int32_t tags = 0, useLayer = 0;
    if (vm::GetStackTop(L) >= 4 && vm::GetValueType(L, 4) == vm::TYPE_TABLE) {
        tags = 4;
        (void)kernel::GetFieldNum(L, 4, "uselayer", &useLayer, nullptr);
    }
    if (ErrorCode err = CheckDrawingTarget()) return err;
    if (useLayer && !kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    return StartVideo(L, v, tags, x, y, useLayer != 0, nullptr);
}

uint32_t CmdStopVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    return StopVideoObject(L, v, true, false, nullptr);
}

uint32_t CmdPauseVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    return PauseVideoObject(v, nullptr);
}

uint32_t CmdResumeVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    return ResumeVideoObject(v, nullptr);
}

uint32_t CmdSeekVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const double ms = vm::CheckNumber(L, 2);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    return SeekVideoObject(v, ms, nullptr);
}

uint32_t CmdIsVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    std::string loader, adapter;
    ReadLoaderOptions(L, 2, &loader, &adapter);
    std::unique_ptr<anim::VideoEngine> engine;
    const bool ok =
        anim::VideoEngine::Open(file.c_str(), loader.c_str(), EmptyToNull(adapter), &engine) == ERR_NONE;
    vm::PushNumber(L, ok ? 1 : 0);
    return 1;
}

uint32_t CmdSetVideoSize(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v, FIND_MODIFY)) return err;
    if (v->layer) return ERR_VIDLAYERFUNC;
    double w = kernel::GetNumOrPercentArg(L, 2, v->nativeWidth, 1, nullptr);
    double h = kernel::GetNumOrPercentArg(L, 3, v->nativeHeight, 1, nullptr);
    const int32_t smooth = vm::OptInteger(L, 4, v->smooth);
    // 100000 keeps the aspect ratio of the native size.
    if (w == 100000 && h != 100000)
        w = h * v->nativeWidth / v->nativeHeight;
    else if (h == 100000 && w != 100000)
        h = w * v->nativeHeight / v->nativeWidth;
    if (!(w >= 1) || !(h >= 1) || w > 16384 || h > 16384) return ERR_BADDIMENSIONS;
    const int32_t iw = int32_t(w), ih = int32_t(h);
    if (iw == v->width && ih == v->height && smooth == v->smooth) return 0;
    v->width = iw;
    v->height = ih;
    v->smooth = smooth;
    return UpdateDirectGeometry(L, v);
}

uint32_t CmdSetVideoPosition(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v, FIND_MODIFY)) return err;
    if (v->layer) return ERR_VIDLAYERFUNC;
    v->x = x;
    v->y = y;
    return UpdateDirectGeometry(L, v);
}

uint32_t CmdSetVideoVolume(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const double vol = kernel::GetNumOrPercentArg(L, 2, 64, 1, nullptr);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    return SetVideoObjectVolume(v, int32_t(std::clamp(vol, 0.0, 64.0)), nullptr);
}

uint32_t CmdGetVideoFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    kernel::OptionalID bid;
    kernel::GetOptionalIDArg(&bid, L, 1);
    const double pos = vm::CheckNumber(L, 2);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 3);
    const int32_t mode = vm::OptInteger(L, 4, 0);
    const int32_t skip = vm::OptInteger(L, 5, 15);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    if (GetState(v) != kStopped) return ERR_FGRABVIDSTATE;
    // Grabbing rewinds the source that a layer showing the video reads.
    if (ShownByLayer(v)) return ERR_WRONGUSAGE;
    int64_t at;
    if (mode == 0) {
        if (!(pos >= 1)) return ERR_VIDEOFRAME;
        at = int64_t(pos) - 1;
    } else if (mode == 1) {
        if (!v->seekable) return ERR_SEEKFORMAT;
        if (!(pos >= 0) || pos > double(v->duration) - 1) return ERR_SEEKRANGE;
        at = int64_t(pos);
    } else {
        return ERR_WRONGUSAGE;
    }
    if (!bid.wasNil) {
        const kernel::ObjectID old{bid.id, nullptr};
        // A brush of that number is replaced; none there is no error.
        (void)image::FreeBrushObject(&old, 0);
    }
    std::vector<uint32_t> px;
    if (ErrorCode err = v->engine->Grab(at, mode, skip, false, &px)) return err;
    for (uint32_t& p : px) p |= 0xFF000000u;
    gfx::BitmapHandle* bitmap = nullptr;
    if (ErrorCode err = gfx::BitmapFromARGB(px.data(), -1, v->nativeWidth, v->nativeHeight, uint32_t(v->nativeWidth),
                                      false, 0, 0, &bitmap, nullptr, nullptr))
        return err;
    kernel::ObjectID id{bid.wasNil ? 0 : bid.id, nullptr};
    image::BrushNode* node = nullptr;
    if (ErrorCode err = image::AddBrush(&id, {.width = v->nativeWidth, .height = v->nativeHeight,
            .rowLength = v->nativeWidth, .bitmap = bitmap}, &node)) {
        gfx::FreeColorBitmap(bitmap);
        return err;
    }
    if (!bid.wasNil) return 0;
    vm::PushPointer(L, id.handle);
    return 1;
}

uint32_t CmdIsVideoPlaying(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    vm::PushNumber(L, GetState(v) == kPlaying ? 1 : 0);
    return 1;
}

uint32_t CmdForceVideoDriver(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const uint32_t driver = vm::CheckInteger(L, 1);
    if (driver == 0)
        Lib().defaultLoader = "native";
    else if (driver == 1)
        Lib().defaultLoader = "inbuilt|plugin";
    else
        return ERR_WRONGUSAGE;
    return 0;
}

uint32_t CmdDumpVideo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 5, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const int32_t x = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    const int32_t y = kernel::TruncateToInt32(vm::OptNumber(L, 3, 0));
    std::string prefix;
    if (vm::GetStackTop(L) >= 4 && vm::GetValueType(L, 4) != vm::TYPE_NIL)
        prefix = kernel::GetFileNameArg(L, 4, 0, nullptr);
    const int32_t format = vm::OptInteger(L, 5, 0);
    VideoObject* v = nullptr;
    if (ErrorCode err = FindVideo(oid, &v)) return err;
    if (GetState(v) != kStopped || format < 0 || format > 4) return ERR_WRONGUSAGE;
    static const char* const kExt[] = {"bmp", "png", "jpg", "gif", "iff"};
    const anim::VideoInfo& info = v->engine->info();
    anim::WaveDumpWriter wave;
    const bool withSound = !prefix.empty() && v->engine->hasAudio();
    if (withSound) {
        if (ErrorCode err = wave.Open((prefix + ".wav").c_str(), info.audioChannels, info.audioRate)) return err;
    }
    int32_t counter = 0;
    std::vector<uint32_t> px(size_t(info.width) * size_t(info.height));
    // Each frame is shown at (x, y) on the current display, clipped to it.
    display::DisplayRecord* d = display::CurrentDisplay();
    const int32_t dx = gfx::ResolveX(x, info.width, 0, 0.0), dy = gfx::ResolveY(y, info.height, 0, 0.0);
    gfx::BitmapHandle* shown = d ? gfx::AllocColorBitmap(info.width, info.height, 0, nullptr) : nullptr;
    // The event pump may ask to stop (a quit, a hook's error) between frames.
    anim::VideoEngine::DumpHooks hooks;
    hooks.pump = [L](ErrorCode* error) { return CheckEvents(L, 2, error); };
    hooks.onFrame = [&](const uint8_t* argb, size_t stride) -> ErrorCode {
        for (int32_t r = 0; r < info.height; r++)
            for (int32_t c = 0; c < info.width; c++) {
                const uint8_t* s = argb + size_t(r) * stride + size_t(c) * 4;
                px[size_t(r) * size_t(info.width) + size_t(c)] =
                    0xFF000000u | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
            }
        if (shown) {
            gfx::WriteARGBToBitmap(px.data(), 0, 0, uint32_t(info.width) * 4, shown, 0, 0, info.width,
                                   info.height);
            int32_t sx = 0, sy = 0, tx = dx, ty = dy, w = info.width, h = info.height;
            if (tx < 0) sx -= tx, w += tx, tx = 0;
            if (ty < 0) sy -= ty, h += ty, ty = 0;
            w = std::min(w, d->width - tx);
            h = std::min(h, d->height - ty);
            if (w > 0 && h > 0)
                if (ErrorCode e = display::BltToDisplay(
                        d, {.source = shown, .sx = sx, .sy = sy, .dx = tx, .dy = ty, .width = w, .height = h}))
                    return e;
        }
        if (prefix.empty()) return ERR_NONE;
        const std::string name = prefix + std::to_string(counter++) + "." + kExt[format];
        return image::SaveImageFile(uint32_t(format), px.data(), info.width, info.height, name.c_str(), -1, 0, 90,
                                    256, 0);
    };
    hooks.onAudio = [&](const int16_t* pcm, size_t n) { return withSound ? wave.Write(pcm, n) : ERR_NONE; };
    bool stopped = false;
    const ErrorCode err = v->engine->Dump(hooks, &stopped);
    gfx::FreeColorBitmap(shown);
    if (stopped) {
        // What was written stays a valid file; the stop's own error counts.
        if (withSound) (void)wave.Finish();
        return err;
    }
    if (err) return err;
    return withSound ? wave.Finish() : ERR_NONE;
}

uint32_t CmdDisplayVideoFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 5, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    const double ms = vm::CheckNumber(L, 4);
    const int32_t tags = vm::GetStackTop(L) >= 5 && vm::GetValueType(L, 5) == vm::TYPE_TABLE ? 5 : 0;
    if (ErrorCode err = CheckDrawingTarget()) return err;
    return ShowVideoFrame(L, oid, x, y, ms, tags, 0, false);
}

}  // namespace tb::libs
