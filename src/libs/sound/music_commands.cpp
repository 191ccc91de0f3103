// The music commands of the `sound` library: music streams from files and
// script-fed music.
#include <algorithm>

#include "scene/records/display.h"
#include "events/events.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/files/file_args.h"
#include "libs/support/arg_readers.h"
#include "libs/support/audio_settings.h"
#include "libs/support/event_loop.h"
#include "libs/sound/sound_bindings.h"
#include "libs/sound/sound_library.h"
#include "sound/music_requests.h"
#include "sound/sound_stream.h"
#include "sound/sound_waits.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using namespace sound_lib;
namespace snd = tb::sound;

namespace {

// An optional music id argument.
snd::MusicRef MusicRefArg(vm::ScriptState* L, int32_t index) {
    snd::MusicRef ref;
    if (Present(L, index)) {
        ref.given = true;
        ref.id = IdArg(L, index);
    }
    return ref;
}

// times and volume from the argument at index when it is the last one.
void ReadPlayOptions(vm::ScriptState* L, int32_t index, int32_t* times, int32_t* volume) {
    // The callers' CheckArgs allows no argument past index, so the top equals index exactly when
    // the argument was given. PlayMusic with only an id has top 1, not 2, and times and volume
    // stay as the request was built.
    if (vm::GetStackTop(L) != index) return;
    if (vm::GetValueType(L, index) == vm::TYPE_TABLE) {
        int32_t v = 0;
        // The volume is clamped like every other volume of the library.
        if (kernel::GetFieldNum(L, index, "volume", &v, nullptr)) *volume = std::clamp(v, 0, 64);
        // A negative count becomes 0, in the table form as in the plain number form below.
        if (kernel::GetFieldNum(L, index, "times", &v, nullptr)) *times = std::max(0, v);
    } else if (vm::GetValueType(L, index) != vm::TYPE_NIL) {
        *times = std::max(0, kernel::TruncateToInt32(vm::CheckNumber(L, index)));
    }
}

// Stop and pause share this path and differ only in the flag. The argument count is checked before
// the test for noSound, so a wrong count is reported on a machine without sound too.
ErrorCode StopOrPause(vm::ScriptState* L, bool pause) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    if (Sounds().noSound) return ERR_NONE;
    snd::StopMusicCommand r;
    // With no argument the ref has given false, which leaves the choice of music to the engine.
    r.music = MusicRefArg(L, 1);
    r.pause = pause;
    r.refillActive = display::MusicRefillActive();
    return snd::StopMusic(r);
}

// The option table of FillMusicBuffer: the range, and the values (pcm) or
// the sample (sample) to feed.
void ReadFeedTable(vm::ScriptState* L, int32_t index, snd::FillMusicCommand* r) {
    // The range fields are read for each kind of feed; the branches below add what the pcm and
    // sample kinds need.
    r->options = ReadRangeOptions(L, index);
    if (r->kind == snd::FeedKind::kPcm) {
        vm::PushString(L, "data");
        vm::GetTable(L, index);
        r->dataIsTable = vm::GetValueType(L, -1) == vm::TYPE_TABLE;
        const int data = vm::GetStackTop(L);
        // The limit comes from r->frames, so the caller must set kind and frames before calling
        // this. It bounds the loop however long the script's table is.
        const uint64_t limit = r->dataIsTable ? snd::FeedValueLimit(r->frames) : 0;
        for (uint64_t i = 0; i < limit; ++i) {
            // The values start at index 0 of the table.
            vm::RawGetIndex(L, data, int(i));
            // Only true numbers count. The first nil, string or other value ends the list, and the
            // values read before it are kept: 10, 20, "x", 30 feeds 10 and 20.
            const bool number = vm::GetValueType(L, -1) == vm::TYPE_NUMBER;
            if (number) r->values.push_back(kernel::TruncateToInt32(vm::GetNumberAt(L, -1)));
            // Dropped before the break, so the stack is level on both ways out of the loop.
            vm::SetStackTop(L, -2);
            if (!number) break;
        }
        // Drops the data field itself, whether or not it was a table.
        vm::SetStackTop(L, -2);
    } else if (r->kind == snd::FeedKind::kSample) {
        int32_t found = 0;
        kernel::GetFieldID(L, index, "id", &r->sample, &found);
        // Records whether the table had an id at all, so the engine need not treat some id value
        // as missing.
        r->hasSample = found != 0;
        int32_t freeIt = 0;
        kernel::GetFieldNum(L, index, "free", &freeIt, nullptr);
        r->freeSample = freeIt != 0;
    }
}

// op picks the position to wait for, with the numbers the getters use: 2 for the song position, 1
// for the pattern position.
ErrorCode WaitPosition(vm::ScriptState* L, int32_t op) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t target = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    // Gives the engine's waiting loop its access to the script's window events; it must live until
    // the wait returns.
    ScriptWindowEvents events(L);
    return snd::WaitModulePosition(events, op, target);
}

}  // namespace

uint32_t CmdOpenMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    snd::OpenMusicCommand r;
    r.id = NewIdArg(L, 1);
    r.file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    // Tested after the id and file name are read, so bad arguments fail the same with and without
    // sound. Without sound the command succeeds and returns no value, even when a nil id asked for
    // a handle.
    if (Sounds().noSound) return 0;
    ReadLoaderOptions(L, 3, {}, &r.loader, &r.adapter);
    r.settings = AudioSettingsOf(L);
    snd::MusicRecord* m = nullptr;
    if (ErrorCode err = snd::OpenMusic(r, &m)) return err;
    // Returns 1 with the handle pushed when the new music has one, else 0.
    return PushNewObject(L, m);
}

