// The sample commands of the `sound` library.
#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/files/file_args.h"
#include "libs/support/arg_readers.h"
#include "libs/support/audio_settings.h"
#include "libs/support/event_loop.h"
#include "libs/sound/sound_bindings.h"
#include "libs/sound/sound_library.h"
#include "sound/sample_requests.h"
#include "sound/sound_waits.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/table_lists.h"

namespace tb::libs {

using namespace sound_lib;
namespace snd = tb::sound;

namespace sound_lib {

// Reads the arguments of the sample commands into request structs, hands them to the sound engine
// and pushes what comes back. A command checks its argument count first, then reads, calls the
// engine, and returns either an error code or the number of values pushed. The sound_lib helpers
// at the top serve the music commands as well. PushNewObject ends the creating commands: it pushes
// the handle and returns 1 if the object has one, else it pushes nothing and returns 0. Playing is
// split in two, as PlaySample's channels are reserved per sample and started together.
uint32_t PushNewObject(vm::ScriptState* L, const kernel::ObjectHeader* object) {
    if (!object || !object->handle) return 0;
    vm::PushPointer(L, object->handle);
    return 1;
}

// Keeps nil apart from the id 0: nil gives {true, 0}, while 5 gives {false, 5}. The engine reads
// the first field to know that no id was chosen by the script.
snd::NewSampleId NewIdArg(vm::ScriptState* L, int32_t index) {
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, index);
    return {oid.wasNil != 0, oid.wasNil ? 0 : oid.id};
}

// Each field is copied only when the table has it, so a missing one keeps the default of
// RangeOptions. That also lets one variable serve all four reads, as a stale v is never used.
snd::RangeOptions ReadRangeOptions(vm::ScriptState* L, int32_t index) {
    snd::RangeOptions o;
    int32_t v = 0;
    if (kernel::GetFieldNum(L, index, "loop", &v, nullptr)) o.loop = v != 0;
    if (kernel::GetFieldNum(L, index, "offset", &v, nullptr)) o.offset = v;
    if (kernel::GetFieldNum(L, index, "start", &v, nullptr)) o.start = v;
    if (kernel::GetFieldNum(L, index, "end", &v, nullptr)) o.end = v;
    return o;
}

}  // namespace sound_lib

