// The commands of the anim library.
#include <string>

#include "libs/support/event_loop.h"
#include "libs/support/display_tags.h"
#include "anim/anim_build.h"
#include "anim/anim_edits.h"
#include "anim/anim_file_commands.h"
#include "scene/layers/shown_anims.h"
#include "anim/anim_play.h"
#include "anim/anim_save.h"
#include "anim/anim_source.h"
#include "common/error_codes.h"
#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "scene/put/display_image.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "libs/anim/anim_bindings.h"
#include "libs/support/anim_load_options.h"
#include "libs/support/brush_target.h"
#include "scene/layers/display_tags.h"
#include "scene/put/graphics_state.h"
#include "scene/target/output_target.h"
#include "scene/redirect/redirect.h"
#include "vm/api.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

namespace {

using kernel::ObjectID;


// Playback's events, waits and script-side drawing, run on the script's state.
anim::PlayHost PlayHostFor(vm::ScriptState* L) {
    anim::PlayHost host;
    // The callbacks capture the pointer L, not the state itself, so the host may be used only
    // while that state lives.
    host.pump = [L](ErrorCode* error) { return CheckEvents(L, 2, error); };
    host.waitFrame = [] { output::WaitVBlank(0); };
    host.waitMs = [L](int32_t ms) { return WaitWithEvents(L, ms); };
    host.endSelect = [](display::DisplayRecord* d) { return output::EndSelectOutput(d, 0); };
    host.displayImage = [](const display::DisplayImageArgs& args) { return display::DisplayImageObject(args); };
    return host;
}

// The result points at t->id, so t must outlive the engine call. The commands keep the target as a
// local and hand the same one to FinishBrushTarget afterwards.
anim::NewObject Target(NewBrushTarget* t) { return {&t->id, t->automatic}; }

void ReadFrameOptions(vm::ScriptState* L, int idx, anim::AnimFrameOptions* o) {
    int32_t v = 0, found = 0;
    kernel::GetFieldNum(L, idx, "delay", &o->delay, nullptr);
    // v is shared by several fields, so it counts only when the lookup reports that the field was
    // there.
    if (kernel::GetFieldNum(L, idx, "dither", &v, nullptr)) o->dither = v != 0;
    kernel::GetFieldNum(L, idx, "colors", &o->colours, nullptr);
    uint32_t key = 0;
    kernel::GetFieldInteger(L, idx, "transparency", &key, &found);
    // The found flag decides, not the key's value, so a transparency of 0 is still stored.
    if (found) o->transparency = key;
    if (kernel::GetFieldNum(L, idx, "optimize", &v, nullptr)) o->optimize = v != 0;
}

void ReadSaveOptions(vm::ScriptState* L, int idx, anim::AnimSaveOptions* o) {
    kernel::GetFieldNum(L, idx, "quality", &o->quality, nullptr);
    kernel::GetFieldNum(L, idx, "fps", &o->fps, nullptr);
    // Unlike quality and fps, which are filled in through their addresses, this flag is assigned
    // on each call, whatever the options held before.
    o->useAlpha = FieldFlag(L, idx, "usealpha");
}

}  // namespace

// Takes its options in two forms: a table as argument 4, or speed and repeat count as arguments 4
// and 5. The return value is the number of results pushed or an error code, as in the other
// commands.
uint32_t CmdPlayAnim(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    anim::PlayRequest r;
    kernel::GetObjectIDArg(&r.id, L, 1);
    r.x = IntArg(L, 2);
    r.y = IntArg(L, 3);
    int32_t speed = 0;
    // Declared outside the branch because r.tags points to it during playback and the error path
    // needs it in both forms.
    layers::DisplayTags tags;
    if (vm::GetValueType(L, 4) == vm::TYPE_TABLE) {
        kernel::GetFieldNum(L, 4, "speed", &speed, nullptr);
        kernel::GetFieldNum(L, 4, "times", &r.times, nullptr);
        r.async = FieldFlag(L, 4, "async");
        libs::ReadDisplayTags(L, 4, &tags);
        r.tags = &tags;
    } else {
        speed = IntArgOr(L, 4, 0);
        r.times = IntArgOr(L, 5, 1);
    }
    // Both forms give a speed, so one conversion after the branch serves them both.
    r.delay = anim::PlaySpeedToDelay(speed);
    void* handle = nullptr;
    if (ErrorCode err = anim::PlayAnimWithTags(PlayHostFor(L), r, &handle)) return libs::FinishDisplayTags(L, tags, err);
    // Only asynchronous playback has a result, the handle. Otherwise the command returns 0, which
    // means success without results.
    if (!r.async) return 0;
    vm::PushPointer(L, handle);
    return 1;
}