uint32_t CmdCloseMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // Read before the noSound test so that a bad id argument is still reported.
    const kernel::ObjectID id = IdArg(L, 1);
    if (Sounds().noSound) return 0;
    return snd::CloseMusic(id);
}

uint32_t CmdPlayMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    snd::PlayMusicCommand r;
    r.id = IdArg(L, 1);
    // The options are read before the engine looks up the id, so a bad option is reported ahead of
    // an unknown music.
    ReadPlayOptions(L, 2, &r.times, &r.volume);
    return snd::PlayMusicById(r);
}

uint32_t CmdStopMusic(vm::ScriptState* L) { return StopOrPause(L, false); }
uint32_t CmdPauseMusic(vm::ScriptState* L) { return StopOrPause(L, true); }

uint32_t CmdResumeMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    if (Sounds().noSound) return 0;
    return snd::ResumeMusic(MusicRefArg(L, 1));
}

uint32_t CmdSeekMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    snd::SeekMusicCommand r;
    r.id = IdArg(L, 1);
    r.ms = vm::CheckNumber(L, 2);
    return snd::SeekMusic(r);
}

uint32_t CmdSetMusicVolume(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    snd::MusicVolumeCommand r;
    r.id = IdArg(L, 1);
    // 64 is the top of the volume range, the same bound that ReadPlayOptions clamps to.
    r.volume = kernel::GetNumOrPercentArg(L, 2, 64, 0, nullptr);
    return snd::SetMusicVolume(r);
}

uint32_t CmdIsMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    std::string loader, adapter;
    ReadLoaderOptions(L, 2, {}, &loader, &adapter);
    std::string name;
    // An empty loader or adapter name goes in as null, which keeps "none named" apart from a name.
    const int ok = snd::GetSoundFileFormat(file.c_str(), loader.empty() ? nullptr : loader.c_str(),
                                           adapter.empty() ? nullptr : adapter.c_str(), &name);
    // Two values are pushed on each call, the answer and then the format name, so a script can
    // read the second without testing the first.
    vm::PushNumber(L, ok);
    vm::PushString(L, name.c_str());
    return 2;
}

uint32_t CmdIsMusicPlaying(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    bool playing = false;
    if (ErrorCode err = snd::IsMusicPlaying(IdArg(L, 1), &playing)) return err;
    vm::PushNumber(L, playing ? 1 : 0);
    return 1;
}

uint32_t CmdPlaySubsong(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    snd::PlaySubsongCommand r;
    r.subsong = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    r.music = MusicRefArg(L, 2);
    snd::MusicRecord* m = nullptr;
    // The music is looked up before the play options are read, so a missing music is reported
    // ahead of a bad option. The record found is handed on to PlaySubsong, which spares a second
    // lookup here.
    if (ErrorCode err = snd::FindSubsongMusic(r.music, &m)) return err;
    ReadPlayOptions(L, 3, &r.times, &r.volume);
    return snd::PlaySubsong(r, m);
}

uint32_t CmdGetSongPosition(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // Part 2 is the song position and part 1, used by the next command, the pattern position.
    vm::PushNumber(L, snd::CurrentModulePosition(2));
    return 1;
}

uint32_t CmdGetPatternPosition(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, snd::CurrentModulePosition(1));
    return 1;
}

uint32_t CmdWaitSongPosition(vm::ScriptState* L) { return WaitPosition(L, 2); }
uint32_t CmdWaitPatternPosition(vm::ScriptState* L) { return WaitPosition(L, 1); }

uint32_t CmdCreateMusic(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    snd::CreateMusicCommand r;
    r.id = NewIdArg(L, 1);
    r.rate = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    r.format = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    r.refillActive = display::MusicRefillActive();
    // A functionRef of -1 means the script has set no handler for filling music buffers. The
    // engine gets the plain fact and need not look into the handler table.
    r.hasFillHandler = display::GlobalHandlers()[display::G_FILLMUSICBUFFER].functionRef != -1;
    r.settings = AudioSettingsOf(L);
    snd::MusicRecord* m = nullptr;
    if (ErrorCode err = snd::CreateMusic(r, &m)) return err;
    return PushNewObject(L, m);
}

uint32_t CmdFillMusicBuffer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    snd::FillMusicCommand r;
    r.id = IdArg(L, 1);
    r.kind = snd::FeedKindOf(vm::CheckString(L, 2, nullptr));
    r.frames = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    // Counted by stack top, so an explicit nil in fourth place is taken as given and has to pass
    // CheckTable.
    r.hasTable = vm::GetStackTop(L) >= 4;
    if (r.hasTable) {
        vm::CheckTable(L, 4);
        // Must come after kind and frames are set, since ReadFeedTable chooses its fields by the
        // one and sizes its loop by the other.
        ReadFeedTable(L, 4, &r);
    }
    r.refillActive = display::MusicRefillActive();
    return snd::FillMusicBuffer(r);
}

uint32_t CmdFlushMusicBuffer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return snd::FlushMusicBuffer(IdArg(L, 1));
}

}  // namespace tb::libs