namespace {

// The numbers of a CreateSample value table, read by the sound engine.
void ReadSampleValues(vm::ScriptState* L, int32_t index, snd::CreateSampleRequest* r) {
    // The engine drives the loop and asks for one index at a time. A nil answers nullopt, so the
    // engine can tell a missing entry from a real 0; another value that is no number counts as 0.
    // Entries 5, "x", nil thus answer 5, 0 and nullopt.
    snd::ReadSampleValues(r, [&](int64_t i) -> std::optional<double> {
        vm::RawGetIndex(L, index, int(i));
        const int type = vm::GetValueType(L, -1);
        const double v = type == vm::TYPE_NUMBER ? vm::GetNumberAt(L, -1) : 0;
        // The type and number are taken before this drop, since index -1 means another value
        // afterwards. Dropping inside each call keeps the stack from growing with the length of
        // the table.
        vm::SetStackTop(L, -2);
        if (type == vm::TYPE_NIL) return std::nullopt;
        return v;
    });
}

// Where CreateSample's table says the PCM comes from, and what it says of it.
bool ReadSampleSource(vm::ScriptState* L, int32_t index, snd::CreateSampleRequest* r) {
    // Filled with the default first, so a table without a source field means "pcm".
    char source[16] = "pcm";
    kernel::GetFieldStr(L, index, "source", source, sizeof source, nullptr);
    // False stands for an unknown source name, which CmdCreateSample turns into ERR_WRONGUSAGE.
    if (!snd::SampleSourceOf(source, &r->source)) return false;
    if (r->source == snd::SampleSource::kValues) {
        ReadSampleValues(L, index, r);
        return true;
    }
    // With no frames there is nothing to copy, so the id of the source object is neither needed
    // nor read.
    if (r->frames == 0) return true;
    int32_t found = 0;
    kernel::GetFieldID(L, index, "id", &r->object, &found);
    r->hasObject = found != 0;
    // Only a memory source has an offset; for the others the field is ignored.
    if (r->source == snd::SampleSource::kMemory) kernel::GetFieldDouble(L, index, "offset", &r->offset, nullptr);
    double swap = 0;
    kernel::GetFieldDouble(L, index, "swap", &swap, nullptr);
    r->swap = swap != 0;
    return true;
}

// Reads one pair: the sample id at index and its options table at index + 1. Unlike in PlaySample,
// the table is required.
snd::MixSourceRequest ReadMixSource(vm::ScriptState* L, int32_t index) {
    snd::MixSourceRequest m;
    m.id = IdArg(L, index);
    vm::CheckTable(L, index + 1);
    int32_t found = 0;
    kernel::GetFieldDouble(L, index + 1, "pitch", &m.pitch, &found);
    // Lets the engine tell a pitch the script gave from the default.
    m.hasPitch = found != 0;
    kernel::GetFieldDouble(L, index + 1, "offset", &m.offset, nullptr);
    kernel::GetFieldDouble(L, index + 1, "threshold", &m.threshold, nullptr);
    kernel::GetFieldDouble(L, index + 1, "length", &m.length, nullptr);
    // A source loops unless its table sets loop to 0.
    int32_t loop = 1;
    kernel::GetFieldNum(L, index + 1, "loop", &loop, nullptr);
    m.loop = loop != 0;
    kernel::GetFieldDouble(L, index + 1, "scale", &m.scale, nullptr);
    return m;
}

// One (id, times or options) pair of PlaySample; ERR_WRONGUSAGE for a time
// that is not positive.
ErrorCode ReadPlayPair(vm::ScriptState* L, int32_t index, int32_t top, snd::PlaySampleRequest* r) {
    r->id = IdArg(L, index);
    // The last sample of a call may come without its second half; the request then keeps its
    // defaults.
    if (index + 1 > top) return ERR_NONE;
    const int type = vm::GetValueType(L, index + 1);
    if (type == vm::TYPE_TABLE) {
        double t = 0;
        if (kernel::GetFieldDouble(L, index + 1, "time", &t, nullptr)) {
            // Written as a negated test so that NaN fails too; t <= 0 would let it through.
            if (!(t > 0)) return ERR_WRONGUSAGE;
            // Limited before the cast, because converting a double outside the int32 range is
            // undefined. A time of 3000000000 becomes 2147483647.
            r->time = int32_t(std::min(t, 2147483647.0));
        }
        r->hasVolume = kernel::GetFieldDouble(L, index + 1, "volume", &r->volume, nullptr) != 0;
        r->hasPanning = kernel::GetFieldDouble(L, index + 1, "panning", &r->panning, nullptr) != 0;
        int32_t tm = 0;
        // Read after time on purpose: when the table has both, times wins and time is set back to
        // -1.
        if (kernel::GetFieldNum(L, index + 1, "times", &tm, nullptr)) {
            r->times = std::max(0, tm);
            r->time = -1;
        }
        kernel::GetFieldDouble(L, index + 1, "pitch", &r->pitch, nullptr);
    } else if (type != vm::TYPE_NIL) {
        // A plain value in place of the table is the repeat count, with negatives raised to 0. A
        // nil falls past both branches and keeps the defaults.
        r->times = std::max(0, IntArg(L, index + 1));
    }
    return ERR_NONE;
}

}  // namespace

uint32_t CmdLoadSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    snd::LoadSampleRequest r;
    r.id = NewIdArg(L, 1);
    r.file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    ReadLoaderOptions(L, 3, {}, &r.loader, &r.adapter);
    r.settings = AudioSettingsOf(L);
    snd::SampleRecord* s = nullptr;
    // The record pointer is used only after success; on an error nothing is pushed.
    if (ErrorCode err = snd::LoadSample(r, &s)) return err;
    return PushNewObject(L, s);
}