uint32_t CmdFreeAnim(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id = IdArg(L, 1);
    // The engine's code is returned as it is: 0 is both success and a count of no results.
    return anim::ReleaseAnim(&id, true);
}

uint32_t CmdScaleAnim(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    ObjectID id = IdArg(L, 1);
    anim::AnimObject* a = nullptr;
    // The anim must be found before the sizes are read, because its width and height are the bases
    // for percentages: 50% of a width of 320 is 160.
    if (ErrorCode err = anim::FindAnimToScale(id, &a)) return err;
    const int32_t w = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, a->width, 1, nullptr));
    const int32_t h = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 3, a->height, 1, nullptr));
    // The fourth argument is a number used as a flag: missing counts as 0 and turns it off, a
    // nonzero value turns it on.
    return anim::ScaleAnimTo(a, w, h, IntArgOr(L, 4, 0) != 0);
}

uint32_t CmdPlayAnimDisk(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 7, 0, 0);
    const std::string file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    anim::PlayRequest r;
    r.x = IntArgOr(L, 2, 0);
    r.y = IntArgOr(L, 3, 0);
    r.delay = anim::PlaySpeedToDelay(IntArgOr(L, 5, 0));
    anim::LoadAnimOptions o;
    o.fromDisk = true;
    // An explicit nil keeps the default key colour, so a script can give the repeat count in
    // argument 7 without choosing a colour.
    if (vm::GetValueType(L, 6) > vm::TYPE_NIL) o.keyColour = ColourArg(L, 6);
    r.times = IntArgOr(L, 7, 1);
    // The file name is passed as a pointer into the local string, which stays valid until this
    // call returns.
    return anim::PlayAnimFile(PlayHostFor(L), file.c_str(), o, r);
}