uint32_t CmdCreateSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    snd::CreateSampleRequest r;
    r.id = NewIdArg(L, 1);
    vm::CheckTable(L, 2);
    r.rate = IntArg(L, 3);
    r.format = kernel::TruncateToInt32(vm::OptNumber(L, 4, 0));
    r.frames = kernel::TruncateToInt32(vm::OptNumber(L, 5, 0));
    // The shape is checked before anything is prepared or the table's contents are read, so a
    // negative frame count or a bad rate or format fails early. Zero frames pass this check.
    if (ErrorCode err = snd::CheckNewSampleShape(r.format, r.frames >= 0, r.rate)) return err;
    // A false here is no script error: the command ends with no return value.
    if (!snd::PrepareNewSample(r.id, AudioSettingsOf(L))) return 0;
    // Needs r.frames already set, as a count of 0 cuts the reading short.
    if (!ReadSampleSource(L, 2, &r)) return ERR_WRONGUSAGE;
    snd::SampleRecord* s = nullptr;
    if (ErrorCode err = snd::CreateSample(r, &s)) return err;
    return PushNewObject(L, s);
}

uint32_t CmdFreeSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const kernel::ObjectID id = IdArg(L, 1);
    // Comes after the id is read, so a bad argument is reported even when there is no sound.
    if (Sounds().noSound) return 0;
    return snd::FreeSampleById(id);
}

uint32_t CmdCopySample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    snd::CopySampleRequest r;
    r.source = IdArg(L, 1);
    // Only a missing second argument leaves the target as built; an explicit nil goes through
    // NewIdArg and is marked as nil.
    if (vm::GetStackTop(L) >= 2) r.target = NewIdArg(L, 2);
    snd::SampleRecord* c = nullptr;
    if (ErrorCode err = snd::CopySampleWithData(r, &c)) return err;
    return PushNewObject(L, c);
}

uint32_t CmdInsertSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    snd::InsertSampleRequest r;
    r.source = IdArg(L, 1);
    r.dest = IdArg(L, 2);
    r.position = IntArg(L, 3);
    // A missing frame count is passed to the engine as 0.
    r.frames = Present(L, 4) ? IntArg(L, 4) : 0;
    if (vm::GetStackTop(L) >= 5) {
        vm::CheckTable(L, 5);
        r.options = ReadRangeOptions(L, 5);
    }
    return snd::InsertSample(r);
}

uint32_t CmdMixSample(vm::ScriptState* L) {
    const int32_t n = vm::GetStackTop(L);
    // At least six arguments: id, frames, rate, format and one source pair. The -1 leaves the
    // upper end open, as there may be more pairs.
    kernel::CheckArgs(L, 6, -1, 0, 0);
    snd::MixSampleRequest r;
    r.id = NewIdArg(L, 1);
    r.frames = IntArg(L, 2);
    r.rate = IntArg(L, 3);
    r.format = IntArg(L, 4);
    // The sources come in (id, options) pairs.
    if (ErrorCode err = snd::CheckNewSampleShape(r.format, (n - 4) % 2 == 0 && r.frames > 0, r.rate)) return err;
    // For n = 8 the ids are at 5 and 7 and their tables at 6 and 8.
    for (int32_t i = 5; i < n; i += 2) r.sources.push_back(ReadMixSource(L, i));
    snd::SampleRecord* s = nullptr;
    if (ErrorCode err = snd::MixSample(r, &s)) return err;
    return PushNewObject(L, s);
}

uint32_t CmdSaveSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    snd::SaveSampleRequest r;
    r.id = IdArg(L, 1);
    r.file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    r.format = kernel::TruncateToInt32(vm::OptNumber(L, 3, 0));
    return snd::SaveSample(r);
}

uint32_t CmdGetSampleData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    snd::SampleData data;
    if (ErrorCode err = snd::GetSampleData(IdArg(L, 1), &data)) return err;
    // The values go first and the frame count second, which is the order the script receives them
    // in.
    vm::PushNumberList(L, data.values, 0);
    vm::PushNumber(L, data.frames);
    return 2;
}

uint32_t CmdPlaySample(vm::ScriptState* L) {
    const int32_t n = vm::GetStackTop(L);
    kernel::CheckArgs(L, 1, -1, 0, 0);
    // Without sound or an open device the command ends quietly, before the pairs are read, so
    // mistakes in them are not reported then.
    if (Sounds().noSound || !snd::AudioDeviceOpen()) return 0;
    // Rounds up, since the last sample may lack its options: 7 or 8 arguments make four samples
    // and pass, 9 make five and are refused.
    if ((n + 1) / 2 > 4) return ERR_WRONGUSAGE;
    // The samples of one call start together when it ends, however it ends:
    // the first error (returned or raised) stops the command, and the pairs
    // before it play.
    struct StartOnExit {
        ~StartOnExit() { snd::StartReservedChannels(); }
    } start;
    // Steps over (id, options) pairs. A fresh request per pass keeps the options of one sample
    // from leaking into the next.
    for (int32_t i = 1; i <= n; i += 2) {
        snd::PlaySampleRequest r;
        if (ErrorCode err = ReadPlayPair(L, i, n, &r)) return err;
        if (ErrorCode err = snd::PlaySample(r)) return err;
    }
    return 0;
}

uint32_t CmdStopSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return snd::StopSample(IdArg(L, 1));
}

uint32_t CmdIsSamplePlaying(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    bool playing = false;
    if (ErrorCode err = snd::IsSamplePlaying(IdArg(L, 1), &playing)) return err;
    vm::PushNumber(L, playing ? 1 : 0);
    return 1;
}

uint32_t CmdWaitSampleEnd(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const kernel::ObjectID id = IdArg(L, 1);
    ScriptWindowEvents events(L);
    // The events object lets the wait serve the script's windows and must outlive the call.
    return snd::WaitSampleEnd(events, id);
}

namespace {

// Volume, pitch and panning share this path. Only volume accepts a percentage, measured against
// 64; the other two must be plain numbers.
ErrorCode ChangeSampleSetting(vm::ScriptState* L, snd::SampleSetting what) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    snd::SampleSettingRequest r;
    r.id = IdArg(L, 1);
    r.what = what;
    r.value = what == snd::SampleSetting::kVolume ? kernel::GetNumOrPercentArg(L, 2, 64, 0, nullptr)
                                                  : vm::CheckNumber(L, 2);
    return snd::ChangeSampleSetting(r);
}

}  // namespace

uint32_t CmdSetVolume(vm::ScriptState* L) { return ChangeSampleSetting(L, snd::SampleSetting::kVolume); }
uint32_t CmdSetPitch(vm::ScriptState* L) { return ChangeSampleSetting(L, snd::SampleSetting::kPitch); }
uint32_t CmdSetPanning(vm::ScriptState* L) { return ChangeSampleSetting(L, snd::SampleSetting::kPanning); }

uint32_t CmdIsSample(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    std::string loader, adapter;
    ReadLoaderOptions(L, 2, {}, &loader, &adapter);
    // As in CmdIsMusic, an empty name becomes null; here only the answer is pushed, not the format
    // name.
    vm::PushNumber(L, snd::IsSoundFile(file.c_str(), loader.empty() ? nullptr : loader.c_str(),
                                       adapter.empty() ? nullptr : adapter.c_str()));
    return 1;
}

uint32_t CmdIsSound(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // Asks the engine with the script's current audio settings rather than testing the noSound
    // flag.
    vm::PushNumber(L, snd::CanPlaySound(AudioSettingsOf(L)) ? 1 : 0);
    return 1;
}

uint32_t CmdSetMasterVolume(vm::ScriptState*) { return 0; }

}  // namespace tb::libs