uint32_t CmdLoadAnimFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    const int32_t frame = IntArg(L, 2);
    const std::string file = kernel::GetFileNameArg(L, 3, 0, nullptr);
    anim::LoadAnimOptions o;
    ReadAnimLoadOptions(L, 4, false, &o);
    // The request holds pointers to file, o and target, so all three must be named locals that
    // live through the call.
    if (ErrorCode err = anim::LoadFrameToBrush({file.c_str(), &o, frame, Target(&target)})) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdLoadAnim(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    anim::LoadAnimOptions o;
    ReadAnimLoadOptions(L, 3, true, &o);
    // On an error the command leaves here, so FinishBrushTarget runs only for a target whose anim
    // was really loaded.
    if (ErrorCode err = anim::LoadAnimObject({file.c_str(), &o, Target(&target)})) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdIsAnim(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    anim::LoadAnimOptions o;
    // Without a table the options keep their defaults, and the loader and adapter lists passed
    // below are those defaults.
    if (vm::GetValueType(L, 2) == vm::TYPE_TABLE) ReadAnimLoadOptions(L, 2, false, &o);
    // The answer is pushed as a number, so a file that is no anim is an ordinary result and not an
    // error.
    vm::PushNumber(L, anim::IsAnimFile(file.c_str(), o.loaders.c_str(), o.adapters.c_str()));
    return 1;
}

uint32_t CmdCreateAnim(vm::ScriptState* L) {
    kernel::CheckArgs(L, 6, 8, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    ObjectID brushId = IdArg(L, 2);
    // The grid starts out with its defaults and is filled in below. Arguments 3 to 6 are required,
    // while the offset in 7 and 8 falls back to 0, 0.
    anim::AnimFromBrushRequest r{Target(&target), brushId, {}};
    r.grid.frameWidth = IntArg(L, 3);
    r.grid.frameHeight = IntArg(L, 4);
    r.grid.frames = IntArg(L, 5);
    r.grid.framesPerRow = IntArg(L, 6);
    r.grid.x = IntArgOr(L, 7, 0);
    r.grid.y = IntArgOr(L, 8, 0);
    if (ErrorCode err = anim::CreateAnimFromBrush(r)) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdCopyAnim(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // The source comes first and the target second, the reverse of the commands that make an
    // object from a file or a brush.
    ObjectID source = IdArg(L, 1);
    NewBrushTarget target;
    ReadBrushTarget(L, 2, &target);
    if (ErrorCode err = anim::CopyAnimObject({source, Target(&target)})) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdGetAnimFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    const int32_t frame = IntArg(L, 2);
    // The anim is the last argument here. The first one names the brush that receives the frame.
    ObjectID animId = IdArg(L, 3);
    if (ErrorCode err = anim::AnimFrameToBrush({animId, frame, Target(&target)})) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdDisplayAnimFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 5, 0, 0);
    display::DisplayImageArgs args;
    args.type = layers::LAYER_ANIM;
    kernel::GetObjectIDArg(&args.id, L, 1);
    args.x = IntArg(L, 2);
    args.y = IntArg(L, 3);
    const int32_t frame = IntArg(L, 4);
    layers::DisplayTags tags;
    if (vm::GetValueType(L, 5) == vm::TYPE_TABLE) {
        libs::ReadDisplayTags(L, 5, &tags);
        // args.tags is set only when a table was given, and points to the local that must last
        // until the display call is done.
        args.tags = &tags;
    }
    // The frame is displayed first, as the argument is evaluated, and its code then passes through
    // FinishDisplayTags on success too. CmdPlayAnim does that only on an error.
    return libs::FinishDisplayTags(L, tags, anim::DisplayAnimFrame(args, frame));
}

uint32_t CmdModifyAnimFrames(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    ObjectID id = IdArg(L, 1);
    const int32_t delta = IntArg(L, 2);
    // A missing position is passed on as 0, so the engine can't tell it from an explicit 0.
    const int32_t position = IntArgOr(L, 3, 0);
    return anim::ModifyAnimFrames(id, delta, position);
}

uint32_t CmdSelectAnim(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    ObjectID id = IdArg(L, 1);
    const int32_t frame = IntArg(L, 2);
    const int32_t mode = IntArgOr(L, 3, 0);
    const int32_t combination = IntArgOr(L, 4, 0);
    // Anims share the brush output kind. The object type and the frame number are what tell this
    // selection from that of a brush.
    return output::SelectOutput(kernel::OBJ_ANIM, &id, display::kOutBrush, frame, mode, combination);
}

uint32_t CmdSaveAnim(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 4, 0, 0);
    anim::SaveAnimRequest r;
    kernel::GetObjectIDArg(&r.id, L, 1);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    // r.file borrows the characters of the local string. Assigning from a temporary would leave it
    // dangling before SaveAnim runs.
    r.file = file.c_str();
    r.format = IntArgOr(L, 3, 0);
    if (vm::GetValueType(L, 4) == vm::TYPE_TABLE) {
        // Both readers take their fields from the same table, so the file's and the frames'
        // options stand side by side in it.
        ReadSaveOptions(L, 4, &r.save);
        ReadFrameOptions(L, 4, &r.frame);
    }
    return anim::SaveAnim(r);
}

uint32_t CmdBeginAnimStream(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 6, 0, 0);
    NewBrushTarget target;
    ReadBrushTarget(L, 1, &target);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    const int32_t width = IntArg(L, 3), height = IntArg(L, 4);
    const int32_t format = IntArgOr(L, 5, 0);
    anim::AnimSaveOptions save;
    // Only the file-wide options are read here. Frame options come with each frame, through
    // CmdWriteAnimFrame.
    if (vm::GetValueType(L, 6) == vm::TYPE_TABLE) ReadSaveOptions(L, 6, &save);
    // The id is passed by address without the automatic flag that Target would add.
    // FinishBrushTarget still sees whatever the engine writes there.
    if (ErrorCode err = anim::BeginAnimStream(&target.id, file.c_str(), width, height, format, save)) return err;
    return FinishBrushTarget(L, target);
}

uint32_t CmdWriteAnimFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    anim::StreamFrameRequest r;
    kernel::GetObjectIDArg(&r.stream, L, 1);
    kernel::GetObjectIDArg(&r.brush, L, 2);
    if (vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
        // The table mixes frame options with the x and y offsets. Without it the request keeps its
        // defaults.
        ReadFrameOptions(L, 3, &r.options);
        kernel::GetFieldNum(L, 3, "x", &r.x, nullptr);
        kernel::GetFieldNum(L, 3, "y", &r.y, nullptr);
    }
    return anim::WriteBrushToStream(r);
}

uint32_t CmdFinishAnimStream(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id = IdArg(L, 1);
    // The engine gets the address of a local copy of the id, which is gone once the command
    // returns.
    return anim::FinishAnimStream(&id);
}

uint32_t CmdSetAnimFrameDelay(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    ObjectID id = IdArg(L, 1);
    const int32_t frame = IntArg(L, 2);
    const int32_t delay = IntArg(L, 3);
    // The delay is passed on as given, without the speed conversion that CmdPlayAnim applies.
    return anim::SetAnimFrameDelay(id, frame, delay);
}

}  // namespace tb::libs
